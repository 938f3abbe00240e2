// The keyboard: a key is waiting when the keyboard terminal has input or a
// signal asked the program to end. Whoever waits for a key (halt) waits on
// the terminal given here, or is woken by whoever watches it.
#pragma once

#include <poll.h>

#include <optional>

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

// kbhit of services.h: a flag while the keyboard is watched, else one look
// at the terminal.
bool key_waiting();

// The keyboard terminal's descriptor; -1 when there is none.
int keyboard_fd();
// A key came on keyboard_fd(), as whoever watches it saw: it is waiting from
// now on, and halt wakes. Any thread.
void key_arrived();
// Whether another thread watches keyboard_fd() and calls key_arrived() (the
// PC's delivery, as a keyboard controller does): then kbhit makes no system
// call and a wait need not look at the terminal. Main thread only.
void set_keyboard_watched(bool watched);

// For a wait that ends on a key: the terminal to poll for input, while
// nobody watches it; none otherwise.
std::optional<pollfd> keyboard_poll();
// After that wait: the key is waiting if the terminal had input or hung up
// (a terminal that hung up ends the program too, instead of waking the wait
// for ever).
void keyboard_polled(const pollfd& keys);

}  // namespace platform
