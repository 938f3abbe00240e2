// How often the host switches the delivery's threads out while a halted
// program takes its interrupts, waits idle, or has a key waiting: the
// scenarios of the delivery's tests (tests/run/halted_program.h), counted.
// Natively only (label native): under an emulator its own threads switch
// too.
#include <gtest/gtest.h>

#include "tests/run/halted_program.h"

namespace {

TEST(Wakeups, TheThreadSleepsWhileAHaltedProgramTakesABurst) {
  const halted::burst_taken burst = halted::take_a_burst_halted();
  ASSERT_EQ(burst.got, burst.sent);
  EXPECT_LE(burst.thread_switches, 1) << "the thread woke while the program was halted";
}

TEST(Wakeups, AnIdleHaltWakesNobody) {
  const halted::idle_halt idle = halted::halt_until_a_descriptor_is_ready();
  ASSERT_EQ(idle.outcome.ready, 1);
  EXPECT_LE(idle.thread_switches, 0) << "the delivery's thread woke";
  // One wait, and perhaps one preemption on the way in or out.
  EXPECT_LE(idle.halting_switches, 2) << "the halt woke before its descriptor was ready";
}

TEST(Wakeups, AKeyThatWaitsLetsTheThreadSleep) {
  const halted::waiting_key key = halted::a_key_the_program_does_not_take();
  ASSERT_EQ(key.reports, 1);
  EXPECT_LE(key.thread_switches, 1) << "the waiting key kept the thread awake";
}

}  // namespace
