// The console on Linux: the screen services, the keyboard, halt, standard
// output, the signals and the user's terminal.
#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/console_output.h"
#include "platform/cp437.h"
#include "platform/posix_io.h"
#include "platform/renderer.h"
#include "platform/report.h"
#include "platform/screen.h"
#include "platform/seams.h"
#include "platform/services.h"
#include "platform/status_line.h"

namespace platform {

namespace {

constexpr int halt_bound_ms = 100;
// kbhit is asked once a pass of the main loop, that is once a byte. While
// bytes keep coming the loop halts every slice of line time anyway, and halt
// watches the keyboard while it waits; between halts the terminal itself is
// looked at only every so many passes, not with a system call a byte.
constexpr int passes_between_key_polls = 64;
// On the way out, the last screen and the termination message wait this
// long at most for a terminal that takes nothing; then the program ends.
constexpr std::chrono::milliseconds last_output_wait{400};

// ---- The latched wake-up ----

// One eventfd, set by wake() from any thread or signal handler and cleared by
// halt. Because it is latched, a wake-up that comes between the empty queue
// and the wait is never lost. It is made on first use, not before main, so
// that standard descriptors found closed are opened before it.
int make_latch() { return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
int latch() {
  static const int fd = make_latch();
  return fd;
}

void clear_latch() {
  std::uint64_t count;
  while (::read(latch(), &count, sizeof count) < 0 && errno == EINTR) {
  }
}

// ---- Signals ----

std::atomic<bool> stop_requested{false};
std::atomic<bool> redraw_requested{false};
std::atomic<bool> resume_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Each handler sets its flag, then the latch; errno is the interrupted
// code's and is left as it was.
void flag_and_wake(std::atomic<bool>& flag) {
  int saved_errno = errno;
  flag.store(true);
  wake();
  errno = saved_errno;
}

extern "C" void on_stop_signal(int) { flag_and_wake(stop_requested); }
extern "C" void on_resize_signal(int) { flag_and_wake(redraw_requested); }
extern "C" void on_continue_signal(int) { flag_and_wake(resume_requested); }

void catch_signal(int number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(number, &action, nullptr);
}

// ---- Terminal modes ----

// The modes found at boot, for each terminal the program changed: standard
// input (the keyboard) and standard output when it is another terminal.
// Plain data, so that a fatal-signal handler can put them back.
struct saved_mode {
  int fd = -1;
  termios found{};
  termios ours{};
};
saved_mode saved_modes[2];
std::atomic<int> saved_count{0};

// Keys arrive one at a time and unechoed; ^C, ^Z and ^S are keys too (so
// each ends the program through its clean-up instead of killing, stopping or
// freezing it); output bytes pass unchanged.
termios program_mode(termios mode) {
  mode.c_iflag &=
      ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | BRKINT | ISTRIP | PARMRK);
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  return mode;
}

void enter_program_mode(int fd) {
  int n = saved_count.load();
  saved_mode& slot = saved_modes[n];
  if (::tcgetattr(fd, &slot.found) != 0) return;
  slot.fd = fd;
  slot.ours = program_mode(slot.found);
  // TCSANOW, not TCSAFLUSH: a key typed before the start stays waiting.
  if (::tcsetattr(fd, TCSANOW, &slot.ours) != 0) return;
  saved_count.store(n + 1);
}

void reenter_program_mode() {
  for (int i = 0; i < saved_count.load(); ++i)
    ::tcsetattr(saved_modes[i].fd, TCSANOW, &saved_modes[i].ours);
}

// Async-signal-safe.
void restore_modes() {
  int n = saved_count.exchange(0);
  for (int i = 0; i < n; ++i) ::tcsetattr(saved_modes[i].fd, TCSANOW, &saved_modes[i].found);
}

bool same_terminal(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

// A fatal signal still gives the terminal back, then takes its usual course
// with the handler that was there before (a sanitizer's, or the default). A
// fault the processor raised comes again when the handler returns, now to
// that handler; a signal that was sent is sent again.
constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};
struct sigaction previous_fatal[std::size(fatal_signals)];

extern "C" void on_fatal_signal(int number, siginfo_t* info, void*) {
  restore_modes();
  restore_blocking();
  for (std::size_t i = 0; i < std::size(fatal_signals); ++i) {
    if (fatal_signals[i] == number) ::sigaction(number, &previous_fatal[i], nullptr);
  }
  bool sent = info == nullptr || info->si_code <= 0 || number == SIGABRT || number == SIGQUIT;
  if (sent) ::raise(number);
}

void catch_fatal_signals() {
  for (std::size_t i = 0; i < std::size(fatal_signals); ++i) {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    ::sigaction(fatal_signals[i], &action, &previous_fatal[i]);
  }
}

// ---- The console's state ----

struct console_state {
  bool booted = false;
  bool powered_off = false;
  bool keyboard_is_terminal = false;
  // A key is waiting (it is never taken, so it stays waiting), and the
  // passes since the keyboard was last looked at; the first pass looks.
  bool key_seen = false;
  int passes_since_key_poll = passes_between_key_polls;
  std::optional<terminal_caps> caps;
  std::optional<console_output> output;
  // The terminal's size as last learnt, and the smallest one smaller than
  // the screen that had no status line to say so, for the exit report.
  int cols = screen_cols;
  int rows = screen_rows;
  std::optional<std::pair<int, int>> cut_unsaid;
  status_line* status = nullptr;
  std::function<bool()> keyboard_hook;
  std::function<void()> halt_hook;
};

console_state& console() {
  static console_state the_console;
  return the_console;
}

void power_off_at_exit() {
  console_power_off();
  restore_blocking();
}

// A terminal smaller than the screen shows what fits; where no status line
// says so, the exit report will.
void note_size(console_state& c, int cols, int rows) {
  c.cols = cols;
  c.rows = rows;
  if (rows > screen_rows || (cols >= screen_cols && rows >= screen_rows)) return;
  if (!c.cut_unsaid)
    c.cut_unsaid = {cols, rows};
  else
    c.cut_unsaid = {std::min(c.cut_unsaid->first, cols), std::min(c.cut_unsaid->second, rows)};
}

// The terminal's size from the kernel, else from terminfo, else the PC's.
std::pair<int, int> terminal_size(const terminal_caps& caps) {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0)
    return {size.ws_col, size.ws_row};
  if (caps.cols > 0 && caps.rows > 0) return {caps.cols, caps.rows};
  return {screen_cols, screen_rows};
}

std::optional<terminal_renderer> start_renderer(console_state& c) {
  std::string why;
  c.caps = load_terminal(nullptr, STDOUT_FILENO, why);
  if (!c.caps) {
    // Nothing will be drawn over this line, so it stays in view.
    write_all(STDERR_FILENO, "nmeamon: the screen is not drawn: " + why + "\n");
    return std::nullopt;
  }
  auto [cols, rows] = terminal_size(*c.caps);
  note_size(c, cols, rows);
  return terminal_renderer(*c.caps, locale_is_utf8(), cols, rows);
}

terminal_renderer* renderer() {
  console_state& c = console();
  return c.output ? c.output->renderer() : nullptr;
}

bool status_drawn(const console_state& c) {
  return c.status != nullptr && renderer() != nullptr && c.rows > screen_rows;
}

// A wait's bound, shortened to when the status line next changes of itself.
int status_bound(const console_state& c, int timeout_ms) {
  if (!status_drawn(c)) return timeout_ms;
  auto next = c.status->next_update();
  if (!next) return timeout_ms;
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*next - std::chrono::steady_clock::now());
  int wait = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
  return timeout_ms < 0 ? wait : std::min(timeout_ms, wait);
}

}  // namespace

