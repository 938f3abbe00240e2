/*
 * Drops root for good in the calling process, or in a forked child whose result comes back through
 * a pipe.
 */
#include "tests/support/nobody.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace support {

std::string become_nobody() {
  if (::geteuid() != 0) return "";
  // The order matters: once the user id is given up, the process may no longer change its groups.
  if (::setgroups(0, nullptr) != 0 || ::setgid(nobody_id) != 0 || ::setuid(nobody_id) != 0)
    return std::string("cannot drop privileges: ") + std::strerror(errno);
  return "";
}

std::string as_nobody(const std::function<std::string()>& body) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    if (!become_nobody().empty()) _exit(2);
    const std::string e = body();
    // _exit keeps the child from flushing stdio buffers and running exit handlers inherited from
    // the test.
    _exit(::write(out[1], e.data(), e.size()) == static_cast<ssize_t>(e.size()) ? 0 : 3);
  }
  ::close(out[1]);
  std::string e;
  char bytes[512];
  ssize_t got;
  // Read to the end before waiting, since a child with more text than the pipe holds would block.
  // The end comes only once this process has closed its own write end.
  while ((got = ::read(out[0], bytes, sizeof bytes)) > 0)
    e.append(bytes, static_cast<std::size_t>(got));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child that became nobody failed";
  return e;
}

}  // namespace support
