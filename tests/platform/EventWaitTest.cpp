/*
 * Drives WaitForHandles with real operating system handles and checks which indices it returns. A
 * small helper owns one waitable object and turns it ready on request; the tests list such
 * handles, compare the answer with the indices they set, and so pin down both its content and its
 * order. One test polls with a limit of 0, the other waits with -1 until a second thread acts.
 */
#include "platform/EventWait.h"

#include <gtest/gtest.h>

#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace zr {
namespace {

// What an event loop waits on, made ready on demand: a pipe whose read end becomes readable,
// or on Windows a manual-reset event.
class Readiness {
public:
    Readiness() {
#ifdef _WIN32
        handle_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
#else
        if (::pipe(fds_) == 0) {
            handle_ = fds_[0];
        }
#endif
    }
    ~Readiness() {
#ifdef _WIN32
        ::CloseHandle(handle_);
#else
        ::close(fds_[0]);
        ::close(fds_[1]);
#endif
    }
    Readiness(const Readiness&) = delete;
    Readiness& operator=(const Readiness&) = delete;

    NativeWaitHandle Handle() const {
        return handle_;
    }
    void Set() {
#ifdef _WIN32
        ::SetEvent(handle_);
#else
        // One byte is enough: nothing here reads it back, so the read end stays readable for every
        // later look.
        const char byte = 0;
        (void)!::write(fds_[1], &byte, 1);
#endif
    }

private:
    NativeWaitHandle handle_ = NoWaitHandle;
#ifndef _WIN32
    int fds_[2] = {-1, -1};
#endif
};

TEST(EventWait, EveryReadyHandleIsToldInOrderAndEmptyOnesNever) {
    const struct {
        const char* name;
        std::vector<std::size_t> set;
        std::vector<std::size_t> ready;
    } cases[] = {
        {"none", {}, {}},
        {"one after an empty entry", {2}, {2}},
        {"the first and the last", {0, 3}, {0, 3}},
        {"all", {0, 2, 3}, {0, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Readiness first;
        Readiness second;
        Readiness third;
        // The empty entry still takes up index 1, so second is reported as 2 and third as 3.
        const std::vector<NativeWaitHandle> handles{first.Handle(), NoWaitHandle, second.Handle(),
                                                    third.Handle()};
        for (const std::size_t i : c.set) {
            (i == 0 ? first : i == 2 ? second : third).Set();
        }
        EXPECT_EQ(WaitForHandles(handles, 0), c.ready);
        // Looking leaves them as they were: the owner takes what made them ready.
        EXPECT_EQ(WaitForHandles(handles, 0), c.ready);
    }
}

TEST(EventWait, AHandleMadeReadyByAnotherThreadEndsAWaitWithoutLimit) {
    Readiness idle;
    Readiness woken;
    // Set may run before the wait starts or during it; readiness persists, so either order ends
    // the wait.
    std::thread waker([&] { woken.Set(); });
    const std::vector<std::size_t> ready = WaitForHandles({idle.Handle(), woken.Handle()}, -1);
    waker.join();
    EXPECT_EQ(ready, std::vector<std::size_t>{1});
}

} // namespace
} // namespace zr