void wake() {
  if (latch() < 0) return;
  std::uint64_t one = 1;
  ssize_t written = ::write(latch(), &one, sizeof one);
  (void)written;  // a full counter is still set
}

void console_boot() {
  console_state& c = console();
  if (c.booted) return;
  c.booted = true;
  screen();
  // A latch of this process's own: one inherited through fork would be
  // shared with the parent. The descriptor's number stays the same.
  int fresh = make_latch();
  if (fresh >= 0 && latch() >= 0) {
    ::dup2(fresh, latch());
    ::close(fresh);
  }

  ::signal(SIGPIPE, SIG_IGN);
  catch_signal(SIGINT, on_stop_signal);
  catch_signal(SIGTERM, on_stop_signal);
  catch_signal(SIGHUP, on_stop_signal);
  catch_signal(SIGWINCH, on_resize_signal);
  catch_signal(SIGCONT, on_continue_signal);

  c.keyboard_is_terminal = is_terminal(STDIN_FILENO);
  bool display_is_terminal = is_terminal(STDOUT_FILENO);
  if (c.keyboard_is_terminal || display_is_terminal) catch_fatal_signals();
  if (c.keyboard_is_terminal) enter_program_mode(STDIN_FILENO);
  if (display_is_terminal &&
      !(c.keyboard_is_terminal && same_terminal(STDIN_FILENO, STDOUT_FILENO)))
    enter_program_mode(STDOUT_FILENO);
  // Neither the screen nor a line of the journal ever waits on its reader.
  write_without_waiting(STDOUT_FILENO);
  write_without_waiting(STDERR_FILENO);
  c.output.emplace(STDOUT_FILENO,
                   display_is_terminal ? start_renderer(c) : std::optional<terminal_renderer>());

  std::atexit(power_off_at_exit);
}

