// The status line through the built binary in tmux, COM1 wired to a tcp
// server on the loopback that the test plays: at 80x26 row 26 follows the
// link through connect, loss and return while rows 1 to 25 stay the PC's;
// at 80x25 there is none, and a terminal that was smaller than the screen
// is named in the exit report.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include "tests/e2e/pane.h"
#include "tests/support/line_helpers.h"

namespace {

using namespace std::chrono_literals;
using e2e::launch;
using e2e::pane;
using e2e::screen_rows;

// A tcp server on the loopback that takes one connection at a time.
class loopback_server {
 public:
  loopback_server() { listen(); }

  std::string wiring() const { return "tcp:127.0.0.1:" + std::to_string(port_); }
  bool listening() const { return port_ != 0 && static_cast<bool>(listener_); }

  // Takes the binary's connection, waiting up to 10 s for it.
  bool accept() {
    if (!support::readable(listener_.get(), 10'000)) return false;
    peer_.reset(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return static_cast<bool>(peer_);
  }
  bool send(const std::string& bytes) {
    return ::send(peer_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // The connection closed and the port refused, as when the hub goes off.
  void go_away() {
    peer_.reset();
    listener_.reset();
  }
  // Back on the same port.
  void listen() {
    std::uint16_t got = 0;
    listener_ = support::listen_on_loopback(port_, got);
    port_ = got;
  }

 private:
  std::uint16_t port_ = 0;
  line::unique_fd listener_;
  line::unique_fd peer_;
};

std::string row(const screen_rows& s, int n) {
  return s.size() >= static_cast<std::size_t>(n) ? s[n - 1] : std::string();
}

bool starts(const std::string& text, const std::string& lead) { return text.rfind(lead, 0) == 0; }

// Whether a status line tells of the link in `state`: the wiring's name
// first, whole or shortened in its middle ("tcp:127...1:40123") where the
// row would not fit, then the state.
bool tells(const std::string& status, const std::string& name, const std::string& state) {
  const std::size_t end = status.find("  ");
  if (end == std::string::npos || !starts(status.substr(end), "  " + state)) return false;
  const std::string shown = status.substr(0, end);
  const std::size_t dots = shown.find("...");
  if (dots == std::string::npos) return shown == name;
  const std::string tail = shown.substr(dots + 3);
  return starts(name, shown.substr(0, dots)) && name.size() > shown.size() &&
         name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(StatusLine, FollowsATcpLinkThroughConnectLossAndReturnBelowThePcScreen) {
  loopback_server hub;
  ASSERT_TRUE(hub.listening());
  const std::string name = hub.wiring();
  pane shell(launch{.com1 = name, .rows = 26});
  ASSERT_TRUE(hub.accept()) << "the binary never connected";
  // Up and quiet: connected as soon as the connection is made, not when
  // data first comes or the attempt's time (10 s) is up.
  screen_rows seen;
  ASSERT_TRUE(shell.wait_for(
      [&](const screen_rows& s) { return tells(row(s, 26), name, "connected  "); }, 3s, &seen))
      << testing::PrintToString(seen);

  hub.send("$PNMAA,07*78\r\n$PNMAB,01*7A\r\n");
  ASSERT_TRUE(shell.wait_for(
      [&](const screen_rows& s) {
        return row(s, 3) == "PNMAB,01*7A" && tells(row(s, 26), name, "connected  ") &&
               row(s, 26).find(" 1 bad checksum ") != std::string::npos;
      },
      5s, &seen))
      << "the second sentence's sum does not match, and it is shown as it came: "
      << testing::PrintToString(seen);
  ASSERT_EQ(seen.size(), 26u);
  screen_rows pc(seen.begin(), seen.begin() + 25);
  screen_rows want(25);
  want[0] = " 1 sentences";
  want[1] = "PNMAA,07*78";
  want[2] = "PNMAB,01*7A";
  EXPECT_EQ(pc, want) << "rows 1 to 25 are the PC's screen, and only that";

  // The hub goes off: lost, and a countdown to the next attempt.
  hub.go_away();
  ASSERT_TRUE(shell.wait_for(
      [&](const screen_rows& s) { return tells(row(s, 26), name, "connection lost, retry in "); },
      5s, &seen))
      << testing::PrintToString(seen);
  EXPECT_EQ(row(seen, 2), "PNMAA,07*78") << "the PC's screen is left as it was";

  // Back: the next attempt connects, and the link shows up again.
  hub.listen();
  ASSERT_TRUE(hub.listening());
  ASSERT_TRUE(hub.accept()) << "the binary never came back";
  hub.send("$PNMAC,02*7F\r\n");
  EXPECT_TRUE(shell.wait_for(
      [&](const screen_rows& s) {
        return row(s, 4) == "PNMAC,02*7F" && tells(row(s, 26), name, "connected  ");
      },
      10s, &seen))
      << testing::PrintToString(seen);

  // Off again at the end: the exit report says since when.
  hub.go_away();
  ASSERT_TRUE(shell.wait_for(
      [&](const screen_rows& s) { return tells(row(s, 26), name, "connection lost"); }, 5s, &seen))
      << testing::PrintToString(seen);
  shell.type("q");
  ASSERT_EQ(shell.wait_exit(10s), 0);
  const std::string errors = shell.error_output();
  const std::string report = name + ": no connection since ";
  const std::size_t at = errors.find(report);
  ASSERT_NE(at, std::string::npos) << errors;
  const std::string since = errors.substr(at + report.size(), 9);
  EXPECT_EQ(since.size(), 9u) << errors;
  EXPECT_TRUE(since[2] == ':' && since[5] == ':' && since[8] == '\n') << errors;
}

// On the way out the status line goes before the termination message: the
// message, the exit report and the shell's prompt follow the PC's screen
// with nothing stale below them, in a terminal of 26 rows and a taller one.
TEST(StatusLine, IsGoneAfterExitAndTheReportAndThePromptFollowTheMessage) {
  for (int rows : {26, 30}) {
    SCOPED_TRACE(std::to_string(rows) + " rows");
    loopback_server hub;
    ASSERT_TRUE(hub.listening());
    const std::string name = hub.wiring();
    pane shell(
        launch{.com1 = name, .rows = rows, .errors_on_terminal = true, .prompt = "prompt$ "});
    ASSERT_TRUE(hub.accept()) << "the binary never connected";
    hub.send("$PNMAA,07*78\r\n$PNMAB,01*7A\r\n");
    screen_rows seen;
    ASSERT_TRUE(
        shell.wait_for([&](const screen_rows& s) { return row(s, 3) == "PNMAB,01*7A"; }, 5s, &seen))
        << testing::PrintToString(seen);
    // Down at the end, for a line in the exit report.
    hub.go_away();
    ASSERT_TRUE(shell.wait_for(
        [&](const screen_rows& s) { return tells(row(s, 26), name, "connection lost"); }, 5s,
        &seen))
        << testing::PrintToString(seen);

    shell.type("q");
    ASSERT_EQ(shell.wait_exit(10s), 0);
    seen = shell.capture();
    // The cursor stood after the last slot written (row 3): the message
    // starts on the row below, its two line breaks end on row 6, where the
    // report's two lines begin, and the prompt comes after them.
    const std::string since = name + ": no connection since ";
    ASSERT_GE(seen.size(), 7u);
    EXPECT_TRUE(starts(seen[6], since) && seen[6].size() == since.size() + 8) << seen[6];
    screen_rows want(static_cast<std::size_t>(rows));
    want[0] = " 1 sentences";
    want[1] = "PNMAA,07*78";
    want[2] = "PNMAB,01*7A";
    want[3] = "Program Terminated.";
    want[5] = name + ": connection down 1 time";
    want[6] = seen[6];
    want[7] = "prompt$";
    EXPECT_EQ(seen, want) << "nothing left below the screen";
    EXPECT_EQ(shell.cursor(), std::pair(9, 8)) << "the shell goes on after its prompt";
  }
}

// TERM=ansi wraps as soon as its last column is written, so its bottom
// right cell scrolls the screen when written there; at 80x26 that cell ends
// the status line, which still shows to its 80th column.
TEST(StatusLine, ShowsItsLastColumnOnATerminalThatWouldScrollThere) {
  // A name long enough to be shortened: the row then takes all 80 columns.
  const std::string recording = "a-recording-of-the-passage-from-the-harbour-to-the-island.nmea";
  pane shell(launch{.com1 = recording, .wait_for_go = true, .rows = 26, .term = "ansi"});
  std::ofstream(shell.folder() / recording) << "$PNMAA,07*78\r\n";
  shell.go();
  screen_rows seen;
  EXPECT_TRUE(shell.wait_for(
      [&](const screen_rows& s) {
        const std::string status = row(s, 26);
        return status.size() == 80 && status.find("  end of capture  ") != std::string::npos &&
               status.substr(80 - 13) == "no record yet";
      },
      5s, &seen))
      << testing::PrintToString(seen);
  EXPECT_EQ(row(seen, 2), "PNMAA,07*78");

  shell.type("q");
  ASSERT_EQ(shell.wait_exit(10s), 0);
  seen = shell.capture();
  ASSERT_EQ(seen.size(), 26u);
  EXPECT_EQ(row(seen, 26), "") << "gone after exit";
}

TEST(StatusLine, IsNeverWrittenInA25RowTerminal) {
  loopback_server hub;
  ASSERT_TRUE(hub.listening());
  pane shell(launch{.com1 = hub.wiring()});
  ASSERT_TRUE(hub.accept());
  hub.send("$PNMAA,07*78\r\n");
  screen_rows seen;
  ASSERT_TRUE(
      shell.wait_for([&](const screen_rows& s) { return row(s, 2) == "PNMAA,07*78"; }, 5s, &seen))
      << testing::PrintToString(seen);

  // A change of the link that a status line would show changes nothing.
  hub.go_away();
  std::this_thread::sleep_for(1500ms);
  screen_rows after = shell.capture();
  EXPECT_EQ(after, seen);
  ASSERT_EQ(after.size(), 25u);
  for (const std::string& r : after) EXPECT_EQ(r.find("127.0.0.1"), std::string::npos) << r;

  // Smaller than the screen for a while: said once, at exit.
  for (auto [cols, rows] : {std::pair{60, 20}, {80, 25}, {70, 24}, {80, 25}}) {
    shell.resize(cols, rows);
    const auto height = static_cast<std::size_t>(rows);
    ASSERT_TRUE(shell.wait_for([&](const screen_rows& s) { return s.size() == height; }, 5s));
    // The program sees each size at its next flush.
    std::this_thread::sleep_for(300ms);
  }
  ASSERT_TRUE(shell.wait_for([&](const screen_rows& s) { return s == after; }, 5s, &seen))
      << testing::PrintToString(seen);
  shell.type("q");
  ASSERT_EQ(shell.wait_exit(10s), 0);
  const std::string errors = shell.error_output();
  const std::string note =
      "the terminal was 60x20, smaller than the 80x25 screen: what did not fit was not shown\n";
  EXPECT_NE(errors.find(note), std::string::npos) << errors;
  EXPECT_EQ(errors.find(note), errors.rfind(note)) << "said once: " << errors;
}

// A log that cannot be written is said at once, not at the first record
// half a minute on: on the status line and in the journal (standard error
// that is not the terminal), and in the exit report, which at 80x25 is the
// only place on the terminal. The program runs on all the same.
TEST(StatusLine, SaysAtOnceThatTheLogCannotBeWrittenAndTheExitReportSaysItToo) {
  struct log_case {
    const char* legend;
    int rows;
    bool errors_on_terminal;
  };
  const log_case cases[] = {
      {"a status line, and standard error a service's journal", 26, false},
      {"no status line, and standard error the terminal", 25, true},
  };
  const std::string line = "nmea.log: cannot be written: Is a directory";
  const std::string journal = line + " (each record tries again)\n";
  const std::string report = line + "\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    loopback_server hub;
    ASSERT_TRUE(hub.listening());
    pane shell(launch{.com1 = hub.wiring(),
                      .wait_for_go = true,
                      .rows = c.rows,
                      .errors_on_terminal = c.errors_on_terminal});
    std::filesystem::create_directory(shell.folder() / "nmea.log");
    shell.go();
    ASSERT_TRUE(hub.accept());
    hub.send("$PNMAA,07*78\r\n");
    screen_rows pc(25);
    pc[0] = " 0 sentences";
    pc[1] = "PNMAA,07*78";
    screen_rows seen;
    ASSERT_TRUE(shell.wait_for(
        [&](const screen_rows& s) {
          const std::string status = row(s, 26);
          return row(s, 2) == pc[1] &&
                 (c.rows == 25 || status.ends_with("  nmea.log not writable: Is a directory"));
        },
        5s, &seen))
        << testing::PrintToString(seen);
    EXPECT_EQ(screen_rows(seen.begin(), seen.begin() + 25), pc) << "the PC's screen as ever";
    if (!c.errors_on_terminal) {
      EXPECT_EQ(shell.error_output(), journal) << "the journal";
    }

    shell.type("q");
    ASSERT_EQ(shell.wait_exit(10s), 0);
    if (c.errors_on_terminal) {
      seen = shell.capture();
      ASSERT_GE(seen.size(), 5u);
      EXPECT_EQ(seen[2], "Program Terminated.");
      EXPECT_EQ(seen[4], line) << "the exit report after the message";
    } else {
      EXPECT_EQ(shell.error_output(), journal + report);
    }
  }
}

// Most terminals open at 80x24: one row short of the screen, but the PC
// never writes row 25, so all of it shows and the exit report names no
// terminal; the termination message follows the last row as at 80x25.
TEST(StatusLine, AnEightyByTwentyFourTerminalShowsTheWholeScreenAndIsNotNamed) {
  loopback_server hub;
  ASSERT_TRUE(hub.listening());
  pane shell(launch{.com1 = hub.wiring(), .rows = 24});
  ASSERT_TRUE(hub.accept());
  const std::string heading = "Heading: 180 T, 178 M, Speed: 05.25 Knots";
  hub.send("$IIVHW,180.,T,178.,M,05.25,N,09.72,K*5C\r\n");
  screen_rows pc(24);
  pc[0] = " 0 sentences";
  pc[1] = "IIVHW,180.,T,178.,M,05.25,N,09.72,K*5C";
  pc[23] = heading;
  screen_rows seen;
  ASSERT_TRUE(shell.wait_for([&](const screen_rows& s) { return s == pc; }, 5s, &seen))
      << testing::PrintToString(seen);

  shell.type("q");
  ASSERT_EQ(shell.wait_exit(10s), 0);
  // The message below the heading row, after its line break; its two line
  // breaks after it scroll the screen up, as at 80x25.
  seen = shell.capture();
  ASSERT_EQ(seen.size(), 24u);
  EXPECT_EQ(seen[20], heading);
  EXPECT_EQ(seen[21], "Program Terminated.");
  EXPECT_EQ(shell.error_output(), "") << "nothing was lost";
}

}  // namespace
