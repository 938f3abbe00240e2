#include "platform/running_pc.h"

#include "platform/console/keyboard.h"
#include "platform/console/wake_latch.h"

namespace platform {

// Interrupts served on the delivery's thread, while the monitor runs, leave
// the wake-up set for its next halt.
running_pc::running_pc(pc::machine& machine, pc::byte_source& source,
                       pc::delivery::wait_hook before_wait)
    : delivery_(machine, source, [] { wake(); }, std::move(before_wait),
                {keyboard_fd(), [] { key_arrived(); }}) {
  set_pc_halt(
      [this](pollfd* waits, nfds_t count, int timeout_ms) {
        std::optional<std::chrono::nanoseconds> bound;
        if (timeout_ms >= 0) bound = std::chrono::milliseconds(timeout_ms);
        const pc::delivery::halt_outcome outcome = delivery_.halt(waits, count, bound);
        return halted_wait_result{outcome.ready, outcome.interrupted};
      },
      true);
}

running_pc::~running_pc() { set_pc_halt({}, false); }

}  // namespace platform
