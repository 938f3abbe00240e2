// A new pseudo-terminal for a test that plays the far end of a serial port:
// the test holds the master side, the program under test opens the slave by
// its name.
#pragma once

#include <string>

namespace support {

struct pty_master {
  int fd = -1;  // non-blocking, closed on exec; the caller closes it
  std::string slave_name;
};

// Throws std::runtime_error, with the call that failed, when no
// pseudo-terminal can be made.
pty_master open_pty_master();

// A pty that stands in for a serial line fed from the master side: the
// terminal side is opened too, raw (no echo, no line discipline: a reader
// that sets nothing, like cat, gets the bytes as sent), and kept open by the
// caller, so the pty lives between readers. Throws as open_pty_master does.
struct raw_pty {
  pty_master master;
  int slave = -1;  // closed on exec; the caller closes it
};
raw_pty open_raw_pty();

}  // namespace support
