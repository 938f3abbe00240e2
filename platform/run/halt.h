// halt of services.h: the program waits, instead of spinning, until an
// interrupt has been served, a key is waiting, a signal arrived or the
// wake-up was set. Each halt first brings the terminal up to date (the
// status line included), then waits.
#pragma once

#include <poll.h>

#include <chrono>
#include <functional>
#include <optional>

namespace run {

// What a halt ended on: how many of its descriptors were ready, whether it
// served interrupts, and whether the line has given all it will and the PC
// has nothing left to wait for (a replay on a virtual clock at its end).
struct halt_outcome {
  int ready = 0;
  bool interrupted = false;
  bool line_ended = false;
};

// How halt waits while the PC delivers its interrupts on the halted CPU:
// like ppoll on `waits` for at most `bound` (none: no bound), with the
// interrupts served on the calling thread meanwhile.
using halted_wait = std::function<halt_outcome(pollfd* waits, nfds_t count,
                                               std::optional<std::chrono::nanoseconds> bound)>;
// Sets the PC's wait (empty: halt polls by itself). Main thread only.
void set_halted_wait(halted_wait wait);
// What each halt does first, on the main thread (empty: nothing): a
// replay's progress shown beside the screen.
void set_before_halt(std::function<void()> before);

// What halt does, with a bound of its own: flushes the console, then waits
// until the wake-up is set, a key is waiting, a signal arrived or an
// interrupt was served (true), or until the bound has passed (false; none
// waits for ever), or less when the status line changes of itself sooner (a
// countdown). The wake-up is clear afterwards, unless an interrupt ended
// the wait. A line that ended ends the program, as a signal does.
bool halt_for(std::optional<std::chrono::milliseconds> bound);
// halt of services.h: halt_for with no bound.
void halt_until_woken();

}  // namespace run
