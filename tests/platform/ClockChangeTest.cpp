#include "platform/ClockChange.h"
#include "platform/Clock.h"
#include "platform/EventWait.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include "support/ChildProcess.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#endif

namespace zr {
namespace {

bool Ready(const ClockChangeWatch& watch) {
    return !WaitForHandles({watch.Handle()}, 0).empty();
}

// A wake-up that comes has come long before this.
constexpr int WakeBoundMs = 10'000;

// Setting the system's clock needs a right the tests do not take: what a change does to the
// handle is shown with the change a faked clock signals, which goes the same way.
TEST(ClockChangeWatch, TheHandleIsReadyAfterAChangeUntilItIsTaken) {
    ClockChangeWatch watch;
    ASSERT_NE(watch.Handle(), NoWaitHandle);
    EXPECT_FALSE(Ready(watch));
    EXPECT_EQ(watch.Take(), ClockChange::None);

    for (const ClockChange change :
         {ClockChange::ClockSet, ClockChange::ZoneChanged, ClockChange::Resumed}) {
        watch.Signal(change);
        EXPECT_TRUE(Ready(watch));
        EXPECT_EQ(watch.Take(), change);
        EXPECT_FALSE(Ready(watch));
        EXPECT_EQ(watch.Take(), ClockChange::None);
    }
}

#ifndef _WIN32

// A zone file (TZif, version 1) of one fixed offset from UTC and its abbreviation.
bool WriteZone(const std::string& path, std::int32_t offsetSeconds, const std::string& name) {
    std::string data = "TZif";
    data.append(16, '\0'); // version 1, reserved
    const auto count = [&data](std::uint32_t n) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            data.push_back(static_cast<char>((n >> shift) & 0xff));
        }
    };
    // isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
    for (const std::uint32_t n :
         {0u, 0u, 0u, 0u, 1u, static_cast<std::uint32_t>(name.size() + 1)}) {
        count(n);
    }
    count(static_cast<std::uint32_t>(offsetSeconds)); // the one local time type: its offset,
    data.push_back('\0');                             // not summer time,
    data.push_back('\0');                             // its name at 0
    data += name;
    data.push_back('\0');
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size();
    return std::fclose(file) == 0 && written;
}

// In a child: a mount namespace of its own whose /etc is an empty folder of the test's, so that
// the system's zone link can be changed as the system's tools change it. False when the system
// allows no such namespace (an ordinary user takes one with a user namespace).
bool OwnEtc() {
    if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        return false;
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", "/etc", "tmpfs", 0, "mode=0755") == 0;
}

// Hours between the system clock's local time and the given one.
double HoursSince(TDateTime earlier) {
    return (SystemClock().Now() - earlier) * 24;
}

// The system's local zone changes under a running program as timedatectl changes it (the link
// /etc/localtime replaced), and as a zone data update does (the file it leads to replaced): the
// watch wakes within seconds and the local time follows. A change that leaves the local time
// as it was wakes without telling a change.
TEST(ClockChangeWatch, AChangeOfTheSystemsTimeZoneIsTold) {
    const test::ChildResult result = test::RunInChild([](std::string& report) {
        if (!OwnEtc()) {
            report = "no mount namespace";
            return 77;
        }
        ::unsetenv("TZ");
        if (::mkdir("/etc/zones", 0755) != 0 || !WriteZone("/etc/zones/One", 3600, "UNE") ||
            !WriteZone("/etc/zones/Nine", 9 * 3600, "NEUF") ||
            !WriteZone("/etc/zones/NineToo", 9 * 3600, "NEUF") ||
            ::symlink("/etc/zones/One", "/etc/localtime") != 0) {
            report = "cannot write the zones";
            return 1;
        }
        ::tzset();
        ClockChangeWatch watch;
        if (Ready(watch) || watch.Take() != ClockChange::None) {
            report = "a change told before any";
            return 1;
        }
        const TDateTime atStart = SystemClock().Now();
        struct Step {
            const char* what;
            const char* link;    // the zone link's new file, nullptr to keep it
            const char* rewrite; // the file replaced, nullptr for none
            int offsetHours;     // of the rewritten file
            ClockChange told;
            double hoursAhead; // of the local time, from the start's zone
        };
        const Step steps[] = {
            {"the link turned to another zone", "/etc/zones/Nine", nullptr, 0,
             ClockChange::ZoneChanged, 8},
            {"the link turned to a zone of the same time", "/etc/zones/NineToo", nullptr, 0,
             ClockChange::None, 8},
            {"the zone's data updated", nullptr, "/etc/zones/NineToo", 5, ClockChange::ZoneChanged,
             4},
        };
        for (const Step& step : steps) {
            bool done = true;
            if (step.link != nullptr) {
                // As timedatectl does: a new link renamed over the old one.
                done = ::symlink(step.link, "/etc/localtime.new") == 0 &&
                       ::rename("/etc/localtime.new", "/etc/localtime") == 0;
            } else {
                // As a package update does: a new file renamed over the old one.
                const std::string fresh = std::string(step.rewrite) + ".new";
                done = WriteZone(fresh, step.offsetHours * 3600, "CINQ") &&
                       ::rename(fresh.c_str(), step.rewrite) == 0;
            }
            if (!done) {
                report = std::string("cannot do: ") + step.what;
                return 1;
            }
            if (WaitForHandles({watch.Handle()}, WakeBoundMs).empty()) {
                report = std::string("no wake-up: ") + step.what;
                return 1;
            }
            const ClockChange told = watch.Take();
            const double ahead = HoursSince(atStart);
            if (told != step.told || std::abs(ahead - step.hoursAhead) > 0.1) {
                report = std::string(step.what) + ": told " +
                         std::to_string(static_cast<int>(told)) + ", local time " +
                         std::to_string(ahead) + " h ahead";
                return 1;
            }
        }
        return 0;
    });
    if (result.status == 77) {
        GTEST_SKIP() << "the system allows no mount namespace here";
    }
    EXPECT_EQ(result.status, 0) << result.report;
}

#endif

} // namespace
} // namespace zr
