#include "platform/SingleInstance.h"

#include "WideText.h"

#include <windows.h>

namespace zr {

using win32::Widen;
using win32::WindowsErrorMessage;

SingleInstanceLock::SingleInstanceLock(const std::string& name) {
    // Without a mutex the start goes on, and says so.
    acquired_ = true;
    auto off = [this](const std::string& reason) {
        failure_ = "Contrôle d'instance unique désactivé : " + reason;
    };
    // A backslash would name a namespace ("Global\"), which is not this user's session.
    if (name.empty() || name.find('\\') != std::string::npos) {
        off("nom de mutex invalide \"" + name + "\"");
        return;
    }
    path_ = name;
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, Widen(name).c_str());
    const DWORD error = ::GetLastError();
    if (mutex == nullptr && error != ERROR_ACCESS_DENIED) {
        off("impossible de créer le mutex \"" + name + "\". " + WindowsErrorMessage(error));
        return;
    }
    // The mutex exists: another instance made it (refused access: under other rights).
    if (mutex == nullptr || error == ERROR_ALREADY_EXISTS) {
        acquired_ = false;
        if (mutex != nullptr) {
            ::CloseHandle(mutex);
        }
        return;
    }
    fd_ = mutex;
}

SingleInstanceLock::~SingleInstanceLock() {
    if (fd_ != NoFileHandle) {
        ::CloseHandle(fd_);
    }
}

} // namespace zr
