// The raw capture through the built binary: a real recording fed into a pty
// at line speed, with a quiet stretch, is captured byte for byte with each
// sentence's time, and replayed from the capture as it came, leaving the
// same screen; a capture that cannot be used stops the start.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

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

// A timed capture taken apart by hand: its marker lines, the times of its
// blocks in milliseconds, and the bytes without either.
struct timed_capture {
  std::vector<std::string> markers;
  std::vector<std::int64_t> times;
  std::string bytes;
};

timed_capture taken_apart(const std::string& text) {
  timed_capture c;
  const std::string marker = "# nmeamon timed capture: ";
  for (std::size_t at = 0; at < text.size();) {
    if (text.compare(at, marker.size(), marker) == 0 && (at == 0 || text[at - 1] == '\n')) {
      const std::size_t end = text.find("\r\n", at);
      c.markers.push_back(text.substr(at, end - at));
      at = end + 2;
    } else if (text.compare(at, 3, "\\c:") == 0) {
      const std::size_t star = text.find('*', at);
      c.times.push_back(std::stoll(text.substr(at + 3, star - at - 3)));
      at = text.find('\\', star) + 1;
    } else {
      c.bytes += text[at++];
    }
  }
  return c;
}

TEST(Capture, AStreamAtLineSpeedIsCapturedWithItsTimesAndItsReplayKeepsThemAndTheScreen) {
  // Twenty lines, two seconds of quiet, twenty more.
  const std::string stream = first_lines(support::recording("paccup-start-2008-07-14.nmea"), 40);
  const std::size_t half = first_lines(stream, 20).size();
  constexpr auto quiet = 2s;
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
    std::chrono::steady_clock::time_point quiet_from{};
    e2e::paced_feed feed(port, [&](std::size_t n) {
      if (fed == half) {
        const auto now = std::chrono::steady_clock::now();
        if (quiet_from == decltype(quiet_from){}) quiet_from = now;
        if (now - quiet_from < quiet) return std::string();
      }
      const std::size_t upto = fed < half ? half : stream.size();
      std::string piece = stream.substr(fed, std::min(n, upto - fed));
      fed += piece.size();
      return piece;
    });
    // Everything is on the wire after five seconds; within a second more it
    // is in the capture, while the binary still runs.
    ASSERT_TRUE(e2e::eventually(
        [&] { return taken_apart(file_text(shell.folder() / "capture.nmea")).bytes == stream; },
        12s))
        << "captured " << file_text(shell.folder() / "capture.nmea").size() << " bytes";
    EXPECT_EQ(feed.error(), "");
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
    const timed_capture c = taken_apart(captured);
    ASSERT_EQ(c.markers,
              std::vector<std::string>{"# nmeamon timed capture: line " + port.slave_name()});
    ASSERT_EQ(c.bytes, stream) << "without its blocks, the capture is the stream fed";
    // A time for each sentence, in order; the quiet between the 20th and the
    // 21st, and a line's pace elsewhere: 30-odd bytes a sentence, under
    // 0.2 s at 4800 baud, and a read a slice at most behind.
    ASSERT_EQ(c.times.size(), 40u);
    for (std::size_t i = 1; i < c.times.size(); i++) {
      const std::int64_t gap = c.times[i] - c.times[i - 1];
      EXPECT_GE(gap, 0) << "sentence " << i;
      if (i == 20)
        EXPECT_NEAR(static_cast<double>(gap), 2000.0, 300.0) << "the quiet";
      else
        EXPECT_LT(gap, 400) << "sentence " << i;
    }
  }

  // The replay keeps the quiet: the last sentence shows no sooner than it
  // and the line time of the whole, and the screen is the same.
  pane replay(launch{"capture.nmea", true});
  std::ofstream(replay.folder() / "capture.nmea", std::ios::binary) << captured;
  const auto started = std::chrono::steady_clock::now();
  replay.go();
  screen_rows seen;
  EXPECT_TRUE(replay.wait_for([&](const screen_rows& s) { return s == before_key; }, 10s, &seen))
      << testing::PrintToString(seen);
  // At line speed alone the stream takes under 2.8 s.
  const auto line_time = std::chrono::milliseconds(stream.size() * 1000 / 480);
  EXPECT_GE(std::chrono::steady_clock::now() - started, line_time + quiet - 300ms)
      << "the replay went faster than the capture came";
  replay.type("q");
  ASSERT_EQ(replay.wait_exit(10s), 0);
  EXPECT_EQ(replay.capture(), first_screen);
}

TEST(Capture, ThePlainFormIsTheStreamByteForByte) {
  const std::string stream = first_lines(support::recording("sarima-v-2006-01-14.nmea"), 10);
  fake_port port;
  launch plain{port.slave_name(), false, "capture.nmea"};
  plain.capture_form = "plain";
  pane shell(plain);
  ASSERT_TRUE(e2e::eventually([&] { return port.at_line_format(); }, 10s));
  port.write(stream);
  EXPECT_TRUE(
      e2e::eventually([&] { return file_text(shell.folder() / "capture.nmea") == stream; }, 10s))
      << file_text(shell.folder() / "capture.nmea");
  shell.type("q");
  ASSERT_EQ(shell.wait_exit(10s), 0);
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
