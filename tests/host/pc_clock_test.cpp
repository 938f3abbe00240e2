// The PC's clocks against the host's: their speed, the calendar a recording
// sets, and NMEAMON_SPEED's values.
#include "platform/host/pc_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;
using platform::pc_clock;
using platform::steady_time;
using platform::wall_time;

// A host whose clocks the test moves.
struct host {
  steady_time steady = steady_time(100s);
  wall_time wall = wall_time(1'700'000'000s);
  // Both lambdas hold this host's address, so the host must outlive the clock and stay where it
  // is; the tests declare it first.
  pc_clock clock(double speed) {
    return pc_clock(
        speed, [this] { return steady; }, [this] { return wall; });
  }
  // Moves both clocks by the same span, as real time would. A test that wants the host's calendar
  // to jump changes wall alone.
  void pass(std::chrono::nanoseconds span) {
    steady += span;
    wall += std::chrono::duration_cast<wall_time::duration>(span);
  }
};

// The two spans are tied by the speed: pc_passes is host_passes times speed, so 40 us at 1000 is
// 40 ms.
struct speed_case {
  double speed;
  std::chrono::nanoseconds host_passes;
  std::chrono::nanoseconds pc_passes;
  const char* legend;
};

const speed_case speed_cases[] = {
    {1, 3s, 3s, "a live line's PC: the host's clock"},
    {10, 3s, 30s, "ten times as fast"},
    {0.5, 3s, 1500ms, "half as fast"},
    {1000, 40us, 40ms, "the fastest: a slice of the PC's in 40 us"},
};

TEST(PcClock, RunsItsSteadyClockAndCalendarAtItsSpeedAndWaitsAsLongOnTheHost) {
  for (const speed_case& c : speed_cases) {
    SCOPED_TRACE(c.legend);
    host h;
    pc_clock clock = h.clock(c.speed);
    const steady_time start = clock.now();
    const calendar_time start_day = clock.calendar();
    EXPECT_EQ(start, h.steady) << "it starts at the host's";
    EXPECT_EQ(start_day, 1'700'000'000);
    h.pass(c.host_passes);
    EXPECT_EQ(clock.now() - start, c.pc_passes);
    // The calendar counts whole seconds and starts on one, so the expected step is the span
    // rounded down: 1 for 1500 ms, 0 for 40 ms.
    EXPECT_EQ(clock.calendar() - start_day,
              std::chrono::floor<std::chrono::seconds>(c.pc_passes).count());
    // The two conversions undo each other: at ten times the speed, 30 s of the PC's are 3 s of the
    // host's, and back.
    EXPECT_EQ(clock.host_span(c.pc_passes), c.host_passes);
    EXPECT_EQ(clock.pc_span(c.host_passes), c.pc_passes);
  }
}

TEST(PcClock, AtOneTimesItsCalendarIsTheHostsUntilARecordingSetsIt) {
  host h;
  pc_clock clock = h.clock(1);
  // The host's calendar set forward by a day (NTP, a user): the PC's reads it.
  h.wall += 24h;
  // Only wall was moved, not steady, so this passes only if the calendar follows the host's
  // calendar and is not worked out from the steady clock.
  EXPECT_EQ(clock.calendar(), 1'700'000'000 + 86'400);

  // A recording's first sentence, placed 2 s from now: the calendar reads its
  // time then, and runs on from it with the steady clock, whatever the
  // host's calendar does.
  const wall_time recorded = wall_time(1'136'214'000s);  // 2006, a passage's first second
  // The second argument is the moment on the PC's steady clock at which the recorded time holds.
  // At speed 1 the host's steady clock reads the same as the PC's, so h.steady can stand for it
  // here.
  clock.set_calendar(recorded, h.steady + 2s);
  EXPECT_EQ(clock.calendar(), 1'136'214'000 - 2);
  h.pass(2500ms);
  h.wall -= 1h;
  // 2.5 s after a reading of 2 s before the recorded time is half a second past it; calendar()
  // drops the half and wall() keeps it. The host's hour back must not show in either.
  EXPECT_EQ(clock.calendar(), 1'136'214'000);
  EXPECT_EQ(clock.wall(), recorded + 500ms);
  // A jump of the recorded clock places it anew.
  clock.set_calendar(recorded + 48h, h.steady);
  // The new pair replaces the old one entirely: nothing of the 2.5 s already run is added to the
  // 48 h.
  EXPECT_EQ(clock.calendar(), 1'136'214'000 + 2 * 86'400);
}

TEST(PcClock, ARecordingsCalendarRunsAtThePcsSpeed) {
  host h;
  pc_clock clock = h.clock(60);
  // The anchor is given in the PC's time, so it comes from clock.now(). One host second then moves
  // the calendar by 60.
  clock.set_calendar(wall_time(1'136'214'000s), clock.now());
  h.pass(1s);
  EXPECT_EQ(clock.calendar(), 1'136'214'000 + 60) << "a minute of the boat's in a second";
}

TEST(PcClock, AVirtualClockStandsStillUntilMovedAndTheHostNeverWaitsForIt) {
  host h;
  pc_clock clock = h.clock(pc_clock::unbounded);
  ASSERT_TRUE(clock.is_virtual());
  const steady_time start = clock.now();
  h.pass(5s);
  EXPECT_EQ(clock.now(), start) << "the host's time moves nothing";
  EXPECT_EQ(clock.calendar(), 1'700'000'000) << "the calendar neither";
  clock.advance(40ms);
  clock.advance(6h);
  EXPECT_EQ(clock.now() - start, 6h + 40ms);
  // The 40 ms advanced earlier are in the steady clock but vanish here, as the calendar shows
  // whole seconds.
  EXPECT_EQ(clock.calendar(), 1'700'000'000 + 6 * 3600);
  // A wait on the virtual clock costs the host no time, and host time is worth nothing on it, so
  // neither conversion can be used to undo the other here.
  EXPECT_EQ(clock.host_span(6h), 0ns);
  EXPECT_EQ(clock.pc_span(5s), 0ns);

  // By now the virtual clock is over six hours ahead of where it started, while the host has moved
  // 5 s; the anchor must be the clock's own time.
  clock.set_calendar(wall_time(1'136'214'000s), clock.now());
  clock.advance(30s);
  EXPECT_EQ(clock.calendar(), 1'136'214'030) << "a recording's calendar on the virtual clock";

  // A second clock on the same host, at a finite speed: advance() must leave it alone, since the
  // host's clock already drives it.
  pc_clock running = h.clock(10);
  const steady_time then = running.now();
  running.advance(1h);
  EXPECT_EQ(running.now(), then) << "a clock that runs by itself is not moved";
}

// Zero can mark a refusal because a speed of 0 is itself refused, so no accepted row needs it.
struct setting_case {
  const char* value;  // null: not set
  double speed;       // 0: refused
  const char* legend;
};

// Both limits are included: 0.1 and 1000 are taken, 0.09 and 1001 are not. The whole text has to
// be the number, so a trailing x or a leading space is refused.
const setting_case setting_cases[] = {
    {nullptr, 1, "not set: as it came"},
    {"1", 1, "as it came"},
    {"60", 60, "an hour a minute"},
    {"0.1", 0.1, "the slowest"},
    {"1000", 1000, "the fastest"},
    {"2.5", 2.5, "a fraction"},
    {"max", pc_clock::unbounded, "as fast as the host can"},
    {"MAX", 0, "in capitals"},
    {"", 0, "empty"},
    {"0", 0, "stopped"},
    {"0.09", 0, "slower than the slowest"},
    {"1001", 0, "faster than the fastest"},
    {"-10", 0, "negative"},
    {"10x", 0, "with the status line's mark"},
    {" 10", 0, "a space before it"},
    {"nan", 0, "not a number"},
    {"inf", 0, "infinite"},
};

TEST(PcClock, SpeedSettingTakesAFactorFromATenthToAThousandAndNamesABadOne) {
  for (const setting_case& c : setting_cases) {
    SCOPED_TRACE(c.legend);
    const platform::result<double> got = platform::speed_setting(c.value);
    if (c.speed == 0) {
      ASSERT_FALSE(got);
      // The value can go into a std::string here because the one null row expects speed 1 and
      // takes the other branch.
      EXPECT_EQ(got.error(), "NMEAMON_SPEED=" + std::string(c.value) +
                                 ": expected a factor from 0.1 to 1000, such as 10 or 0.5, or max");
    } else {
      ASSERT_TRUE(got) << got.error();
      // Compared exactly: "0.1" must give the same double as the literal 0.1.
      EXPECT_EQ(got.value(), c.speed);
    }
  }
  EXPECT_EQ(platform::speed_text(10), "10x");
  EXPECT_EQ(platform::speed_text(0.5), "0.5x");
  EXPECT_EQ(platform::speed_text(pc_clock::unbounded), "max");
}

}  // namespace
