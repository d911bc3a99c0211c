#include "platform/ClockChange.h"
#include "platform/EventWait.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

bool Ready(const ClockChangeWatch& watch) {
    return !WaitForHandles({watch.Handle()}, 0).empty();
}

// Setting the system's clock needs a right the tests do not take: what a change does to the
// handle is shown with the change a faked clock signals, which goes the same way.
TEST(ClockChangeWatch, TheHandleIsReadyAfterAChangeUntilItIsTaken) {
    ClockChangeWatch watch;
    ASSERT_NE(watch.Handle(), NoWaitHandle);
    EXPECT_FALSE(Ready(watch));
    EXPECT_EQ(watch.Take(), ClockChange::None);

    for (const ClockChange change : {ClockChange::ClockSet, ClockChange::Resumed}) {
        watch.Signal(change);
        EXPECT_TRUE(Ready(watch));
        EXPECT_EQ(watch.Take(), change);
        EXPECT_FALSE(Ready(watch));
        EXPECT_EQ(watch.Take(), ClockChange::None);
    }
}

} // namespace
} // namespace zr
