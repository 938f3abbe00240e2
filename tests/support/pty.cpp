/*
 * Opens the master side of a pseudo-terminal and finds its slave's name; the raw variant also
 * opens the slave briefly to change its settings. Both collect the name of the first call that
 * failed, release what they opened and only then throw.
 */
#include "tests/support/pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace support {

pty_master open_pty_master() {
  pty_master pty;
  pty.fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // The chain stops at the first failure, so errno still belongs to the call named here.
  const char* failed = pty.fd < 0                ? "posix_openpt"
                       : ::grantpt(pty.fd) != 0  ? "grantpt"
                       : ::unlockpt(pty.fd) != 0 ? "unlockpt"
                                                 : nullptr;
  char name[128];
  if (failed == nullptr && ::ptsname_r(pty.fd, name, sizeof name) != 0) failed = "ptsname_r";
  if (failed != nullptr) {
    // Saved before close, which may overwrite errno.
    const int error = errno;
    if (pty.fd >= 0) ::close(pty.fd);
    throw std::runtime_error(std::string(failed) + ": " + std::strerror(error));
  }
  pty.slave_name = name;
  return pty;
}

pty_master open_raw_pty() {
  pty_master pty = open_pty_master();
  // O_NOCTTY stops the slave from becoming the test's controlling terminal.
  const int slave = ::open(pty.slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw{};
  const char* failed = slave < 0 ? "open" : ::tcgetattr(slave, &raw) != 0 ? "tcgetattr" : nullptr;
  if (failed == nullptr) {
    ::cfmakeraw(&raw);
    // With one byte as the minimum and no timer, a blocking read waits for the first byte and then
    // returns what is there.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(slave, TCSANOW, &raw) != 0) failed = "tcsetattr";
  }
  const int error = errno;
  if (slave >= 0) ::close(slave);
  if (failed != nullptr) {
    ::close(pty.fd);
    throw std::runtime_error(std::string(failed) + " " + pty.slave_name + ": " +
                             std::strerror(error));
  }
  return pty;
}

}  // namespace support
