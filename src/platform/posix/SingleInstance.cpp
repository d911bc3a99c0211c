#include "platform/SingleInstance.h"

#include "platform/DataDirectory.h"
#include "platform/FileTrust.h"
#include "platform/Files.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zr {

namespace {

// A folder in which nobody but the user can make or replace a file, held: not a link itself,
// and passing the trust rules (FileTrust.h). Closed when it is not one.
TrustedFolder OpenPrivateDirectory(const std::string& path) {
    struct stat st {};
    std::string ignored;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return {};
    }
    return OpenTrustedFolder(path, ignored);
}

// The folder for the lock file, held: $XDG_RUNTIME_DIR when it is an absolute path to a private
// folder of the user's, else the user's data folder. Closed, with reason set, when neither can
// be trusted.
TrustedFolder LockDirectory(std::string& reason) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        std::string directory = runtime;
        while (directory.size() > 1 && directory.back() == PathDelim) {
            directory.pop_back();
        }
        if (TrustedFolder folder = OpenPrivateDirectory(directory); folder.IsOpen()) {
            return folder;
        }
    }
    std::string directory = UserDataDirectory();
    if (directory.empty()) {
        reason = "ni XDG_RUNTIME_DIR ni dossier personnel ne sont définis";
        return {};
    }
    directory.pop_back();
    TrustedFolder folder = OpenPrivateDirectory(directory);
    if (!folder.IsOpen()) {
        reason = DirectoryExists(directory)
                     ? "le dossier \"" + directory +
                           "\" n'est pas un dossier privé de l'utilisateur (lien, autre "
                           "propriétaire ou écriture permise à d'autres)"
                     : "impossible de créer le dossier \"" + directory + "\"";
    }
    return folder;
}

} // namespace

SingleInstanceLock::SingleInstanceLock(const std::string& name) {
    // Without a trustworthy lock file the start goes on, and says so.
    acquired_ = true;
    auto off = [this](const std::string& reason) {
        failure_ = "Contrôle d'instance unique désactivé : " + reason;
    };
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        off("nom de verrou invalide \"" + name + "\"");
        return;
    }
    std::string reason;
    const TrustedFolder directory = LockDirectory(reason);
    if (!directory.IsOpen()) {
        off(reason);
        return;
    }
    // Opened in the folder judged, never through a link, never waiting on a FIFO.
    path_ = directory.Path() + name;
    fd_ = ::openat(directory.Handle(), name.c_str(),
                   O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        off("impossible d'ouvrir le fichier de verrou \"" + path_ + "\". " +
            SystemErrorMessage(errno));
        return;
    }
    if (std::string problem = OpenedFileProblem(fd_, "le fichier de verrou \"" + path_ + "\"");
        !problem.empty()) {
        off(problem);
        return;
    }
    int rc = 0;
    do {
        rc = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno == EWOULDBLOCK) {
            acquired_ = false;
        } else {
            off("impossible de verrouiller le fichier \"" + path_ + "\". " +
                SystemErrorMessage(errno));
        }
    }
}

SingleInstanceLock::~SingleInstanceLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

} // namespace zr
