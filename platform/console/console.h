// Power-on and power-off of the console: the user's terminal and its
// renderer. The latched wake-up is in wake_latch.h, the signals in
// signal_flags.h and fatal_signals.h, the terminal modes in
// terminal_modes.h, the keyboard in keyboard.h.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/clock.h"

namespace platform {

// Sets up the console, once, before the monitor runs:
//  - SIGINT, SIGTERM and SIGHUP make a key waiting and wake halt; SIGWINCH
//    makes the next flush redraw the whole screen and wakes halt; SIGCONT
//    puts the terminal back into the program's mode and redraws; SIGPIPE is
//    ignored.
//  - When standard input is a terminal it is the keyboard: non-canonical, no
//    echo, set with TCSANOW so that a key typed ahead stays waiting.
//  - When standard output is a terminal, the screen is drawn on it through
//    terminfo (TERM); otherwise the program runs headless and the screen is
//    kept but not drawn.
//  - Standard output and error are written without waiting (see
//    write_without_waiting): a terminal that takes nothing is brought up to
//    date once it takes bytes again.
// Terminal modes are restored by console_power_off, and also at exit and on
// a fatal signal should the program leave another way.
void console_boot();

// Draws what is left to draw and leaves the cursor visible, waiting for the
// terminal at most 400 ms (what it has not taken then is dropped), restores
// the terminal modes and discards input still waiting (the key that ended
// the program). Safe to call more than once, and without console_boot.
void console_power_off();

// Brings the terminal up to date with the screen; nothing when headless.
// Main thread only.
void console_flush();

// A row below the PC's screen whose text changes of itself (the status
// line): each flush asks it for its text, and each wait how long it may
// last before the text changes.
class status_row {
 public:
  // The row's text when it is to be drawn now, at most cols wide; none while
  // it stays as drawn.
  virtual std::optional<std::string> update(steady_time now, int cols) = 0;
  // When update() should run again of itself; none while nothing can change
  // but by an event that wakes the program anyway.
  virtual std::optional<steady_time> next_update() const = 0;

 protected:
  ~status_row() = default;
};

// While the line brings bytes it wakes the program many times a second: a
// row below the screen then waits for those wake-ups, each flush drawing
// what has come due, rather than asking for a wake-up of its own, until the
// line counts as quiet (`line_quiet_after` without a byte) at `quiet_at`.
inline constexpr std::chrono::seconds line_quiet_after{1};
inline std::optional<steady_time> after_line_quiet(std::optional<steady_time> next,
                                                   std::optional<steady_time> quiet_at) {
  if (next && quiet_at && *next < *quiet_at) return quiet_at;
  return next;
}

// The row to draw on row 26 of a terminal taller than 25 rows; null for
// none. It must live until it is taken back. Main thread only.
void console_show_status(status_row* status);

// The rows under the status line (the instrument panel), from row 27 down.
// Each flush brings them up to date whether they are drawn or not (headless,
// or in a terminal of 26 rows or fewer), since what they follow goes to
// the journal too; each wait asks how long it may last.
class panel_rows {
 public:
  // Brings the rows up to `now`; `height` rows of at most `cols` columns
  // are drawn (0: none). The rows when they are to be drawn now; none while
  // they stay as drawn.
  virtual std::optional<std::vector<std::string>> update(steady_time now, int cols, int height) = 0;
  // Whether the terminal's bell is to ring now (asked while rows are drawn).
  virtual bool bell_due(steady_time now) = 0;
  // When update() should run again of itself, for the rows as last
  // updated, drawn or not; none while nothing changes by time alone.
  virtual std::optional<steady_time> next_update() const = 0;

 protected:
  ~panel_rows() = default;
};

// The panel under the status line; null for none. It must live until it is
// taken back. Main thread only.
void console_show_panel(panel_rows* panel);

// A wait's bound (none: no bound), shortened to when the status row or the
// panel next changes of itself, in whole milliseconds rounded up; as it is
// while neither is due. Main thread only.
std::optional<std::chrono::milliseconds> console_wait_bound(
    std::optional<std::chrono::milliseconds> bound);

}  // namespace platform
