/*
 * Stands in for two host services, both steered by one shared record of hooks. time_now asks the
 * clock hook and falls back to the system clock. platform::write_part goes straight to the
 * descriptor unless a cut is armed.
 */
#include "tests/support/host_hooks.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/host/clock.h"
#include "platform/host/text_file.h"

namespace support {

namespace {

struct write_cut {
  bool armed = false;
  std::size_t bytes_left = 0;
  int error = 0;
};

// Set and used on the main thread, as the services are.
struct host_hooks {
  std::function<calendar_time()> clock;
  write_cut next_cut;
};

host_hooks& hooks() {
  static host_hooks the_hooks;
  return the_hooks;
}

}  // namespace

void set_clock_hook(std::function<calendar_time()> now) { hooks().clock = std::move(now); }

// Arming again replaces a cut still pending. With bytes 5 and a 12-byte record, the first write
// passes 5 and returns 5; the next call, for the other 7, fails.
void cut_next_file_write(std::size_t bytes, int error) { hooks().next_cut = {true, bytes, error}; }

}  // namespace support

calendar_time time_now() {
  auto& hook = support::hooks().clock;
  return hook ? hook() : platform::system_time();
}

ssize_t platform::write_part(int fd, const char* data, std::size_t size) {
  support::write_cut& cut = support::hooks().next_cut;
  if (cut.armed) {
    // The cut disarms itself as it fails, so writes after the error go through again.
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
