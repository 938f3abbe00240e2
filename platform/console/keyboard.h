// The keyboard and halt: a key is waiting when the keyboard terminal has
// input or a signal asked the program to end; halt waits for that, for the
// wake-up or for an interrupt served.
#pragma once

#include <poll.h>

#include <functional>

namespace platform {

// Takes standard input as the keyboard when it is a terminal (true);
// otherwise no key is ever waiting. Called by console_boot.
bool keyboard_boot();
// Notes a key typed ahead, once the terminal is in the program's mode (a
// canonical terminal holds back a key without a line end): it is waiting
// from the first loop test on. Called by console_boot.
void keyboard_ready();
// Discards the keys still waiting (the key that ended the program), so that
// none lands on the shell's prompt.
void discard_waiting_keys();

// kbhit and halt of services.h.
bool key_waiting();
void halt_until_woken();

// What halt does, with a bound of its own: flushes, then waits until the
// wake-up is set, a key is waiting, a signal arrived or an interrupt was
// served (true), or until timeout_ms have passed (false; a negative bound
// waits for ever), or less when the status line changes of itself sooner (a
// countdown). The wake-up is clear afterwards, unless an interrupt ended the
// wait.
bool halt_for(int timeout_ms);

// ---- The emulated PC's part in them (wired by the boot) ----

// The keyboard terminal's descriptor; -1 when there is none.
int keyboard_fd();
// A key came on keyboard_fd(), as whoever watches it saw: it is waiting from
// now on, and halt wakes. Any thread.
void key_arrived();

// How halt waits while the PC delivers its interrupts on the halted CPU:
// like ::poll on `waits` for at most timeout_ms (negative: no bound), with
// the interrupts served on the calling thread meanwhile.
struct halted_wait_result {
  int ready = 0;             // as poll's result
  bool interrupted = false;  // interrupts were served
};
using halted_wait = std::function<halted_wait_result(pollfd* waits, nfds_t count, int timeout_ms)>;
// Sets the PC's wait (empty: halt polls by itself). With watches_keyboard,
// the PC watches keyboard_fd() all the while and calls key_arrived(), so
// that kbhit needs no look at the terminal: it is a flag. Main thread only.
void set_pc_halt(halted_wait wait, bool watches_keyboard);

}  // namespace platform
