#include "tests/support/service_hooks.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/console/keyboard.h"
#include "platform/host/clock.h"
#include "platform/host/text_file.h"
#include "platform/run/halt.h"

namespace support {

namespace {

struct write_cut {
  bool armed = false;
  std::size_t bytes_left = 0;
  int error = 0;
};

// Set and used on the main thread, as the services are.
struct service_hooks {
  std::function<bool()> keyboard;
  std::function<calendar_time()> clock;
  std::function<void()> halt;
  write_cut next_cut;
};

service_hooks& hooks() {
  static service_hooks the_hooks;
  return the_hooks;
}

}  // namespace

void set_keyboard_hook(std::function<bool()> key_waiting) {
  hooks().keyboard = std::move(key_waiting);
}
void set_clock_hook(std::function<calendar_time()> now) { hooks().clock = std::move(now); }
void set_halt_hook(std::function<void()> halt) { hooks().halt = std::move(halt); }

void cut_next_file_write(std::size_t bytes, int error) { hooks().next_cut = {true, bytes, error}; }

}  // namespace support

bool kbhit() {
  auto& hook = support::hooks().keyboard;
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

calendar_time time_now() {
  auto& hook = support::hooks().clock;
  return hook ? hook() : platform::system_time();
}

ssize_t platform::write_part(int fd, const char* data, std::size_t size) {
  support::write_cut& cut = support::hooks().next_cut;
  if (cut.armed) {
    if (cut.bytes_left == 0) {
      cut.armed = false;
      errno = cut.error;
      return -1;
    }
    size = std::min(size, cut.bytes_left);
    ssize_t n = ::write(fd, data, size);
    if (n > 0) cut.bytes_left -= static_cast<std::size_t>(n);
    return n;
  }
  return ::write(fd, data, size);
}
