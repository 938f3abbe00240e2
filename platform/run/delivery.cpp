#include "platform/run/delivery.h"

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "platform/host/clock.h"
#include "platform/host/pc_clock.h"
#include "platform/host/posix_io.h"

namespace run {

namespace {
using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr nanoseconds slice = platform::slice;
// A wake-up more than this late on the host's clock means nobody delivered
// (the process was stopped, the machine suspended): carry on at line speed
// from now. On a PC that runs faster than the host it is more of the PC's
// line, but never more than the driver's queue takes at once with room to
// spare.
constexpr nanoseconds stall_limit = 50ms;
constexpr nanoseconds longest_catch_up = 1s;
// How long after its time on the wire a line's device may still be holding
// a character back: a pty's writer in 10 ms slices, a USB adapter's latency
// timer (16 ms by default on the common ones), a 16550's receive time-out
// of four characters. The wake-up at a sentence's end waits this much more,
// so that it finds the sentence whole rather than waking again for its tail.
constexpr nanoseconds arrival_margin = 16ms;
// The program runs this long after it left halt before the thread delivers
// for it: two slices, so that a program that halts again within one (all of
// them, unless a pass is slow) finds the watchdog still running and needs
// only to push it back, one system call a slice.
constexpr nanoseconds watchdog_grace = 2 * slice;
// halt() waits on at most this many descriptors of its caller's.
constexpr nfds_t max_halt_waits = 6;

// The delivery runs on the PC's clock; only its waits are the host's.
platform::steady_time steady_now() { return platform::the_pc_clock().now(); }

timespec to_timespec(nanoseconds wait) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
  return {static_cast<time_t>(seconds.count()), static_cast<long>((wait - seconds).count())};
}

// wait: the PC's time, which the host waits for as long as it takes it.
int wait_for(pollfd* fds, nfds_t count, std::optional<nanoseconds> wait) {
  timespec timeout{};
  if (wait) timeout = to_timespec(platform::the_pc_clock().host_span(*wait));
  return ppoll(fds, count, wait ? &timeout : nullptr, nullptr);
}

// Out of kernel memory or the like: try again a slice later, not at once.
void pause_after_failed_wait() {
  timespec pause = to_timespec(slice);
  nanosleep(&pause, nullptr);
}

}  // namespace

using platform::sooner;

started_delivery delivery::start(pc::machine& m, pc::byte_source& source,
                                 std::function<void()> on_served, wait_hook before_wait,
                                 watched_input watched) {
  std::unique_ptr<delivery> d(
      new delivery(m, source, std::move(on_served), std::move(before_wait), std::move(watched)));
  if (platform::result<void> begun = d->begin(); !begun)
    return started_delivery::failed(begun.error());
  return d;
}

delivery::delivery(pc::machine& m, pc::byte_source& source, std::function<void()> on_served,
                   wait_hook before_wait, watched_input watched)
    : machine_(m),
      source_(source),
      stall_(
          std::clamp(platform::the_pc_clock().pc_span(stall_limit), stall_limit, longest_catch_up)),
      virtual_(platform::the_pc_clock().is_virtual()),
      on_served_(std::move(on_served)),
      before_wait_(std::move(before_wait)),
      watched_(std::move(watched)) {}

platform::result<void> delivery::begin() {
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0)
    return platform::result<void>::failed(std::string("eventfd: ") + std::strerror(errno));
  watchdog_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (watchdog_fd_ < 0)
    return platform::result<void>::failed(std::string("timerfd_create: ") + std::strerror(errno));
  machine_.set_interrupt_notify([this] { wake(); });
  // The program's signals belong to its main thread: the thread starts with
  // them all blocked.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  std::string why;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error& error) {
    why = error.what();
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (!thread_.joinable()) return platform::result<void>::failed(why);
  return {};
}

