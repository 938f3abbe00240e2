// One eventfd, set by wake() from any thread or signal handler and cleared by
// halt. Because it is latched, a wake-up that comes between the empty queue
// and the wait is never lost. It is made on first use, not before main, so
// that standard descriptors found closed are opened before it.
#include "platform/console/wake_latch.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

namespace {

int make_latch() { return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

}  // namespace

int wake_latch() {
  static const int fd = make_latch();
  return fd;
}

void clear_wake_latch() {
  std::uint64_t count;
  while (::read(wake_latch(), &count, sizeof count) < 0 && errno == EINTR) {
  }
}

void renew_wake_latch() {
  int fresh = make_latch();
  if (fresh >= 0 && wake_latch() >= 0) {
    ::dup2(fresh, wake_latch());
    ::close(fresh);
  }
}

void wake() {
  if (wake_latch() < 0) return;
  std::uint64_t one = 1;
  ssize_t written = ::write(wake_latch(), &one, sizeof one);
  (void)written;  // a full counter is still set
}

}  // namespace platform
