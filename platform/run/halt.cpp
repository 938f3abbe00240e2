#include "platform/run/halt.h"

#include <utility>

#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/console/signal_flags.h"
#include "platform/console/wake_latch.h"

namespace run {

namespace {

halted_wait& pc_wait() {
  static halted_wait the_wait;
  return the_wait;
}

std::function<void()>& before_halt() {
  static std::function<void()> the_hook;
  return the_hook;
}

// The wait without a PC: a poll on this thread. A signal that breaks it off
// has set the wake-up, as every handler does: the latch is reported ready.
halt_outcome poll_by_itself(pollfd* waits, nfds_t count,
                            std::optional<std::chrono::milliseconds> bound) {
  const int ready = ::poll(waits, count, bound ? static_cast<int>(bound->count()) : -1);
  if (ready >= 0) return {ready, false};
  waits[0].revents = POLLIN;
  return {1, false};
}

}  // namespace

void set_halted_wait(halted_wait wait) { pc_wait() = std::move(wait); }

void set_before_halt(std::function<void()> before) { before_halt() = std::move(before); }

bool halt_for(std::optional<std::chrono::milliseconds> bound) {
  if (before_halt()) before_halt()();
  platform::console_flush();
  if (platform::stop_requested()) {
    platform::clear_wake_latch();
    return true;
  }
  // A key that the PC watches for wakes the latch.
  pollfd waits[2] = {{platform::wake_latch(), POLLIN, 0}};
  nfds_t count = 1;
  if (const std::optional<pollfd> keys = platform::keyboard_poll()) waits[count++] = *keys;
  const std::optional<std::chrono::milliseconds> wait = platform::console_wait_bound(bound);
  const halt_outcome outcome =
      pc_wait() ? pc_wait()(waits, count, wait) : poll_by_itself(waits, count, wait);
  // After a quiet time-out the latch is known clear: no read to find that.
  if (outcome.ready > 0 && waits[0].revents != 0) platform::clear_wake_latch();
  if (count == 2 && outcome.ready > 0) platform::keyboard_polled(waits[1]);
  if (outcome.line_ended) platform::request_stop();
  return outcome.ready != 0 || outcome.interrupted || outcome.line_ended;
}

void halt_until_woken() { halt_for(std::nullopt); }

}  // namespace run
