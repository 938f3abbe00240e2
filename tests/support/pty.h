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

}  // namespace support
