// Started with standard input, output and error closed, as some launchers
// leave them: COM1's device or socket must not take one of their numbers,
// so its other side receives nothing, neither the screen nor the
// termination message, while the binary runs and as it ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <array>
#include <string>

#include "tests/e2e/pane.h"
#include "tests/support/line_helpers.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/spawned.h"

namespace {

using namespace std::chrono_literals;

// What reaches a descriptor within the time, until its end.
std::string received_within(int fd, std::chrono::milliseconds time) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!support::readable(fd, 50)) continue;
    char bytes[4096];
    ssize_t got = ::read(fd, bytes, sizeof bytes);
    if (got <= 0) break;
    out.append(bytes, static_cast<std::size_t>(got));
  }
  return out;
}

// Which of the three are closed; the others are the null device.
struct closed_case {
  bool closed[3];
  const char* legend;
};
const closed_case closed_cases[] = {
    {{true, true, true}, "<&- >&- 2>&-"},
    {{false, true, false}, ">&-: COM1 would be the first descriptor opened"},
};

std::array<int, 3> standard_for(const closed_case& c, int null_fd) {
  std::array<int, 3> standard{};
  for (int fd = 0; fd < 3; ++fd) standard[fd] = c.closed[fd] ? -1 : null_fd;
  return standard;
}

TEST(ClosedStandardDescriptors, ASerialPortReceivesNothing) {
  line::unique_fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  for (const auto& c : closed_cases) {
    SCOPED_TRACE(c.legend);
    support::scratch_folder folder;
    support::pty port;
    support::spawned binary(
        {NMEAMON_BINARY, port.path, standard_for(c, null_fd.get()), folder.path});
    // The port set to 4800 baud: the binary holds it.
    ASSERT_TRUE(e2e::eventually(
        [&] {
          termios mode{};
          return ::tcgetattr(port.master.get(), &mode) == 0 && ::cfgetospeed(&mode) == B4800;
        },
        10s));
    EXPECT_EQ(received_within(port.master.get(), 2s), "");
    ASSERT_EQ(::kill(binary.pid(), SIGTERM), 0);
    EXPECT_EQ(binary.wait_exit(10s), 0);
    EXPECT_EQ(received_within(port.master.get(), 500ms), "") << "not even the termination message";
  }
}

TEST(ClosedStandardDescriptors, ATcpServerReceivesNothing) {
  line::unique_fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  for (const auto& c : closed_cases) {
    SCOPED_TRACE(c.legend);
    support::scratch_folder folder;
    std::uint16_t port = 0;
    line::unique_fd listener = support::listen_on_loopback(0, port);
    ASSERT_NE(port, 0);
    support::spawned binary({NMEAMON_BINARY, "tcp:127.0.0.1:" + std::to_string(port),
                             standard_for(c, null_fd.get()), folder.path});
    ASSERT_TRUE(support::readable(listener.get(), 10'000)) << "the binary never connected";
    line::unique_fd peer(::accept(listener.get(), nullptr, nullptr));
    ASSERT_TRUE(peer);
    EXPECT_EQ(received_within(peer.get(), 2s), "");
    ASSERT_EQ(::kill(binary.pid(), SIGTERM), 0);
    EXPECT_EQ(binary.wait_exit(10s), 0);
    EXPECT_EQ(received_within(peer.get(), 1s), "") << "not even the termination message";
  }
}

}  // namespace
