// Peers that stop reading, through the binary: a terminal whose other side
// never reads (an ssh session on a bad link, a console held by flow
// control), and an nmea.log that is a FIFO whose reader has stopped. The
// monitor must go on logging and drawing, and a signal or a key must end it.
// Records are due every 31 seconds, so these take minutes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/checks.h"
#include "tests/e2e/pane.h"
#include "tests/support/file_text.h"
#include "tests/support/line_helpers.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/spawned.h"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// Writes to fd until it takes no more; the bytes it took.
std::size_t fill(int fd) {
  const std::string page(4096, 'x');
  std::size_t put = 0;
  ssize_t n;
  while ((n = ::write(fd, page.data(), page.size())) > 0) put += static_cast<std::size_t>(n);
  return put;
}

// A terminal whose other side is never read, full before the binary starts:
// it takes not one byte of the screen. The built-in instrument sends about
// once a second.
TEST(StalledPeer, ATerminalNobodyReadsHoldsNeitherTheLogNorTheEnd) {
  int ends[2] = {-1, -1};
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 25;
  ASSERT_EQ(::openpty(&ends[0], &ends[1], nullptr, nullptr, &size), 0);
  const line::unique_fd master(ends[0]);
  const line::unique_fd terminal(ends[1]);
  const line::unique_fd filler(::open(::ttyname(terminal.get()), O_WRONLY | O_NONBLOCK | O_NOCTTY));
  ASSERT_TRUE(filler);
  ASSERT_GT(fill(filler.get()), 0u);
  termios before{};
  ASSERT_EQ(::tcgetattr(terminal.get(), &before), 0);

  support::scratch_folder scratch;
  const std::filesystem::path folder = scratch.path;
  {
    support::spawned binary(
        {NMEAMON_BINARY, "sim", {terminal.get(), terminal.get(), terminal.get()}, folder});
    // Two minutes: the time each record appears, seen every 100 ms.
    std::vector<clock_type::time_point> records_seen;
    const auto start = clock_type::now();
    while (clock_type::now() - start < 120s && binary.running()) {
      std::this_thread::sleep_for(100ms);
      const e2e::parsed_log log = e2e::parse_log(support::file_text(folder / "nmea.log"));
      while (records_seen.size() < log.records.size()) records_seen.push_back(clock_type::now());
    }
    ASSERT_TRUE(binary.running()) << "the binary ended by itself";
    EXPECT_EQ(fill(filler.get()), 0u) << "the terminal took bytes: it was not stalled";

    // A record about every 31 seconds from the start: at least three in two
    // minutes, none late by more than a few seconds.
    EXPECT_GE(records_seen.size(), 3u);
    auto previous = start;
    for (const auto& seen : records_seen) {
      EXPECT_LT(seen - previous, 36s) << "a record came late";
      previous = seen;
    }
    EXPECT_LT(clock_type::now() - previous, 36s) << "the records stopped";
    const e2e::parsed_log log = e2e::parse_log(support::file_text(folder / "nmea.log"));
    EXPECT_EQ(log.problems, e2e::faults{});
    for (const auto& record : log.records) EXPECT_GE(record.bodies.size(), 5u) << record.date;

    const auto signalled = clock_type::now();
    ASSERT_EQ(::kill(binary.pid(), SIGTERM), 0);
    EXPECT_EQ(binary.wait_exit(10s), 0);
    // It waits a little for the terminal, then ends anyway: well within a
    // second, with room for a loaded machine.
    EXPECT_LT(clock_type::now() - signalled, 3s);
  }
  termios after{};
  ASSERT_EQ(::tcgetattr(terminal.get(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag) << "the terminal's modes were not restored";
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
}

// An nmea.log that is a FIFO whose reader has stopped reading, its pipe
// full: the record due is not written and is reported so, the screen goes
// on, and a key ends the program.
TEST(StalledPeer, ALogFifoWhoseReaderStoppedIsARecordNotWritten) {
  e2e::pane shell(e2e::launch{"sim", true});
  const std::string log = (shell.folder() / "nmea.log").string();
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  line::unique_fd reader(::open(log.c_str(), O_RDONLY | O_NONBLOCK));
  ASSERT_TRUE(reader);
  {
    line::unique_fd writer(::open(log.c_str(), O_WRONLY | O_NONBLOCK));
    ASSERT_GT(fill(writer.get()), 0u);
  }
  shell.go();

  const std::string not_written = "nmea.log: record not written: its reader takes nothing\n";
  ASSERT_TRUE(e2e::eventually([&] { return shell.error_output() == not_written; }, 45s))
      << "said: " << shell.error_output();
  // The instrument's time of day changes every second: the screen goes on.
  const e2e::screen_rows at_failure = shell.capture();
  e2e::screen_rows later;
  EXPECT_TRUE(
      shell.wait_for([&](const e2e::screen_rows& s) { return s != at_failure; }, 5s, &later))
      << testing::PrintToString(later);

  shell.type("q");
  ASSERT_EQ(shell.wait_exit(10s), 0);
  EXPECT_EQ(shell.error_output(),
            not_written + "nmea.log: 1 record not written: its reader takes nothing\n");
  EXPECT_EQ(shell.terminal_after(), shell.terminal_before());
  // Nothing of the record reached the reader: only what filled the pipe.
  std::string in_pipe;
  char bytes[4096];
  ssize_t got;
  while ((got = ::read(reader.get(), bytes, sizeof bytes)) > 0)
    in_pipe.append(bytes, static_cast<std::size_t>(got));
  EXPECT_EQ(in_pipe.find_first_not_of('x'), std::string::npos);
}

}  // namespace
