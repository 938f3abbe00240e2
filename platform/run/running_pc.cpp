#include "platform/run/running_pc.h"

#include "platform/console/keyboard.h"
#include "platform/console/wake_latch.h"
#include "platform/run/halt.h"

namespace platform {

// Interrupts served on the delivery's thread, while the monitor runs, leave
// the wake-up set for its next halt.
running_pc::running_pc(pc::machine& machine, pc::byte_source& source,
                       pc::delivery::wait_hook before_wait)
    : delivery_(machine, source, [] { wake(); }, std::move(before_wait),
                {keyboard_fd(), [] { key_arrived(); }}) {
  set_keyboard_watched(true);
  run::set_halted_wait(
      [this](pollfd* waits, nfds_t count, std::optional<std::chrono::nanoseconds> bound) {
        const pc::delivery::halt_outcome outcome = delivery_.halt(waits, count, bound);
        return run::halt_outcome{outcome.ready, outcome.interrupted};
      });
}

running_pc::~running_pc() {
  run::set_halted_wait({});
  set_keyboard_watched(false);
}

}  // namespace platform
