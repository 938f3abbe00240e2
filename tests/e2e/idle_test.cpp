// The binary with nothing to do (tests/e2e/quiet_binary.h): no timer is
// armed, before the line has sent anything and after it has sent a burst;
// a key still ends it at once. idle_wakeups_test.cpp counts its wake-ups.
#include <gtest/gtest.h>

#include "tests/e2e/quiet_binary.h"

namespace {

TEST(Idle, AQuietLineArmsNoTimerBeforeABurstAndAfterIt) {
  const e2e::quiet_run run = e2e::run_the_binary_quiet();
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.before_burst.armed, 0) << "a timer is armed on a quiet line";
  EXPECT_EQ(run.after_burst.armed, 0) << "a timer is still armed after the burst";
  EXPECT_EQ(run.exit_status, 0);
}

}  // namespace
