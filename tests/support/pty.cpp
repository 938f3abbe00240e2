#include "tests/support/pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace support {

pty_master open_pty_master() {
  pty_master pty;
  pty.fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  const char* failed = pty.fd < 0                ? "posix_openpt"
                       : ::grantpt(pty.fd) != 0  ? "grantpt"
                       : ::unlockpt(pty.fd) != 0 ? "unlockpt"
                                                 : nullptr;
  char name[128];
  if (failed == nullptr && ::ptsname_r(pty.fd, name, sizeof name) != 0) failed = "ptsname_r";
  if (failed != nullptr) {
    const int error = errno;
    if (pty.fd >= 0) ::close(pty.fd);
    throw std::runtime_error(std::string(failed) + ": " + std::strerror(error));
  }
  pty.slave_name = name;
  return pty;
}

}  // namespace support
