/*
 * Replaces the program's keyboard check and halt with functions a test can set. The setters and
 * the two global functions share one hooks object, and a call goes to the platform when its hook
 * is empty.
 */
#include "tests/support/service_hooks.h"

#include <utility>

#include "platform/api/services.h"
#include "platform/console/keyboard.h"
#include "platform/run/halt.h"

namespace support {

namespace {

// Set and used on the main thread, as the services are.
struct service_hooks {
  std::function<bool()> keyboard;
  std::function<void()> halt;
};

service_hooks& hooks() {
  // Built on first use, so a hook set during another file's static initialisation still finds it
  // constructed.
  static service_hooks the_hooks;
  return the_hooks;
}

}  // namespace

void set_keyboard_hook(std::function<bool()> key_waiting) {
  hooks().keyboard = std::move(key_waiting);
}
void set_halt_hook(std::function<void()> halt) { hooks().halt = std::move(halt); }

}  // namespace support

bool kbhit() {
  auto& hook = support::hooks().keyboard;
  // An empty std::function tests false.
  return hook ? hook() : platform::key_waiting();
}

void halt() {
  auto& hook = support::hooks().halt;
  if (hook) {
    hook();
    return;
  }
  run::halt_until_woken();
}
