#include "platform/ClockChange.h"

#include "Handle.h"
#include "HiddenWindow.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>
#include <windows.h>

namespace zr {

namespace {

// Windows tells a resume twice when a user is there (PBT_APMRESUMEAUTOMATIC, then
// PBT_APMRESUMESUSPEND): a resume within this time of the one before is the same wake-up.
constexpr ULONGLONG SameResumeMs = 60'000;

} // namespace

struct ClockChangeWatch::State {
    win32::UniqueHandle event{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::mutex mutex;
    ClockChange pending = ClockChange::None;
    // GetTickCount64 (which counts the time asleep) at the last resume heard.
    std::optional<ULONGLONG> lastResume;
    // Last: it goes first, and its thread has ended before the rest goes.
    std::unique_ptr<win32::HiddenWindow> window;

    void Note(ClockChange change) {
        const std::lock_guard lock(mutex);
        pending = std::max(pending, change);
        ::SetEvent(event.Get());
    }

    // On the window's thread.
    bool OnMessage(UINT message, WPARAM wParam, LRESULT& result) {
        if (message == WM_TIMECHANGE) {
            Note(ClockChange::ClockSet);
            result = 0;
            return true;
        }
        if (message == WM_POWERBROADCAST &&
            (wParam == PBT_APMRESUMEAUTOMATIC || wParam == PBT_APMRESUMESUSPEND)) {
            const ULONGLONG now = ::GetTickCount64();
            if (!lastResume || now - *lastResume >= SameResumeMs) {
                Note(ClockChange::Resumed);
            }
            lastResume = now;
            result = TRUE;
            return true;
        }
        return false;
    }
};

ClockChangeWatch::ClockChangeWatch() : state_(std::make_unique<State>()) {
    if (!state_->event.Valid()) {
        return;
    }
    handle_ = state_->event.Get();
    // Without it only a faked clock's Signal wakes the loop: its next minute sees a change.
    state_->window = std::make_unique<win32::HiddenWindow>(
        L"ZirororiClockWatch",
        [state = state_.get()](UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
            return state->OnMessage(message, wParam, result);
        });
}

ClockChangeWatch::~ClockChangeWatch() = default;

ClockChange ClockChangeWatch::Take() {
    if (handle_ == NoWaitHandle) {
        return ClockChange::None;
    }
    const std::lock_guard lock(state_->mutex);
    ::ResetEvent(handle_);
    return std::exchange(state_->pending, ClockChange::None);
}

void ClockChangeWatch::Signal(ClockChange change) {
    if (handle_ != NoWaitHandle) {
        state_->Note(change);
    }
}

} // namespace zr