void console_power_off() {
  console_state& c = console();
  if (c.powered_off || !c.booted) return;
  auto now = std::chrono::steady_clock::now();
  if (c.output) {
    c.output->flush(screen(), now, true);
    c.output->finish(now + last_output_wait);
  }
  c.powered_off = true;
  c.status = nullptr;
  if (c.cut_unsaid)
    report_set("terminal", "the terminal was " + std::to_string(c.cut_unsaid->first) + "x" +
                               std::to_string(c.cut_unsaid->second) +
                               ", smaller than the 80x25 screen: what did not fit was not shown");
  restore_modes();
  // The key that ended the program must not land on the shell's prompt.
  if (c.keyboard_is_terminal) ::tcflush(STDIN_FILENO, TCIFLUSH);
}

void console_flush() {
  console_state& c = console();
  if (c.powered_off) return;
  if (resume_requested.exchange(false)) {
    // Back from a stop: the shell had the terminal in its own modes.
    reenter_program_mode();
    if (renderer() != nullptr) renderer()->redraw();
  }
  if (!c.output) return;
  if (redraw_requested.exchange(false) && renderer() != nullptr) {
    auto [cols, rows] = terminal_size(*c.caps);
    note_size(c, cols, rows);
    renderer()->resize(cols, rows);
  }
  auto now = std::chrono::steady_clock::now();
  if (status_drawn(c)) {
    if (auto text = c.status->update(now, c.cols)) renderer()->set_status(*text);
  }
  c.output->flush(screen(), now);
}

bool console_drawing() { return renderer() != nullptr; }

void console_show_status(status_line* status) { console().status = status; }

// Input on the keyboard's descriptor. A terminal that hung up ends the
// program too, instead of waking halt for ever.
static bool key_pending(const pollfd& keyboard) {
  return (keyboard.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool halt_for(int timeout_ms) {
  console_flush();
  if (stop_requested.load()) {
    clear_latch();
    return true;
  }
  pollfd waits[2] = {{latch(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  nfds_t count = console().keyboard_is_terminal ? 2 : 1;
  if (latch() < 0) {
    waits[0].fd = -1;
  }
  int ready = ::poll(waits, count, status_bound(console(), timeout_ms));
  // After a quiet time-out the latch is known clear: no read to find that.
  if (ready < 0 || (ready > 0 && waits[0].revents != 0)) clear_latch();
  if (count == 2) {
    console().passes_since_key_poll = 0;
    if (ready > 0 && key_pending(waits[1])) console().key_seen = true;
  }
  return ready != 0;
}

void set_keyboard_hook(std::function<bool()> key_waiting) {
  console().keyboard_hook = std::move(key_waiting);
}

void set_halt_hook(std::function<void()> halt) { console().halt_hook = std::move(halt); }

}  // namespace platform

// ---- The services ----

void clrscr() { platform::screen().clear(); }
void gotoxy(int col, int row) { platform::screen().move_to(col, row); }
void clreol() { platform::screen().clear_to_eol(); }
void cputs(const char* text) {
  if (text != nullptr) platform::screen().write(text);
}

bool kbhit() {
  platform::console_state& c = platform::console();
  if (c.keyboard_hook) return c.keyboard_hook();
  if (platform::stop_requested.load()) return true;
  if (!c.keyboard_is_terminal) return false;
  if (c.key_seen) return true;
  if (++c.passes_since_key_poll < platform::passes_between_key_polls) return false;
  c.passes_since_key_poll = 0;
  pollfd key{STDIN_FILENO, POLLIN, 0};
  c.key_seen = ::poll(&key, 1, 0) > 0 && platform::key_pending(key);
  return c.key_seen;
}

void halt() {
  platform::console_state& c = platform::console();
  if (c.halt_hook) {
    c.halt_hook();
    return;
  }
  platform::halt_for(platform::halt_bound_ms);
}

// The text follows the whole screen as it stands; on a terminal that takes
// nothing both wait, in that order, for the way out.
void stdout_puts(const char* text) {
  if (text == nullptr) return;
  platform::console_state& c = platform::console();
  std::string out;
  platform::append_text_mode(out, text);
  if (!c.output || c.powered_off) {
    platform::write_all(STDOUT_FILENO, out);
    return;
  }
  platform::console_flush();
  c.output->flush(platform::screen(), std::chrono::steady_clock::now(), true);
  c.output->put_text(out);
}
