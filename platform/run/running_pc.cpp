#include "platform/run/running_pc.h"

#include "platform/console/keyboard.h"
#include "platform/console/wake_latch.h"
#include "platform/run/halt.h"

namespace run {

// Interrupts served on the delivery's thread, while the monitor runs, leave
// the wake-up set for its next halt.
running_pc::running_pc(pc::machine& machine, pc::byte_source& source,
                       delivery::wait_hook before_wait)
    : delivery_(machine, source, [] { platform::wake(); }, std::move(before_wait),
                {platform::keyboard_fd(), [] { platform::key_arrived(); }}) {
  platform::set_keyboard_watched(true);
  set_halted_wait(
      [this](pollfd* waits, nfds_t count, std::optional<std::chrono::nanoseconds> bound) {
        return delivery_.halt(waits, count, bound);
      });
}

running_pc::~running_pc() {
  set_halted_wait({});
  platform::set_keyboard_watched(false);
}

}  // namespace run
