// The keyboard and halt: a key is waiting when the keyboard terminal has
// input or a signal asked the program to end; halt waits for that, for the
// wake-up or for its bound.
#pragma once

namespace platform {

// Takes standard input as the keyboard when it is a terminal (true);
// otherwise no key is ever waiting. Called by console_boot.
bool keyboard_boot();
// Discards the keys still waiting (the key that ended the program), so that
// none lands on the shell's prompt.
void discard_waiting_keys();

// kbhit and halt of services.h.
bool key_waiting();
void halt_bounded();

// What halt does, with a bound of its own: flushes, then waits until the
// wake-up is set, a key is waiting or a signal arrived (true), or until
// timeout_ms have passed (false; a negative bound waits for ever), or less
// when the status line changes of itself sooner (a countdown). The wake-up
// is clear afterwards.
bool halt_for(int timeout_ms);

}  // namespace platform
