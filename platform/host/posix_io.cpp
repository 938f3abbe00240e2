#include "platform/host/posix_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iterator>

#include "platform/host/clock.h"

namespace platform {

namespace {

// A descriptor that takes nothing is given up on after this long, so that a
// peer that does not read cannot hold a line of the journal, or the program
// on its way out, for longer.
constexpr std::chrono::milliseconds wait_for_room{300};

// The shared descriptions set non-blocking, with their flags before. Plain
// data, so that a fatal-signal handler can put them back.
struct taken_mode {
  int fd = -1;
  int flags = 0;
};
taken_mode taken_modes[2];
std::atomic<int> taken_count{0};

}  // namespace

bool write_all(int fd, std::string_view data) {
  const auto deadline = std::chrono::steady_clock::now() + wait_for_room;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd room{fd, POLLOUT, 0};
      const auto left = milliseconds_until(deadline, std::chrono::steady_clock::now());
      int ready = ::poll(&room, 1, static_cast<int>(left.count()));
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

bool open_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number: this one, the ones below being open.
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd < 0) return false;
    if (null_fd != fd) {
      ::close(null_fd);
      return false;
    }
  }
  return true;
}

void write_without_waiting(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return;
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK) != 0) return;
  if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
    char own[32];
    std::snprintf(own, sizeof own, "/proc/self/fd/%d", fd);
    int twin = ::open(own, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (twin >= 0) {
      // dup2 leaves close-on-exec clear, as a standard descriptor has it.
      bool placed = ::dup2(twin, fd) == fd;
      ::close(twin);
      if (placed) return;
    }
  }
  int n = taken_count.load();
  if (n >= static_cast<int>(std::size(taken_modes))) return;
  if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return;
  taken_modes[n] = {fd, flags};
  taken_count.store(n + 1);
}

void restore_blocking() {
  int n = taken_count.exchange(0);
  for (int i = 0; i < n; ++i) ::fcntl(taken_modes[i].fd, F_SETFL, taken_modes[i].flags);
}

}  // namespace platform
