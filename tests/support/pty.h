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

// A pty that stands in for a serial line fed from the master side, its
// terminal side set raw (no echo, no line discipline: a reader that sets
// nothing, like cat, gets the bytes as sent). The terminal side is closed
// again, since a port another process holds open is refused; the settings
// stay while the master is open, and so do the bytes written before a reader
// opens it or between two readers. Throws as open_pty_master does.
pty_master open_raw_pty();

}  // namespace support
