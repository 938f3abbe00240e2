/*
 * Ties the life of the interrupt delivery to the hooks that halt and the keyboard use: they are
 * set once the delivery has started and cleared before it is destroyed.
 */
#include "platform/run/running_pc.h"

#include <utility>

#include "platform/console/keyboard.h"
#include "platform/console/wake_latch.h"
#include "platform/run/halt.h"

namespace run {

// Interrupts served on the delivery's thread, while the monitor runs, leave
// the wake-up set for its next halt.
platform::result<std::unique_ptr<running_pc>> running_pc::start(pc::machine& machine,
                                                                pc::byte_source& source,
                                                                delivery::wait_hook before_wait) {
  started_delivery started =
      delivery::start(machine, source, [] { platform::wake(); }, std::move(before_wait),
                      {platform::keyboard_fd(), [] { platform::key_arrived(); }});
  if (!started) return platform::result<std::unique_ptr<running_pc>>::failed(started.error());
  return std::unique_ptr<running_pc>(new running_pc(std::move(started.value())));
}

running_pc::running_pc(std::unique_ptr<delivery> started) : delivery_(std::move(started)) {
  platform::set_keyboard_watched(true);
  // The hook holds this, which stays valid because the object is made on the heap and cannot be
  // copied.
  set_halted_wait(
      [this](pollfd* waits, nfds_t count, std::optional<std::chrono::nanoseconds> bound) {
        return delivery_->halt(waits, count, bound);
      });
}

running_pc::~running_pc() {
  // delivery_ is destroyed after this body, so the hook that calls it has to go first.
  set_halted_wait({});
  platform::set_keyboard_watched(false);
}

}  // namespace run
