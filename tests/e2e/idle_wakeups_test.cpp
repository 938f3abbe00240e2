// The binary with nothing to do (tests/e2e/quiet_binary.h): no thread of it
// wakes, before the line has sent anything and after it has sent a burst.
// Natively only (label native): under an emulator its own threads switch
// too.
#include <gtest/gtest.h>

#include "tests/e2e/quiet_binary.h"

namespace {

TEST(IdleWakeups, AQuietLineWakesNobodyBeforeABurstAndAfterIt) {
  const e2e::quiet_run run = e2e::run_the_binary_quiet();
  ASSERT_TRUE(run.started);
  EXPECT_LE(run.before_burst.switches, 1) << "the program woke on a quiet line";
  EXPECT_LE(run.after_burst.switches, 1) << "the program went on waking after the burst";
}

}  // namespace
