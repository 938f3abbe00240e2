// Interrupt delivery in real time: COM1's wire and the CPU's interrupt entry
// for the running program.
//
// The delivery takes in what the byte source has (waiting on its descriptor
// while the source wants input, and on its time-out) and steps the machine
// on the steady clock in slices (platform::slice), each carrying the
// characters that the line rate allows in it, one interrupt each.
//
// As on a PC, the interrupt is taken on the CPU that runs the program when
// that CPU is halted: halt() delivers on the calling thread, which wakes once
// a slice and returns after the interrupts it served. While the program runs,
// a thread of the delivery's own plays the interrupt entry, so that an
// interrupt still comes in the middle of a pass: it delivers until the
// program's first halt, and after that only when the program has not halted
// again within two slices of leaving halt. An idle line arms no timer on
// either side: both wait with no time-out until the line, a key or a signal
// has something.
//
// The same thread watches one more descriptor for the program, as a
// keyboard controller watches the keys: its first input is reported at once,
// whatever the program is doing, so that the program need not look.
//
// The steady clock is the PC's (platform/host/pc_clock.h): the host's, or
// one N times as fast for a replay, whose waits are the host's for a span
// of the PC's. On a virtual clock (a replay at max) the host never waits:
// halt() moves the PC's time on to what it waits for, the thread delivers
// nothing, and a line with nothing more to give ends the halt for good.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/host/clock.h"
#include "platform/host/pc_clock.h"
#include "platform/host/result.h"
#include "platform/pc/byte_source.h"
#include "platform/pc/machine.h"
#include "platform/run/halt.h"

namespace run {

// A descriptor whose input the delivery reports: on_input is called once, on
// the delivery's thread, when fd becomes readable or hangs up; it is not
// watched after that.
struct watched_input {
  int fd = -1;
  std::function<void()> on_input;
};

class delivery;
using started_delivery = platform::result<std::unique_ptr<delivery>>;

class delivery {
 public:
  using wait_hook = std::function<void(std::optional<std::chrono::nanoseconds>)>;

  // Starts the thread; none, with the reason, when the system has no
  // descriptor or thread to give. source is the machine's own; every call
  // into it is made under the machine's lock. on_served is called after the
  // thread (not halt()) served interrupts: the running program's wake-up.
  // before_wait, if set, is called just before each wait of the line's with
  // how long it may last (none: until something happens), on whichever
  // thread delivers, never on two at once.
  static started_delivery start(pc::machine& m, pc::byte_source& source,
                                std::function<void()> on_served, wait_hook before_wait = {},
                                watched_input watched = {});
  // Stops and joins the thread.
  ~delivery();
  delivery(const delivery&) = delete;
  delivery& operator=(const delivery&) = delete;

  // The CPU's halt, on the program's thread: delivers the line on this
  // thread until it has served an interrupt, one of `waits` (at most six)
  // is ready, or `bound` has passed (none: no bound). One thread at a time.
  // A wait that fails is tried again, a slice later, so `ready` is never
  // negative.
  halt_outcome halt(pollfd* waits, nfds_t count, std::optional<std::chrono::nanoseconds> bound);

  // The thread's name, as /proc shows it.
  static constexpr const char* thread_name = "com1-delivery";

 private:
  // What one round of the line's work waits for.
  struct line_wait {
    std::optional<std::chrono::nanoseconds> wait;  // none: until something happens
    int fd = -1;                                   // the line's, when it is to be polled
    short events = POLLIN;                         // what of it is waited for
  };

  delivery(pc::machine& m, pc::byte_source& source, std::function<void()> on_served,
           wait_hook before_wait, watched_input watched);
  platform::result<void> begin();
  void run();
  void deliver_while_running();
  void wake();
  void drain_wake();
  void arm_watchdog(std::chrono::nanoseconds after, platform::steady_time now);
  void report_watched(const pollfd& watched);
  // The machine's line time for a time of the steady clock, and back: the
  // line starts when the delivery does.
  pc::line_time on_line(platform::steady_time t) const { return t - origin_; }
  platform::steady_time on_clock(pc::line_time t) const { return origin_ + t; }
  // Each with the steady clock's time, read once a round.
  bool step(platform::steady_time now);
  void take_in(platform::steady_time now);
  void read_done(platform::steady_time now, bool woken_by_line);
  line_wait prepare(platform::steady_time now);
  void after_wait(const pollfd* line, platform::steady_time now);

  pc::machine& machine_;
  pc::byte_source& source_;
  // The PC's clock when the delivery starts.
  const platform::steady_time origin_ = platform::the_pc_clock().now();
  // How late a character may be before the line is carried on from now.
  const std::chrono::nanoseconds stall_;
  // The PC runs on a virtual clock (NMEAMON_SPEED=max): halt() moves it on.
  const bool virtual_;
  std::function<void()> on_served_;
  wait_hook before_wait_;
  watched_input watched_;
  std::atomic<bool> watched_reported_{false};
  int wake_fd_ = -1;      // an eventfd: stop, a hand-over, or an interrupt raised from outside
  int watchdog_fd_ = -1;  // a timerfd, armed while the program runs after a halt
  // When the watchdog expires; none while it is disarmed. Set and read by
  // the program's thread alone.
  std::optional<platform::steady_time> watchdog_until_;
  std::atomic<bool> stop_{false};
  // Set while the program is in halt() or on its way in.
  std::atomic<bool> halted_{false};
  // Held by whichever side delivers; it guards the line's state below.
  std::mutex turn_;
  // The earliest time the line has asked to be woken at, until on_timer().
  std::optional<platform::steady_time> line_deadline_;
  // A descriptor that poll called invalid; not polled again until the line
  // gives another.
  int invalid_fd_ = -1;
  // The line is read no sooner than this: once a slice at most. When it was
  // last read.
  platform::steady_time next_read_{};
  platform::steady_time last_read_{};
  // Whether the last wait was for the end of a sentence the line expects;
  // when the line's own wait was to end (the line's time, not a bound).
  bool sentence_expected_ = false;
  platform::steady_time wake_planned_ = platform::steady_time::min();
  // When the program first halted, its start-up done.
  std::optional<platform::steady_time> first_halt_;
  std::thread thread_;
};

}  // namespace run
