// A way out the program does not plan for (a fault, an abort) still gives
// the terminal back.
#pragma once

namespace platform {

// From now on a fatal signal restores the terminal modes and the blocking
// mode of standard output and error, then takes its usual course.
void catch_fatal_signals();

}  // namespace platform