// Also after a start that failed part way.
delivery::~delivery() {
  if (thread_.joinable()) {
    stop_.store(true);
    wake();
    thread_.join();
  }
  machine_.set_interrupt_notify({});
  machine_.set_input_since(std::nullopt);
  if (watchdog_fd_ >= 0) close(watchdog_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

void delivery::wake() {
  const std::uint64_t one = 1;
  // Only a counter at its limit refuses, and then a wake-up is pending anyway.
  [[maybe_unused]] const ssize_t n = write(wake_fd_, &one, sizeof one);
}

void delivery::drain_wake() {
  std::uint64_t count;
  [[maybe_unused]] const ssize_t n = read(wake_fd_, &count, sizeof count);
}

// Zero disarms it. after: the host's time, since the program's passes take
// the host's.
void delivery::arm_watchdog(nanoseconds after, platform::steady_time now) {
  itimerspec when{};
  when.it_value = to_timespec(after);
  timerfd_settime(watchdog_fd_, 0, &when, nullptr);
  if (after == nanoseconds::zero())
    watchdog_until_.reset();
  else
    watchdog_until_ = now + platform::the_pc_clock().pc_span(after);
}

void delivery::report_watched(const pollfd& watched) {
  if ((watched.revents & platform::input_or_hang_up) && !watched_reported_.exchange(true) &&
      watched_.on_input)
    watched_.on_input();
}

// A character is late when the wake-up that was to carry it is: one waited
// for at a sentence's end may be due well before it.
bool delivery::step(platform::steady_time now) {
  if (const auto due = machine_.next_due();
      due && std::max(on_clock(*due), wake_planned_) + stall_ < now)
    machine_.resync(on_line(now));
  return machine_.step(on_line(now));
}

// While characters wait for the wire, or the rest of a sentence is expected,
// the line's input does not wake anyone: what came is taken in without
// waiting, at the wake-up the line's time or the sentence's end asked for,
// so a source that writes as it goes costs one wake-up a sentence (a slice,
// when it cannot tell where its sentences end) and not one more for each of
// its writes. It is taken in before the step, and the machine is told since
// when it came (read_done), so the step carries what the wire may have
// carried since: a character reaches the UART at the first wake-up after it
// came, several in order, each with its interrupt.
void delivery::take_in(platform::steady_time now) {
  if ((!machine_.next_due() && !sentence_expected_) || now < next_read_) return;
  bool taken = false;
  machine_.locked([&] {
    const int fd = source_.fd();
    taken = fd >= 0 && fd != invalid_fd_ && source_.wants_input();
    if (taken) source_.on_readable();
  });
  if (taken) read_done(now, false);
}

// What this read took came in since the one before; when the line's
// readiness woke the waiter, since a slice ago at most if that was longer
// ago, for a quiet line's waiter wakes soon after its first byte. Until the
// program first halted it was starting up (the driver not yet installed),
// so nothing is placed on the wire before then: until then a character
// starts from the step that takes it, one character time before the UART
// has it.
void delivery::read_done(platform::steady_time now, bool woken_by_line) {
  if (first_halt_) {
    const platform::steady_time since = std::max(last_read_, *first_halt_);
    machine_.set_input_since(on_line(woken_by_line ? std::max(since, now - slice) : since));
  }
  last_read_ = now;
  next_read_ = now + slice;
}

// Until the end of the sentence the line is in, the next character's slice,
// the line's time-out, or for ever. An idle line wakes its waiter at once,
// but never twice in a slice: a source that sends what never reaches the
// wire (bytes a live feed discards) is read once a slice too, each read
// bounded by the line, so it cannot make anyone spin.
delivery::line_wait delivery::prepare(platform::steady_time now) {
  int fd = -1;
  bool wants_input = false;
  bool wants_writable = false;
  std::optional<std::chrono::milliseconds> line_timeout;
  machine_.locked([&] {
    fd = source_.fd();
    wants_input = source_.wants_input();
    wants_writable = source_.wants_writable();
    line_timeout = source_.timeout();
  });
  if (line_timeout) line_deadline_ = sooner(line_deadline_, now + *line_timeout);

  std::optional<nanoseconds> wait;
  const auto due = machine_.next_due();
  const auto sentence_end = machine_.sentence_end(on_line(now));
  sentence_expected_ = sentence_end.has_value();
  if (sentence_end)
    wait = std::max({on_clock(sentence_end->at) +
                         (sentence_end->held ? nanoseconds::zero() : arrival_margin),
                     next_read_, now}) -
           now;
  else if (due)
    wait = std::max(on_clock(*due) - now, slice);
  const bool can_read = fd >= 0 && wants_input && fd != invalid_fd_;
  const bool read_allowed = now >= next_read_;
  const bool poll_line = can_read && read_allowed && !due && !sentence_end;
  if (!due && !sentence_end && can_read && !read_allowed) wait = sooner(wait, next_read_ - now);
  wake_planned_ = wait ? now + *wait : now;
  if (line_deadline_) wait = sooner(wait, std::max(*line_deadline_ - now, nanoseconds::zero()));

  if (fd != invalid_fd_) invalid_fd_ = -1;
  if (before_wait_) before_wait_(wait);
  return {wait, poll_line ? fd : -1,
          static_cast<short>(wants_writable ? POLLIN | POLLOUT : POLLIN)};
}

void delivery::after_wait(const pollfd* line, platform::steady_time now) {
  if (line != nullptr && line->revents) {
    if (line->revents & POLLNVAL) invalid_fd_ = line->fd;
    machine_.locked([this] { source_.on_readable(); });
    read_done(now, true);
  }
  if (line_deadline_ && now >= *line_deadline_) {
    line_deadline_.reset();
    machine_.locked([this] { source_.on_timer(); });
    // What the timer released (a timed sentence after a quiet, the built-in
    // instrument's second) came now, not at the line's last read: it starts
    // on the wire from here, as read_done tells of a read.
    if (first_halt_) machine_.set_input_since(on_line(now));
  }
}

void delivery::run() {
  pthread_setname_np(pthread_self(), thread_name);
  // Until the program first halts, it is running.
  deliver_while_running();
  while (!stop_.load()) {
    pollfd fds[3] = {{wake_fd_, POLLIN, 0}, {watchdog_fd_, POLLIN, 0}, {watched_.fd, POLLIN, 0}};
    const nfds_t count = watched_.fd >= 0 && !watched_reported_.load() ? 3 : 2;
    if (wait_for(fds, count, std::nullopt) < 0) {
      if (errno != EINTR) pause_after_failed_wait();
      continue;
    }
    if (stop_.load()) break;
    if (fds[0].revents) drain_wake();
    if (fds[1].revents) {
      std::uint64_t expirations;
      [[maybe_unused]] const ssize_t n = read(watchdog_fd_, &expirations, sizeof expirations);
    }
    if (count == 3) report_watched(fds[2]);
    if (fds[0].revents || fds[1].revents) deliver_while_running();
  }
}

// Delivers on this thread for as long as the program runs; nothing while the
// program is halted, for then it delivers itself, nor on a virtual clock,
// whose time the halted CPU alone moves on: a line delivered while the
// program runs would then hand it characters when the host finds time.
void delivery::deliver_while_running() {
  if (virtual_) return;
  std::unique_lock turn(turn_, std::try_to_lock);
  if (!turn) return;
  while (!halted_.load() && !stop_.load()) {
    const platform::steady_time now = steady_now();
    take_in(now);
    if (step(now) && on_served_) on_served_();
    const line_wait line = prepare(now);
    pollfd fds[3] = {{wake_fd_, POLLIN, 0}, {line.fd, line.events, 0}, {watched_.fd, POLLIN, 0}};
    const nfds_t count = watched_.fd >= 0 && !watched_reported_.load() ? 3 : 2;
    const int ready = wait_for(fds, count, line.wait);
    if (ready < 0) {
      if (errno != EINTR) pause_after_failed_wait();
      continue;
    }
    if (fds[0].revents) drain_wake();
    if (count == 3) report_watched(fds[2]);
    after_wait(line.fd >= 0 ? &fds[1] : nullptr, steady_now());
  }
}

halt_outcome delivery::halt(pollfd* waits, nfds_t count, std::optional<nanoseconds> bound) {
  // The thread is not to deliver for the program while it is halted; if it
  // is delivering now, it stops at its next look. The watchdog runs on
  // while this halt waits no longer than it does; it is disarmed before a
  // longer wait, so that it wakes nobody.
  halted_.store(true);
  std::unique_lock turn(turn_, std::try_to_lock);
  if (!turn) {
    wake();
    turn.lock();
  }

  count = std::min(count, max_halt_waits);
  for (nfds_t i = 0; i < count; ++i) waits[i].revents = 0;
  // No bound is a deadline that never comes.
  platform::steady_time now = steady_now();
  if (!first_halt_) first_halt_ = now;
  // The bound is the host's time (the console's next frame), which moves
  // no virtual clock: there the halt ends with an interrupt.
  const bool bounded = bound && !virtual_;
  const platform::steady_time deadline =
      bounded ? now + platform::the_pc_clock().pc_span(*bound) : platform::steady_time::max();
  halt_outcome outcome;
  pollfd fds[max_halt_waits + 2];
  for (;;) {
    take_in(now);
    if (step(now)) {
      outcome.interrupted = true;
      break;
    }
    const line_wait line = prepare(now);
    std::optional<nanoseconds> wait = line.wait;
    if (bounded) wait = sooner(wait, std::max(deadline - now, nanoseconds::zero()));
    if (watchdog_until_ && (!wait || now + *wait >= *watchdog_until_))
      arm_watchdog(nanoseconds::zero(), now);
    // On a virtual clock what the PC waits for comes at once, and nothing
    // comes of itself: with nothing to wait for and nothing to read, the
    // replay is over. The descriptors are looked at when the line is to be
    // read, and when the wait moves no time on (so that a key or a signal
    // still ends the halt); else keys and signals reach the program by their
    // flags at its next pass.
    if (virtual_ && !wait && line.fd < 0) {
      outcome.line_ended = true;
      break;
    }
    int ready = 0;
    if (!virtual_ || line.fd >= 0 || (wait && *wait == nanoseconds::zero())) {
      std::copy(waits, waits + count, fds);
      fds[count] = {wake_fd_, POLLIN, 0};
      fds[count + 1] = {line.fd, line.events, 0};
      ready = wait_for(fds, line.fd >= 0 ? count + 2 : count + 1, wait);
      if (ready < 0 && errno != EINTR) pause_after_failed_wait();
      if (ready > 0) {
        for (nfds_t i = 0; i < count; ++i) {
          waits[i].revents = fds[i].revents;
          if (fds[i].revents) ++outcome.ready;
        }
        if (fds[count].revents) drain_wake();
      }
    }
    if (virtual_ && ready == 0 && wait) platform::the_pc_clock().advance(*wait);
    now = steady_now();
    after_wait(line.fd >= 0 ? &fds[count + 1] : nullptr, now);
    if (outcome.ready > 0 || now >= deadline) break;
  }

  halted_.store(false);
  turn.unlock();
  // Should the program still be running when it expires, the thread
  // delivers; on a virtual clock only the halted CPU moves the PC's time,
  // so the thread never does.
  if (!virtual_) arm_watchdog(watchdog_grace, now);
  return outcome;
}

}  // namespace run
