// The console on Linux: its boot and power-off, the renderer's life cycle on
// the user's terminal, the screen services and standard output.
#include "platform/console/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "platform/api/services.h"
#include "platform/console/console_output.h"
#include "platform/console/cp437.h"
#include "platform/console/fatal_signals.h"
#include "platform/console/keyboard.h"
#include "platform/console/renderer.h"
#include "platform/console/screen.h"
#include "platform/console/signal_flags.h"
#include "platform/console/terminal_modes.h"
#include "platform/console/wake_latch.h"
#include "platform/host/clock.h"
#include "platform/host/posix_io.h"
#include "platform/host/report.h"

namespace platform {

namespace {

// On the way out, the last screen and the termination message wait this
// long at most for a terminal that takes nothing; then the program ends.
constexpr std::chrono::milliseconds last_output_wait{400};

struct console_state {
  bool booted = false;
  bool powered_off = false;
  std::optional<terminal_caps> caps;
  std::optional<console_output> output;
  // The terminal's size as last learnt, and the smallest one smaller than
  // the screen that had no status line to say so, for the exit report.
  int cols = screen_cols;
  int rows = screen_rows;
  std::optional<std::pair<int, int>> cut_unsaid;
  status_row* status = nullptr;
  panel_rows* panel = nullptr;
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
// says so, the exit report will. One row short loses nothing: the PC never
// writes row 25, nor does its cursor go there (no row it writes reaches
// column 80), so an 80x24 terminal, most terminals' default, shows all of
// it, and the termination message begins below the last row written as in
// any other.
void note_size(console_state& c, int cols, int rows) {
  c.cols = cols;
  c.rows = rows;
  if (rows > screen_rows || (cols >= screen_cols && rows >= screen_rows - 1)) return;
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
  result<terminal_caps> loaded = load_terminal(nullptr, STDOUT_FILENO);
  if (!loaded) {
    // Nothing will be drawn over this line, so it stays in view.
    write_all(STDERR_FILENO, "nmeamon: the screen is not drawn: " + loaded.error() + "\n");
    return std::nullopt;
  }
  c.caps = std::move(loaded.value());
  auto [cols, rows] = terminal_size(*c.caps);
  note_size(c, cols, rows);
  return terminal_renderer(*c.caps, locale_is_utf8(), cols, rows);
}

terminal_renderer* renderer() {
  console_state& c = console();
  return c.output ? c.output->renderer() : nullptr;
}

// The rows below the PC's screen are the platform's, drawn while the
// program runs: they go before anything else follows the screen on the
// terminal, so that the termination message, the exit report and the
// shell's prompt find them empty.
void leave_rows_below(console_state& c) {
  c.status = nullptr;
  c.panel = nullptr;
  if (renderer() != nullptr) renderer()->clear_below_screen();
}

bool status_drawn(const console_state& c) {
  return c.status != nullptr && renderer() != nullptr && c.rows > screen_rows;
}

// The panel's rows drawn: those under the status line, as many as the
// renderer keeps.
int panel_height(const console_state& c) {
  if (renderer() == nullptr) return 0;
  return std::clamp(c.rows - screen_rows - 1, 0, terminal_renderer::panel_rows_max);
}

}  // namespace

void console_boot() {
  console_state& c = console();
  if (c.booted) return;
  c.booted = true;
  screen();
  renew_wake_latch();
  catch_console_signals();

  bool keyboard_is_terminal = keyboard_boot();
  bool display_is_terminal = is_terminal(STDOUT_FILENO);
  if (keyboard_is_terminal || display_is_terminal) catch_fatal_signals();
  if (keyboard_is_terminal) enter_program_mode(STDIN_FILENO);
  keyboard_ready();
  if (display_is_terminal && !(keyboard_is_terminal && same_terminal(STDIN_FILENO, STDOUT_FILENO)))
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
  leave_rows_below(c);
  if (c.output) {
    c.output->flush(screen(), now, true);
    c.output->finish(now + last_output_wait);
  }
  c.powered_off = true;
  if (c.cut_unsaid)
    report_set("terminal", "the terminal was " + std::to_string(c.cut_unsaid->first) + "x" +
                               std::to_string(c.cut_unsaid->second) +
                               ", smaller than the 80x25 screen: what did not fit was not shown");
  restore_modes();
  // The key that ended the program must not land on the shell's prompt.
  discard_waiting_keys();
}

void console_flush() {
  console_state& c = console();
  if (c.powered_off) return;
  if (take_resume_request()) {
    // Back from a stop: the shell had the terminal in its own modes.
    reenter_program_mode();
    if (renderer() != nullptr) renderer()->redraw();
  }
  if (!c.output) return;
  if (take_redraw_request() && renderer() != nullptr) {
    auto [cols, rows] = terminal_size(*c.caps);
    note_size(c, cols, rows);
    renderer()->resize(cols, rows);
  }
  auto now = std::chrono::steady_clock::now();
  if (status_drawn(c)) {
    if (auto text = c.status->update(now, c.cols)) renderer()->set_status(*text);
  }
  if (c.panel != nullptr) {
    const int height = panel_height(c);
    if (auto rows = c.panel->update(now, c.cols, height); rows && height > 0)
      renderer()->set_panel(*rows);
    if (height > 0 && c.panel->bell_due(now)) renderer()->ring();
  }
  c.output->flush(screen(), now);
}

void console_show_status(status_row* status) { console().status = status; }

void console_show_panel(panel_rows* panel) { console().panel = panel; }

std::optional<std::chrono::milliseconds> console_wait_bound(
    std::optional<std::chrono::milliseconds> bound) {
  const console_state& c = console();
  std::optional<steady_time> next;
  if (status_drawn(c)) next = c.status->next_update();
  if (c.panel != nullptr) next = sooner(next, c.panel->next_update());
  if (!next) return bound;
  const auto wait = milliseconds_until(*next, std::chrono::steady_clock::now());
  return bound ? std::min(*bound, wait) : wait;
}

}  // namespace platform

// ---- The services ----

void clrscr() { platform::screen().clear(); }
void gotoxy(int col, int row) { platform::screen().move_to(col, row); }
void clreol() { platform::screen().clear_to_eol(); }
void cputs(const char* text) {
  if (text != nullptr) platform::screen().write(text);
}

// The text follows the whole screen as it stands, with nothing below it;
// on a terminal that takes nothing both wait, in that order, for the way
// out.
void stdout_puts(const char* text) {
  if (text == nullptr) return;
  platform::console_state& c = platform::console();
  std::string out;
  platform::append_text_mode(out, text);
  if (!c.output || c.powered_off) {
    platform::write_all(STDOUT_FILENO, out);
    return;
  }
  platform::leave_rows_below(c);
  platform::console_flush();
  c.output->flush(platform::screen(), std::chrono::steady_clock::now(), true);
  c.output->put_text(out);
}
