#include "platform/posix_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {
// A descriptor left non-blocking by whoever started us: wait this long for
// room before giving up on the rest.
constexpr int wait_for_room_ms = 1000;
}  // namespace

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd room{fd, POLLOUT, 0};
      int ready = ::poll(&room, 1, wait_for_room_ms);
      if (ready > 0 || (ready < 0 && errno == EINTR)) continue;
      if (ready == 0) errno = EAGAIN;
      return false;
    }
    if (n == 0) errno = EIO;
    return false;
  }
  return true;
}

void append_text_mode(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

}  // namespace platform
