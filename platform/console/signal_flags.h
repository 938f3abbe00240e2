// The signals that end the program like a key, redraw the screen or put the
// terminal back after a stop: each sets a flag and wakes halt.
#pragma once

namespace platform {

// SIGINT, SIGTERM and SIGHUP ask the program to end; SIGWINCH asks for a
// redraw at the terminal's new size; SIGCONT for the program's terminal mode
// again and a redraw; SIGPIPE is ignored. Each handler sets its flag, then
// the wake-up.
void catch_console_signals();

// True once a signal asked the program to end; it stays true.
bool stop_requested();
// The program's own end, as a signal asks for it (a replay that is over).
void request_stop();
// Whether a resize, or a return from a stop, came since the last call.
bool take_redraw_request();
bool take_resume_request();

}  // namespace platform
