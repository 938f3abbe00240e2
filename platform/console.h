// Power-on and power-off of the console: the signals, the user's terminal and
// its renderer, and the one latched wake-up that halt waits on.
#pragma once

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

// Sets the latched wake-up: the next halt, or the one in progress, returns at
// once. Thread-safe and async-signal-safe.
void wake();

// Brings the terminal up to date with the screen; nothing when headless.
// Main thread only.
void console_flush();

// What halt does, with a bound of its own: flushes, then waits until the
// wake-up is set, a key is waiting or a signal arrived (true), or until
// timeout_ms have passed (false; a negative bound waits for ever). The
// wake-up is clear afterwards.
bool halt_for(int timeout_ms);

// True while the screen is drawn on a terminal.
bool console_drawing();

class status_line;
// The status line to draw on row 26 of a terminal taller than 25 rows; null
// for none. It must live until it is taken back. Main thread only.
void console_show_status(status_line* status);

}  // namespace platform
