// The binary with nothing to do: COM1 a serial port that sends nothing, the
// screen an 80x25 terminal that is read. Two seconds of its threads before
// the line has sent anything and two after a burst, then a key. The idle
// test asserts what the program did (no timer armed, the key ends it), the
// idle wake-up test how often the host switched its threads out (natively
// only: under an emulator its own threads switch too).
#pragma once

#include <optional>

namespace e2e {

struct quiet_spell {
  long switches = -1;
  int armed = -1;
};

struct quiet_run {
  bool started = false;  // the terminal, COM1 and the burst were set up
  quiet_spell before_burst;
  quiet_spell after_burst;
  std::optional<int> exit_status;  // after the key, within 10 s
};

quiet_run run_the_binary_quiet();

}  // namespace e2e
