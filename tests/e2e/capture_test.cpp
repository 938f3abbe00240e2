// The raw capture through the built binary: a real recording fed into a pty
// at line speed is captured byte for byte, and replayed from the capture it
// leaves the same screen; a capture that cannot be used stops the start.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "tests/e2e/fake_port.h"
#include "tests/e2e/pane.h"
#include "tests/support/recordings.h"

namespace {

using namespace std::chrono_literals;
using e2e::fake_port;
using e2e::launch;
using e2e::pane;
using e2e::screen_rows;

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first lines of a real recording, up to its 40th: about 1,300 bytes,
// under three seconds of line, so no record falls due.
std::string first_lines(const std::string& recording, int lines) {
  std::size_t end = 0;
  for (int line = 0; line < lines; line++) end = recording.find('\n', end) + 1;
  return recording.substr(0, end);
}

TEST(Capture, AStreamAtLineSpeedIsCapturedByteForByteAndItsReplayLeavesTheSameScreen) {
  const std::string stream = first_lines(support::recording("paccup-start-2008-07-14.nmea"), 40);
  const std::size_t last = stream.rfind('$');
  const std::string last_body =
      stream.substr(last + 1, stream.find_first_of("\r\n", last) - last - 1);

  screen_rows before_key;  // the first run's last screen, before the key
  screen_rows first_screen;
  std::string captured;
  {
    fake_port port;
    pane shell(launch{port.slave_name(), false, "capture.nmea"});
    ASSERT_TRUE(e2e::eventually([&] { return port.at_line_format(); }, 10s));
    std::size_t fed = 0;
    e2e::paced_feed feed(port, [&](std::size_t n) {
      std::string piece = stream.substr(std::min(fed, stream.size()), n);
      fed += piece.size();
      return piece;
    });
    // Everything is on the wire after three seconds; within a second more it
    // is in the capture, while the binary still runs.
    ASSERT_TRUE(
        e2e::eventually([&] { return file_text(shell.folder() / "capture.nmea") == stream; }, 10s))
        << "captured " << file_text(shell.folder() / "capture.nmea").size() << " of "
        << stream.size() << " bytes";
    EXPECT_EQ(feed.error(), "");
    // The last sentence is shown, and the screen has settled.
    screen_rows settled;
    ASSERT_TRUE(shell.wait_for(
        [&](const screen_rows& s) {
          const bool same = s == settled;
          settled = s;
          for (const std::string& row : s)
            if (row == last_body) return same;
          return false;
        },
        5s, &before_key))
        << testing::PrintToString(before_key);
    shell.type("q");
    ASSERT_EQ(shell.wait_exit(10s), 0);
    first_screen = shell.capture();
    captured = file_text(shell.folder() / "capture.nmea");
    EXPECT_EQ(shell.error_output(), "");
  }
  ASSERT_TRUE(captured == stream) << "the capture is not the stream fed";

  pane replay(launch{"capture.nmea", true});
  std::ofstream(replay.folder() / "capture.nmea", std::ios::binary) << captured;
  replay.go();
  screen_rows seen;
  EXPECT_TRUE(replay.wait_for([&](const screen_rows& s) { return s == before_key; }, 10s, &seen))
      << testing::PrintToString(seen);
  replay.type("q");
  ASSERT_EQ(replay.wait_exit(10s), 0);
  EXPECT_EQ(replay.capture(), first_screen);
}

struct bad_capture {
  const char* legend;
  const char* value;
  const char* reason;
};
void PrintTo(const bad_capture& c, std::ostream* out) { *out << c.value; }

class CaptureStartupError : public testing::TestWithParam<bad_capture> {};

TEST_P(CaptureStartupError, IsOneLineOnStandardErrorAndStatus1WithNothingDrawn) {
  // COM1 replays a file of the folder; the capture is the parameter.
  pane shell(launch{"replay.nmea", true, GetParam().value});
  std::ofstream(shell.folder() / "replay.nmea") << "$GPAAA,1\r\n";
  shell.go();
  ASSERT_EQ(shell.wait_exit(10s), 1);
  EXPECT_EQ(shell.error_output(), std::string("nmeamon: NMEAMON_CAPTURE=") + GetParam().value +
                                      ": " + GetParam().reason + "\n");
  EXPECT_EQ(shell.capture(), screen_rows(25));
  EXPECT_EQ(shell.terminal_after(), shell.terminal_before());
  EXPECT_EQ(file_text(shell.folder() / "replay.nmea"), "$GPAAA,1\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Binary, CaptureStartupError,
    testing::Values(bad_capture{"Directory", "/", "cannot open: Is a directory"},
                    bad_capture{"NoFolder", "no-such-folder/capture.nmea",
                                "cannot open: No such file or directory"},
                    bad_capture{"TheReplayItself", "replay.nmea",
                                "the file NMEAMON_COM1 reads: a replay cannot capture itself"}),
    [](const auto& info) { return std::string(info.param.legend); });

}  // namespace
