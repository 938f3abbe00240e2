// The built binary in an 80x25 terminal, as a user runs it, with COM1 wired
// to a pty that the test writes: what shows on which row, how it ends, the
// line rate, a port that goes away and comes back, start-up errors, and
// stretches of real captures replayed.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/checks.h"
#include "tests/e2e/fake_port.h"
#include "tests/e2e/mixed_stream.h"
#include "tests/e2e/pane.h"
#include "tests/support/line_helpers.h"
#include "tests/support/recordings.h"

namespace {

using namespace std::chrono_literals;
using e2e::fake_port;
using e2e::launch;
using e2e::pane;
using e2e::screen_rows;

// A whole screen: the rows given, every other row blank.
screen_rows screen_with(const std::map<int, std::string>& rows) {
  screen_rows screen(25);
  for (const auto& [row, text] : rows) screen.at(row - 1) = text;
  return screen;
}

bool shows(const screen_rows& screen, const std::string& text) {
  for (const std::string& row : screen)
    if (row.find(text) != std::string::npos) return true;
  return false;
}

std::string port_settings(const fake_port& port) {
  return e2e::command_output({"stty", "-a", "-F", port.slave_name()});
}

// ---- How it ends: a key or a signal, always through the clean-up ----

// Addresses A, B, A and one with "%" in it: the second A replaces the first
// in its slot, and the "%" is shown, not taken as a format.
constexpr char four_sentences[] = "$GPAAA,1\r\n$GPBBB,2\r\n$GPAAA,3\r\n$GPCCC,100%s%n\r\n";
const std::map<int, std::string> four_rows = {
    {1, " 2 sentences"}, {2, "GPAAA,3"}, {3, "GPBBB,2"}, {4, "GPCCC,100%s%n"}};

struct ending {
  const char* legend;
  int signal;  // 0: a key
};
void PrintTo(const ending& e, std::ostream* out) { *out << e.legend; }

class Ending : public testing::TestWithParam<ending> {};

TEST_P(Ending, LeavesTheLastScreenWithTheMessageAtTheCursorAndEverythingRestored) {
  fake_port port;
  const std::string port_before = port_settings(port);
  pane shell(launch{port.slave_name()});
  ASSERT_TRUE(e2e::eventually([&] { return port.at_line_format(); }, 10s))
      << "the binary never set the port to 4800 baud raw";

  port.write(four_sentences);
  screen_rows seen;
  ASSERT_TRUE(
      shell.wait_for([](const screen_rows& s) { return s == screen_with(four_rows); }, 5s, &seen))
      << testing::PrintToString(seen);

  if (GetParam().signal == 0) {
    shell.type("q");
  } else {
    ASSERT_EQ(kill(shell.program_pid(), GetParam().signal), 0);
  }
  ASSERT_EQ(shell.wait_exit(10s), 0);

  // The cursor stood after the last slot written (row 4), so the message
  // starts on the row below; nothing else was drawn or cleared.
  std::map<int, std::string> after = four_rows;
  after[5] = "Program Terminated.";
  EXPECT_EQ(shell.capture(), screen_with(after));
  EXPECT_EQ(shell.terminal_after(), shell.terminal_before());
  EXPECT_EQ(port_settings(port), port_before);
  EXPECT_EQ(shell.error_output(), "");
  EXPECT_EQ(shell.log(), "") << "no record is due in the first 30 seconds";
}

INSTANTIATE_TEST_SUITE_P(Binary, Ending,
                         testing::Values(ending{"Key", 0}, ending{"Sigterm", SIGTERM},
                                         ending{"Sigint", SIGINT}, ending{"Sighup", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.legend); });

TEST(Binary, AKeyTypedBeforeItStartsEndsItAtOnceTakingNoByte) {
  fake_port port;
  // Waiting on the line before the binary starts: it must not be taken.
  port.write("$GPAAA,waiting\r\n");
  pane shell(launch{port.slave_name(), true});
  // The terminal echoes the key while the script waits, so it has arrived.
  shell.type("x");
  ASSERT_TRUE(shell.wait_for([](const screen_rows& s) { return !s.empty() && s[0] == "x"; }, 5s));
  shell.go();

  ASSERT_EQ(shell.wait_exit(10s), 0);
  // The clear screen of the start-up, then the message and nothing else.
  EXPECT_EQ(shell.capture(), screen_with({{2, "Program Terminated."}}));
  EXPECT_EQ(shell.terminal_after(), shell.terminal_before());
  EXPECT_EQ(shell.error_output(), "");
  EXPECT_EQ(shell.log(), "");
}

// ---- The line carries 480 bytes a second, whatever the writer does ----

TEST(Binary, BytesWrittenAtOnceReachTheScreenAtTheLineRate) {
  // 40 sentences of 60 bytes each: 39 numbered ones of one address, then the
  // last of another. At 4800 baud the 2,400 bytes take 5 seconds.
  constexpr int sentence_bytes = 60;
  std::string burst;
  for (int n = 1; n <= 39; n++) {
    char number[8];
    std::snprintf(number, sizeof number, "%04d,", n);
    burst += "$GPAAA," + std::string(number) + std::string(sentence_bytes - 14, '.') + "\r\n";
  }
  burst += "$GPZZZ,last," + std::string(sentence_bytes - 14, 'z') + "\r\n";
  ASSERT_EQ(burst.size(), 2400u);

  fake_port port;
  pane shell(launch{port.slave_name()});
  ASSERT_TRUE(e2e::eventually([&] { return port.at_line_format(); }, 10s));
  const auto start = std::chrono::steady_clock::now();
  port.write(burst);

  // On every screen seen, the numbered sentence on row 2 is no later than
  // what the line can have carried by then (60 bytes more as slack).
  int early_screens = 0;
  double shown_at = 0;
  screen_rows seen;
  const bool arrived = shell.wait_for(
      [&](const screen_rows& s) {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        int number = 0;
        if (s.size() > 1 && std::sscanf(s[1].c_str(), "GPAAA,%d", &number) == 1) {
          EXPECT_LE(number * sentence_bytes, 480 * elapsed + sentence_bytes)
              << "sentence " << number << " shown after " << elapsed << " s";
        }
        if (!shows(s, "GPZZZ,last")) {
          if (elapsed < 4) early_screens++;
          return false;
        }
        shown_at = elapsed;
        return true;
      },
      8s, &seen);

  ASSERT_TRUE(arrived) << "the last sentence never showed: " << testing::PrintToString(seen);
  EXPECT_GE(shown_at, 4.0) << "2,400 bytes cannot cross a 4800-baud line this fast";
  EXPECT_GT(early_screens, 0) << "no screen was seen in the first 4 seconds";
  EXPECT_EQ(seen[1], burst.substr(38 * sentence_bytes + 1, sentence_bytes - 3))
      << "row 2 holds the 39th sentence";
}

// ---- The terminal resized under it ----

TEST(Binary, ATerminalShrunkAndGrownBackGetsTheWholeScreenBack) {
  // The three readout sentences with the fixed-width fields of the
  // instrument, and one more address.
  const std::string sentences =
      "$GPGLL,4338.996,N,00718.000,E,113833.00,A,A*66\r\n"
      "$IIDBT,0081.6,f,0024.9,M,0013.6,F*25\r\n"
      "$IIVHW,180.,T,178.,M,05.25,N,09.72,K*5C\r\n"
      "$IIVWR,032.,R,16.5,N,08.5,M,030.6,K*72\r\n";
  std::map<int, std::string> rows = {{1, " 3 sentences"},
                                     {2, "GPGLL,4338.996,N,00718.000,E,113833.00,A,A*66"},
                                     {3, "IIDBT,0081.6,f,0024.9,M,0013.6,F*25"},
                                     {4, "IIVHW,180.,T,178.,M,05.25,N,09.72,K*5C"},
                                     {5, "IIVWR,032.,R,16.5,N,08.5,M,030.6,K*72"},
                                     {22, "Depth: 81.6 feet, 24.9 metres"},
                                     {23, "Apparent wind Angle:  32 degrees Starboard"},
                                     {24, "Heading: 180 T, 178 M, Speed: 05.25 Knots"}};

  fake_port port;
  pane shell(launch{port.slave_name()});
  ASSERT_TRUE(e2e::eventually([&] { return port.at_line_format(); }, 10s));
  port.write(sentences);
  screen_rows seen;
  ASSERT_TRUE(
      shell.wait_for([&](const screen_rows& s) { return s == screen_with(rows); }, 5s, &seen))
      << testing::PrintToString(seen);

  // Shrunk, the terminal shows the top left of the screen, and a sentence
  // that comes meanwhile is drawn into it.
  shell.resize(40, 10);
  port.write("$IIMTW,17.5,C*10\r\n");
  rows[1] = " 4 sentences";
  rows[6] = "IIMTW,17.5,C*10";
  screen_rows corner(10);
  for (const auto& [row, text] : rows)
    if (row <= 10) corner[row - 1] = text.substr(0, 40);
  EXPECT_TRUE(shell.wait_for([&](const screen_rows& s) { return s == corner; }, 5s, &seen))
      << testing::PrintToString(seen);

  shell.resize(80, 25);
  EXPECT_TRUE(
      shell.wait_for([&](const screen_rows& s) { return s == screen_with(rows); }, 5s, &seen))
      << testing::PrintToString(seen);
  EXPECT_FALSE(shell.wait_exit(0ms)) << "a resize is not a key";
  shell.type("q");
  EXPECT_EQ(shell.wait_exit(10s), 0);
}

// ---- A port that goes away and comes back ----

TEST(Binary, APortThatVanishesAndComesBackCarriesDataAgain) {
  auto first = std::make_unique<fake_port>();
  pane shell(launch{"port", true});  // a link in the pane's folder
  e2e::port_link link(shell.folder() / "port", *first);
  shell.go();
  ASSERT_TRUE(e2e::eventually([&] { return first->at_line_format(); }, 10s));
  first->write("$GPAAA,before\r\n");
  ASSERT_TRUE(shell.wait_for([](const screen_rows& s) { return s.at(1) == "GPAAA,before"; }, 5s));

  // The cable is pulled; another port comes up under the same name.
  first.reset();
  fake_port second;
  link.point_at(second);
  ASSERT_TRUE(e2e::eventually([&] { return second.at_line_format(); }, 10s))
      << "the binary never took the new port";
  second.write("$GPBBB,after\r\n");
  screen_rows seen;
  EXPECT_TRUE(shell.wait_for(
      [](const screen_rows& s) { return s.at(1) == "GPAAA,before" && s.at(2) == "GPBBB,after"; },
      5s, &seen))
      << testing::PrintToString(seen);

  shell.type("q");
  ASSERT_EQ(shell.wait_exit(10s), 0);
  // Standard error is a file here (a journal): one line for the loss and one
  // for the return.
  std::istringstream journal(shell.error_output());
  std::vector<std::string> lines;
  for (std::string line; std::getline(journal, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u) << shell.error_output();
  EXPECT_NE(lines[0].find("port: device lost"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("port: device back"), std::string::npos) << lines[1];
}

// ---- A udp datagram that does not end its line ----

TEST(Binary, TwoDatagramsTheFirstWithoutALineEndGiveTwoRows) {
  const std::uint16_t port = support::free_udp_port();
  pane shell(launch{"udp:" + std::to_string(port)});
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  line::unique_fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  // Until the binary holds the port, each try is lost: send both again
  // until the rows show.
  const std::string first = "$IIMTW,17.5,C*10";
  const std::string second = "$IIDBT,044.1,f,013.4,M,007.3,F*12\r\n";
  screen_rows seen;
  const bool two_rows = shell.wait_for(
      [&](const screen_rows& screen) {
        if (screen.size() > 2 && screen[1] == "IIMTW,17.5,C*10") return true;
        for (const std::string* d : {&first, &second})
          ::sendto(s.get(), d->data(), d->size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        return false;
      },
      10s, &seen);
  ASSERT_TRUE(two_rows) << testing::PrintToString(seen);
  EXPECT_TRUE(shell.wait_for(
      [](const screen_rows& screen) {
        return screen.size() > 2 && screen[1] == "IIMTW,17.5,C*10" &&
               screen[2] == "IIDBT,044.1,f,013.4,M,007.3,F*12";
      },
      5s, &seen))
      << testing::PrintToString(seen);
  shell.type("q");
  EXPECT_EQ(shell.wait_exit(10s), 0);
}

// ---- Values of NMEAMON_COM1 that cannot be used ----

struct bad_wiring {
  const char* legend;
  const char* value;
};
void PrintTo(const bad_wiring& w, std::ostream* out) { *out << w.value; }

class StartupError : public testing::TestWithParam<bad_wiring> {};

TEST_P(StartupError, IsOneLineOnStandardErrorAndStatus1WithNothingDrawn) {
  const std::string value = GetParam().value;
  pane shell(launch{value});
  ASSERT_EQ(shell.wait_exit(10s), 1);

  const std::string error = shell.error_output();
  EXPECT_EQ(error.rfind("nmeamon: NMEAMON_COM1=" + value + ": ", 0), 0u) << error;
  EXPECT_EQ(error.find('\n'), error.size() - 1) << "one line: " << error;
  EXPECT_EQ(shell.capture(), screen_with({}));
  EXPECT_EQ(shell.terminal_after(), shell.terminal_before());
  EXPECT_EQ(shell.log(), "");
}

INSTANTIATE_TEST_SUITE_P(Binary, StartupError,
                         testing::Values(bad_wiring{"NoSuchDevice", "/dev/nmeamon-no-such-port"},
                                         bad_wiring{"Directory", "/"},
                                         bad_wiring{"NullDevice", "/dev/null"},
                                         bad_wiring{"TcpWithoutPort", "tcp:localhost"},
                                         bad_wiring{"UdpNotAPort", "udp:notaport"}),
                         [](const auto& info) { return std::string(info.param.legend); });

// ---- A capture file replayed ----

// A stretch of a real capture, whole lines, replayed as a file: under three
// seconds of line time, so no record falls due. At its end the table holds
// the latest body of each address and the readout the last depth, wind and
// heading sentences of the stretch, as those instruments mean them.
struct replay_case {
  const char* legend;
  const char* file;
  int first_line, last_line;         // counted from 1, both included
  std::string depth, wind, heading;  // rows 22 to 24 at the end
};
void PrintTo(const replay_case& c, std::ostream* out) { *out << c.legend; }

class CaptureReplay : public testing::TestWithParam<replay_case> {};

TEST_P(CaptureReplay, ShowsTheTableAndTheReadoutOfTheLastSentencesBeforeTheKey) {
  const replay_case& c = GetParam();
  const std::string capture = support::recording(c.file);
  std::size_t begin = 0;
  for (int line = 1; line < c.first_line; line++) begin = capture.find('\n', begin) + 1;
  std::size_t end = begin;
  for (int line = c.first_line; line <= c.last_line; line++) end = capture.find('\n', end) + 1;
  const std::string slice = capture.substr(begin, end - begin);

  // What the table holds after it: each address in the order it first came,
  // with its latest body, a new one ignored once all 20 slots are taken; the
  // count line shows the count before the last.
  std::vector<std::string> slots;
  std::size_t count_before_last = 0;
  std::istringstream lines(slice);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] != '$') continue;
    const std::string body = line.substr(1);
    count_before_last = slots.size();
    bool found = false;
    for (std::string& slot : slots) {
      if (slot.compare(0, 5, body, 0, 5) == 0) {
        slot = body;
        found = true;
        break;
      }
    }
    if (!found && slots.size() < 20) slots.push_back(body);
  }
  char count[16];
  std::snprintf(count, sizeof count, "%2zu sentences", count_before_last);
  std::map<int, std::string> rows = {{1, count}, {22, c.depth}, {23, c.wind}, {24, c.heading}};
  for (std::size_t i = 0; i < slots.size(); i++) rows[static_cast<int>(i) + 2] = slots[i];

  pane shell(launch{"slice.nmea", true});
  std::ofstream(shell.folder() / "slice.nmea", std::ios::binary) << slice;
  shell.go();

  screen_rows seen;
  EXPECT_TRUE(
      shell.wait_for([&](const screen_rows& s) { return s == screen_with(rows); }, 10s, &seen))
      << testing::PrintToString(seen);
  EXPECT_EQ(e2e::screen_faults(seen), e2e::faults{});
  shell.type("q");
  EXPECT_EQ(shell.wait_exit(10s), 0);
  EXPECT_EQ(shell.error_output(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Binary, CaptureReplay,
    testing::Values(
        // Fixed-width depth, a three-digit wind angle with its side at
        // offset 10, and no heading: the speed alone.
        replay_case{"PacCup", "paccup-start-2008-07-14.nmea", 1, 40,
                    "Depth: 43.0 feet, 13.1 metres", "Apparent wind Angle:  20 degrees Starboard",
                    "Heading:               Speed: 07.08"},
        // Depth, wind and speed fields of changing widths, and more
        // addresses than the table holds.
        replay_case{"SarimaV", "sarima-v-2006-01-14.nmea", 264, 298,
                    "Depth: 98.7 feet, 30.1 metres", "Apparent wind Angle:  32 degrees Starboard",
                    "Heading: 298 T, 297 M, Speed: 4.34 Knots"}),
    [](const auto& info) { return std::string(info.param.legend); });

}  // namespace
