// The PC's clocks: the steady clock that its line, its time-outs and its
// interrupt delivery run on, and its calendar, which time_now reads.
//
// On a live line both are the host's. A replay may run them `speed` times as
// fast, together, so that the records are the ones of a replay at 1x and a
// six-hour passage is looked at in minutes. A replay of a timed recording
// sets the calendar to the recorded times: the log's date lines are then the
// boat's, shown in the replaying machine's zone (TZ gives the boat's).
//
// At the speed `unbounded` (NMEAMON_SPEED=max) the PC runs on a virtual
// clock: its time stands still until the halted CPU moves it on to what it
// waits for, and the host never waits for it. The same file then gives the
// same records on every run, as fast as the host can go.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "platform/api/services.h"
#include "platform/host/clock.h"
#include "platform/host/result.h"

namespace platform {

class pc_clock {
 public:
  using wall_clock_fn = std::function<wall_time()>;
  // The speeds a replay may run at.
  static constexpr double slowest = 0.1;
  static constexpr double fastest = 1000;
  static constexpr double unbounded = std::numeric_limits<double>::infinity();

  // host, host_wall: the host's steady clock and calendar, the system's
  // unless given. The PC's steady clock starts at the host's.
  explicit pc_clock(double speed = 1, clock_fn host = {}, wall_clock_fn host_wall = {});
  pc_clock(const pc_clock&) = delete;
  pc_clock& operator=(const pc_clock&) = delete;

  double speed() const { return speed_; }
  bool is_virtual() const { return speed_ == unbounded; }
  steady_time now() const;
  // Moves a virtual clock on; a clock that runs by itself is not moved.
  void advance(std::chrono::nanoseconds span);
  // The calendar, finer than time_now's seconds: the host's at 1x until a
  // recording sets it; else it runs on the PC's steady clock.
  wall_time wall() const;
  calendar_time calendar() const;
  // From now on the calendar reads `at` at the PC's moment `when`.
  void set_calendar(wall_time at, steady_time when);

  // The host's time that a span of the PC's takes, and back; none of the
  // host's for a span of a virtual clock, and none of its for the host's.
  std::chrono::nanoseconds host_span(std::chrono::nanoseconds pc) const;
  std::chrono::nanoseconds pc_span(std::chrono::nanoseconds host) const;

 private:
  const double speed_;
  const clock_fn host_;
  const wall_clock_fn host_wall_;
  const steady_time origin_;
  std::atomic<std::chrono::nanoseconds::rep> moved_{0};  // a virtual clock's time since origin_
  // The calendar less the steady clock, in nanoseconds, once it runs on the
  // PC's clock: read at each time_now, set at a recording's placing.
  std::atomic<bool> anchored_{false};
  std::atomic<std::int64_t> calendar_offset_{0};
};

// NMEAMON_SPEED's value (null: not set, 1x): the factor, `unbounded` for
// max, or one line that names the value and what it takes.
result<double> speed_setting(const char* value);
// "10x", "0.5x", "max": a speed as the status line marks it.
std::string speed_text(double speed);

// The running program's PC clock. set_pc_speed is called once at start-up,
// before any thread starts; until then the clock runs at 1x.
pc_clock& the_pc_clock();
void set_pc_speed(double speed);

}  // namespace platform
