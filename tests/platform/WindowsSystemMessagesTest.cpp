#include "platform/ClockChange.h"
#include "platform/EventWait.h"
#include "platform/TerminationSignals.h"

#include <gtest/gtest.h>

#include <string_view>
#include <windows.h>

namespace zr {
namespace {

// A wake-up that comes has come long before this.
constexpr int WakeBoundMs = 10'000;

// This process's top-level window of the class, found as the system finds the windows it tells.
HWND FindOwnWindow(const wchar_t* wantedClass) {
    struct Search {
        const wchar_t* wantedClass;
        HWND found = nullptr;
    } search{wantedClass};
    ::EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            DWORD process = 0;
            ::GetWindowThreadProcessId(window, &process);
            wchar_t className[64] = {};
            ::GetClassNameW(window, className, 64);
            auto* const wanted = reinterpret_cast<Search*>(context);
            if (process == ::GetCurrentProcessId() &&
                std::wstring_view(className) == wanted->wantedClass) {
                wanted->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WatchWindow() {
    return FindOwnWindow(L"ZirororiClockWatch");
}

// Sends a message as the system sends its broadcasts (a receiver that hangs is given up).
DWORD_PTR Tell(HWND window, UINT message, WPARAM wParam) {
    DWORD_PTR answer = 0;
    ::SendMessageTimeoutW(window, message, wParam, 0, SMTO_ABORTIFHUNG, 5000, &answer);
    return answer;
}

// What Windows sends every top-level window at a set of the clock or the time zone and at a
// resume from sleep wakes the watch, and says which; a resume told twice (the automatic one,
// then the one once the user is there) is one wake-up. A suspend wakes nothing.
TEST(WindowsClockChangeWatch, TheSystemsMessagesWakeTheWatch) {
    ClockChangeWatch watch;
    ASSERT_NE(watch.Handle(), NoWaitHandle);
    const HWND window = WatchWindow();
    ASSERT_NE(window, nullptr);

    struct Case {
        const char* what;
        UINT message;
        WPARAM wParam;
        ClockChange told; // None: no wake-up
    };
    const Case cases[] = {
        {"a set of the clock or the zone", WM_TIMECHANGE, 0, ClockChange::ClockSet},
        {"a suspend", WM_POWERBROADCAST, PBT_APMSUSPEND, ClockChange::None},
        {"a resume", WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, ClockChange::Resumed},
        {"the same resume, the user there", WM_POWERBROADCAST, PBT_APMRESUMESUSPEND,
         ClockChange::None},
        {"a set of the clock after it", WM_TIMECHANGE, 0, ClockChange::ClockSet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tell(window, c.message, c.wParam);
        if (c.told == ClockChange::None) {
            // The message was handled when the send returned: nothing may be waiting.
            EXPECT_TRUE(WaitForHandles({watch.Handle()}, 0).empty());
        } else {
            EXPECT_FALSE(WaitForHandles({watch.Handle()}, WakeBoundMs).empty());
        }
        EXPECT_EQ(watch.Take(), c.told);
    }
}

// The watch's window goes with it; a second watch has a window of its own.
TEST(WindowsClockChangeWatch, EachWatchHasItsWindowForItsLifetime) {
    {
        ClockChangeWatch first;
        const HWND window = WatchWindow();
        ASSERT_NE(window, nullptr);
    }
    EXPECT_EQ(WatchWindow(), nullptr);
    ClockChangeWatch second;
    const HWND window = WatchWindow();
    ASSERT_NE(window, nullptr);
    Tell(window, WM_TIMECHANGE, 0);
    EXPECT_FALSE(WaitForHandles({second.Handle()}, WakeBoundMs).empty());
    EXPECT_EQ(second.Take(), ClockChange::ClockSet);
}

// The end of the session's window, made with the termination handle, answers the system's
// question (its WM_ENDSESSION holds the program until it stops: not sent here).
TEST(WindowsSessionEndWindow, AgreesToTheEndOfTheSession) {
    ASSERT_NE(TerminationSignalHandle(), NoWaitHandle);
    const HWND window = FindOwnWindow(L"ZirororiSessionEnd");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Tell(window, WM_QUERYENDSESSION, 0), static_cast<DWORD_PTR>(TRUE));
    EXPECT_FALSE(TerminationPending());
}

} // namespace
} // namespace zr
