// How far after the start of each wall-clock minute the windowless loop's pass comes, over real
// minutes. The loop is the windowless program's: it waits with WaitForHandles on the clock
// watch's handle for Session::MsUntilNextPass, then passes once Session::PassDue says the
// minute is new (a session over an empty task folder, so the pass itself is short). Beside it,
// on a thread of its own, the baseline: a bare clock_nanosleep on CLOCK_REALTIME to the start of
// each minute, what the system itself gives.
//
//   MinutePassBench [MINUTES]   (3) prints one line per pass and per bare wake-up:
//                               "pass <ms>" / "bare <ms>", the milliseconds after the minute;
//                               then "switches <n>": the voluntary context switches of the
//                               loop's thread over the run (each a wake-up, or a wait for a
//                               disk write of a pass)
#include "platform/ClockChange.h"
#include "platform/EventWait.h"
#include "session/Session.h"

#include "support/TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zr;

constexpr long long NsPerMinute = 60'000'000'000LL;

long long RealNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

// Milliseconds since the start of the current wall-clock minute.
double MsAfterMinute() {
    return static_cast<double>(RealNs() % NsPerMinute) / 1e6;
}

// The baseline: sleeps to the start of each of the next `minutes` minutes.
std::vector<double> BareWakeUps(int minutes) {
    std::vector<double> late;
    for (int i = 0; i < minutes; ++i) {
        const long long next = (RealNs() / NsPerMinute + 1) * NsPerMinute;
        timespec at{static_cast<time_t>(next / 1'000'000'000LL),
                    static_cast<long>(next % 1'000'000'000LL)};
        while (::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr) != 0) {
        }
        late.push_back(MsAfterMinute());
    }
    return late;
}

// The voluntary context switches of the calling thread so far.
long VoluntarySwitches() {
    std::ifstream status("/proc/thread-self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("voluntary_ctxt_switches:")) {
            return std::stol(line.substr(line.find(':') + 1));
        }
    }
    return -1;
}

// The windowless loop's wait and pass, for `minutes` passes.
std::vector<double> Passes(Session& session, int minutes) {
    std::vector<NativeWaitHandle> handles;
    for (const Watch& watch : session.Watches()) {
        handles.push_back(watch.Handle);
    }
    std::vector<double> late;
    while (static_cast<int>(late.size()) < minutes) {
        for (const std::size_t ready : WaitForHandles(handles, session.MsUntilNextPass())) {
            session.Watches()[ready].OnReady();
        }
        if (session.PassDue()) {
            late.push_back(MsAfterMinute());
            session.Pass();
        }
    }
    return late;
}

} // namespace

int main(int argc, char** argv) {
    const int minutes = argc > 1 ? std::atoi(argv[1]) : 3;
    if (minutes < 1) {
        std::fputs("usage: MinutePassBench [MINUTES]\n", stderr);
        return 2;
    }
    try {
        zr::test::TempDir folder;
        Session session(folder.Path().string());
        if (!session.StartUp(nullptr, false).Started()) {
            std::fputs("the session did not start\n", stderr);
            return 1;
        }
        std::vector<double> bare;
        std::thread baseline([&bare, minutes] { bare = BareWakeUps(minutes); });
        const long switchesBefore = VoluntarySwitches();
        const std::vector<double> passes = Passes(session, minutes);
        const long switches = VoluntarySwitches() - switchesBefore;
        baseline.join();
        for (const double ms : passes) {
            std::printf("pass %.3f\n", ms);
        }
        for (const double ms : bare) {
            std::printf("bare %.3f\n", ms);
        }
        std::printf("switches %ld\n", switches);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
