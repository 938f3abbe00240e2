#include "platform/pc/delivery.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "platform/line/capture.h"

namespace pc {

namespace {
using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// How much line time one wake-up carries: at 4800 baud, about ten
// characters. The screen still follows the line within a frame of 50 a
// second, and each wake-up of this thread, and of the main loop's halt after
// it, costs more than the characters it carries.
constexpr nanoseconds slice = 20ms;
// A character more than this late means the thread did not run (the process
// was stopped, the machine suspended): carry on at line speed from now.
constexpr nanoseconds stall_limit = 50ms;

nanoseconds steady_now() { return std::chrono::steady_clock::now().time_since_epoch(); }

timespec to_timespec(nanoseconds wait) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
  return {static_cast<time_t>(seconds.count()), static_cast<long>((wait - seconds).count())};
}
}  // namespace

delivery::delivery(machine& m, line::host_line& line, std::function<void()> on_served,
                   line::capture* capture)
    : machine_(m), line_(line), on_served_(std::move(on_served)), capture_(capture) {
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  machine_.set_interrupt_notify([this] { wake(); });
  // The program's signals belong to its main thread: the thread starts with
  // them all blocked.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    machine_.set_interrupt_notify({});
    close(wake_fd_);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

delivery::~delivery() {
  stop_.store(true);
  wake();
  thread_.join();
  machine_.set_interrupt_notify({});
  close(wake_fd_);
}

void delivery::wake() {
  const std::uint64_t one = 1;
  // Only a counter at its limit refuses, and then a wake-up is pending anyway.
  [[maybe_unused]] const ssize_t n = write(wake_fd_, &one, sizeof one);
}

void delivery::run() {
  pthread_setname_np(pthread_self(), thread_name);
  // The earliest time the line has asked to be woken at, until on_timer().
  std::optional<nanoseconds> line_deadline;
  // A descriptor that poll called invalid; not polled again until the line
  // gives another.
  int invalid_fd = -1;
  // The line is read no sooner than this: once a slice at most.
  nanoseconds next_read{};

  while (!stop_.load()) {
    nanoseconds now = steady_now();
    if (const auto due = machine_.next_due(); due && *due + stall_limit < now) {
      machine_.resync(now);
    }
    if (machine_.step(now) && on_served_) on_served_();

    int fd = -1;
    bool wants_input = false;
    std::chrono::milliseconds line_timeout{-1};
    machine_.locked([&] {
      fd = line_.fd();
      wants_input = line_.wants_input();
      line_timeout = line_.timeout();
    });
    now = steady_now();
    if (line_timeout.count() >= 0) {
      const nanoseconds asked = now + line_timeout;
      line_deadline = line_deadline ? std::min(*line_deadline, asked) : asked;
    }

    // Until the next character's slice, the line's time-out, or for ever.
    // While characters wait for the wire, the line's input does not wake the
    // thread: what came is taken in once a slice, without waiting, so a
    // source that writes as it goes costs one wake-up a slice and not one
    // more for each of its writes. An idle line wakes the thread at once,
    // but never twice in a slice: a source that sends what never reaches the
    // wire (bytes a live feed discards) is read once a slice too, each read
    // bounded by the line, so it cannot make the thread spin.
    std::optional<nanoseconds> wait;
    const auto due = machine_.next_due();
    if (due) wait = std::max(*due - now, slice);
    const bool can_read = fd >= 0 && wants_input && fd != invalid_fd;
    const bool read_allowed = now >= next_read;
    if (due && can_read && read_allowed) {
      machine_.locked([this] { line_.on_readable(); });
      next_read = now + slice;
    }
    if (!due && can_read && !read_allowed) {
      const nanoseconds until = next_read - now;
      wait = wait ? std::min(*wait, until) : until;
    }
    if (line_deadline) {
      const nanoseconds until = std::max(*line_deadline - now, nanoseconds::zero());
      wait = wait ? std::min(*wait, until) : until;
    }

    if (fd != invalid_fd) invalid_fd = -1;
    if (capture_) capture_->before_wait(wait);
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {fd, POLLIN, 0}};
    const nfds_t count = can_read && read_allowed && !due ? 2 : 1;
    timespec timeout{};
    if (wait) timeout = to_timespec(*wait);
    const int ready = ppoll(fds, count, wait ? &timeout : nullptr, nullptr);
    if (ready < 0 && errno != EINTR) {
      // Out of kernel memory or the like: try again a slice later, not at once.
      timespec pause = to_timespec(slice);
      nanosleep(&pause, nullptr);
      continue;
    }
    if (ready > 0 && fds[0].revents) {
      std::uint64_t count_read;
      [[maybe_unused]] const ssize_t n = read(wake_fd_, &count_read, sizeof count_read);
    }
    if (stop_.load()) break;
    if (ready > 0 && count == 2 && fds[1].revents) {
      if (fds[1].revents & POLLNVAL) invalid_fd = fd;
      machine_.locked([this] { line_.on_readable(); });
      next_read = steady_now() + slice;
    }
    if (line_deadline && steady_now() >= *line_deadline) {
      line_deadline.reset();
      machine_.locked([this] { line_.on_timer(); });
    }
  }
}

}  // namespace pc
