/*
 * Runs a window and its message loop on a dedicated thread and hands each message to the owner's
 * handler. The constructor starts Run and blocks on created_, so window_ is settled before any
 * caller can read it. OnMessage finds its object through the window's user data, and the
 * destructor posts WM_QUIT to end the loop.
 */
#include "HiddenWindow.h"

namespace zr::win32 {

HiddenWindow::HiddenWindow(const wchar_t* className, WindowMessageHandler handler)
    : className_(className), handler_(std::move(handler)) {
    created_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (created_ == nullptr) {
        return;
    }
    thread_ = ::CreateThread(nullptr, 0, Run, this, 0, &threadId_);
    if (thread_ != nullptr) {
        ::WaitForSingleObject(created_, INFINITE);
    }
}

HiddenWindow::~HiddenWindow() {
    // Waiting for the thread keeps handler_ alive through the messages that DestroyWindow still
    // sends.
    if (thread_ != nullptr) {
        // The thread has its message queue (it made the window, or gave up and ends anyway).
        ::PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
        ::WaitForSingleObject(thread_, INFINITE);
        ::CloseHandle(thread_);
    }
    if (created_ != nullptr) {
        ::CloseHandle(created_);
    }
}

DWORD WINAPI HiddenWindow::Run(LPVOID self) {
    auto* const owner = static_cast<HiddenWindow*>(self);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = OnMessage;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = owner->className_;
    // A second window of the same class (a second clock watch) finds the class registered.
    if (::RegisterClassW(&windowClass) || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS) {
        owner->window_ = ::CreateWindowExW(0, owner->className_, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                           nullptr, windowClass.hInstance, owner);
    }
    const HWND window = owner->window_;
    ::SetEvent(owner->created_);
    if (window == nullptr) {
        return 1;
    }
    MSG message;
    // Stops on WM_QUIT (0) and on an error (-1) alike. The window is then destroyed here because
    // only the thread that created it may do so.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::DispatchMessageW(&message);
    }
    ::DestroyWindow(window);
    return 0;
}

LRESULT CALLBACK HiddenWindow::OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // CreateWindowExW passes the owner along in this message. Anything that arrives earlier finds
    // a null owner and gets the default handling.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* const owner = reinterpret_cast<HiddenWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    LRESULT result = 0;
    if (owner != nullptr && owner->handler_(message, wParam, lParam, result)) {
        return result;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

} // namespace zr::win32
