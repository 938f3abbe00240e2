// The program's mode on the user's terminals, and the modes found there at
// boot, to be given back on every way out.
#pragma once

namespace platform {

// Puts the terminal on fd in the program's mode (keys one at a time,
// unechoed; output bytes unchanged) and keeps the mode it found. At most
// two terminals: the keyboard, and the display when it is another one.
void enter_program_mode(int fd);
// After a stop: the shell had the terminals in its own modes.
void reenter_program_mode();
// Gives each terminal the mode it was found in. Async-signal-safe.
void restore_modes();

// Whether two descriptors are the same terminal device.
bool same_terminal(int a, int b);

}  // namespace platform
