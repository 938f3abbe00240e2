// The terminal goes away (SIGHUP) while the binary is logging a full-rate
// line: it ends through its clean-up, gives the port back as it found it,
// and leaves a log of whole records. A record is due only 31 seconds in, so
// this takes about half a minute.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>

#include "tests/e2e/checks.h"
#include "tests/e2e/fake_port.h"
#include "tests/e2e/mixed_stream.h"
#include "tests/e2e/pane.h"
#include "tests/support/recordings.h"

namespace {

using namespace std::chrono_literals;
using e2e::screen_rows;

TEST(Hangup, EndsCleanlyWithThePortRestoredAndTheLogWhole) {
  const std::string capture = support::recording("sarima-v-2006-01-14.nmea");
  e2e::fake_port port;
  const std::string port_before = e2e::command_output({"stty", "-a", "-F", port.slave_name()});
  e2e::pane shell(e2e::launch{port.slave_name()});
  // A new pty is cooked at 38400 baud; the binary sets it to 4800 raw.
  ASSERT_TRUE(e2e::eventually([&] { return port.at_line_format(); }, 10s));

  // The capture, over and over, at the line rate.
  std::string fed;
  std::size_t at = 0;
  e2e::paced_feed feed(port, [&](std::size_t n) {
    std::string bytes;
    while (bytes.size() < n) {
      const std::size_t part = std::min(n - bytes.size(), capture.size() - at);
      bytes.append(capture, at, part);
      at = (at + part) % capture.size();
    }
    fed += bytes;
    return bytes;
  });

  // The hangup comes as soon as the first record is there: while sentences
  // keep coming and the next record is being gathered.
  ASSERT_TRUE(e2e::eventually([&] { return !shell.log().empty(); }, 45s))
      << "no record after 45 seconds";
  ASSERT_EQ(kill(shell.program_pid(), SIGHUP), 0);
  ASSERT_EQ(shell.wait_exit(10s), 0);
  feed.stop();
  EXPECT_EQ(feed.error(), "");

  EXPECT_EQ(e2e::command_output({"stty", "-a", "-F", port.slave_name()}), port_before);
  EXPECT_EQ(shell.terminal_after(), shell.terminal_before());
  const e2e::parsed_log log = e2e::parse_log(shell.log());
  EXPECT_EQ(log.problems, e2e::faults{});
  ASSERT_GE(log.records.size(), 1u);
  EXPECT_EQ(e2e::bodies_not_from(log, fed), e2e::faults{});
  // Sarima V sends 25 addresses every 30 seconds: the record is a full table.
  EXPECT_EQ(log.records[0].bodies.size(), 20u);

  const screen_rows last = shell.capture();
  bool message = false;
  for (const std::string& row : last) message = message || row == "Program Terminated.";
  EXPECT_TRUE(message) << testing::PrintToString(last);
  EXPECT_EQ(shell.error_output(), "");
}

}  // namespace
