// The standard descriptors as a launcher may leave them: closed ones are
// the null device before anything else is opened, and standard output and
// error are written without ever waiting, while what the shell shares is
// left as it was.
#include "platform/host/posix_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/support/child_process.h"

namespace {

using support::child_link;
using support::child_process;
using support::child_setup;
using wiring = child_setup::wiring;

// Tests how the process's standard descriptors are prepared, each case in a child process because
// it closes or replaces descriptors the test runner needs itself. The child's function returns an
// empty string when all went well, or words saying what went wrong, and the parent compares what
// join() gives. The helpers look at a descriptor from outside: which device it is, and whether its
// description is non-blocking.
bool is_null_device(int fd) {
  struct stat of_fd {};
  struct stat null {};
  // The device number decides, not a path, so a descriptor opened in any way is recognised.
  return ::fstat(fd, &of_fd) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(of_fd.st_mode) &&
         of_fd.st_rdev == null.st_rdev;
}

// O_NONBLOCK belongs to the open file description, not to the descriptor, so every duplicate sees
// it. The tests use this to tell a descriptor opened again from one whose mode was merely changed.
bool non_blocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

TEST(StandardDescriptors, ClosedOnesAreTheNullDeviceAndTheNextOpenIsAboveThem) {
  struct closed_case {
    std::vector<int> closed;
    const char* legend;
  };
  const closed_case cases[] = {
      {{0, 1, 2}, "all three"},
      {{1}, "standard output only: the next open would have been 1"},
      {{0, 2}, "input and error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    child_process child({}, [&](child_link&) -> std::string {
      for (int fd : c.closed) ::close(fd);
      if (!platform::open_standard_descriptors()) return "the null device was not opened";
      for (int fd : c.closed)
        if (!is_null_device(fd)) return "descriptor " + std::to_string(fd) + " is not /dev/null";
      // open() takes the lowest free number, so a result of 3 or more shows that 0, 1 and 2 are
      // all in use. A failed open, -1, is caught by the same comparison.
      int next = ::open("/dev/null", O_RDONLY);
      if (next <= STDERR_FILENO) return "the next open took " + std::to_string(next);
      return "";
    });
    EXPECT_EQ(child.join(), "");
  }
}

TEST(StandardDescriptors, OutputNeverWaitsAndTheSharedDescriptionStaysBlocking) {
  struct output_case {
    wiring out;
    bool socket;
    const char* legend;
  };
  // A pipe or terminal can be opened anew and so get a description of its own. A socket cannot be
  // opened by a path, so its shared description has to change until it is restored.
  const output_case cases[] = {
      {wiring::pipe, false, "a pipe: opened again under the same number"},
      {wiring::pty, false, "a terminal: opened again under the same number"},
      {wiring::null, true, "a socket: set non-blocking itself until restored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    child_setup setup;
    setup.out = c.out;
    child_process child(setup, [&](child_link&) -> std::string {
      int ends[2];
      if (c.socket) {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return "socketpair";
        ::dup2(ends[0], STDOUT_FILENO);
      }
      // What the shell would hold: the same description as standard output.
      int shared = ::dup(STDOUT_FILENO);
      platform::write_without_waiting(STDOUT_FILENO);
      if (!non_blocking(STDOUT_FILENO)) return "standard output still blocks";
      if (c.socket) {
        // The flag must show through the duplicate here: both numbers still refer to one
        // description.
        if (!non_blocking(shared)) return "the socket was opened again";
        platform::restore_blocking();
        if (non_blocking(STDOUT_FILENO)) return "the blocking mode was not put back";
      } else if (non_blocking(shared)) {
        return "the shared description was changed";
      }
      // A descriptor opened again must also be open for writing; the mode checks alone would not
      // show that.
      if (::write(STDOUT_FILENO, "out", 3) != 3) return "standard output does not write";
      return "";
    });
    EXPECT_EQ(child.join(), "");
    if (c.out == wiring::pipe) {
      EXPECT_EQ(child.out, "out");
    }
  }
}

}  // namespace
