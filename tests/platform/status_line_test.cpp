// The status line's text, and its rules: drawn only when it changed, at most
// once a second, and no time-out asked for while nothing can change.
#include "platform/status_line.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <functional>
#include <string>

namespace {

using namespace std::chrono_literals;
using line::link_state;
using platform::status_line;
using time_point = status_line::time_point;

const time_point t0{std::chrono::hours(5)};

// 14:02:11 UTC on some day.
constexpr calendar_time at_14_02_11 = 1'700'000'000 - (1'700'000'000 % 86400) + 14 * 3600 + 131;

void set_link(line::line_figures& f, link_state s, line::steady_time retry_at = {}) {
  f.retry_at.store(retry_at.time_since_epoch().count());
  f.state.store(static_cast<std::uint8_t>(s));
}

class StatusLine : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

struct text_case {
  const char* legend;
  const char* wiring;
  std::function<void(line::line_figures&)> set;
  int width;
  const char* text;
};

// In order: the log's record notes are the program's own, and each row
// after the first three has had a record written at 14:02:11.
TEST_F(StatusLine, SaysWhatTheLineIsWiredToHowItStandsAndWhatWasCounted) {
  const text_case cases[] = {
      {"connected, before any record", "tcp:hub:10110",
       [](auto& f) { set_link(f, link_state::connected); }, 80,
       "tcp:hub:10110  connected  0 B/s  0 skipped  0 bad checksums  no log yet"},
      {"a port that waits for whatever comes, one of each count", "/dev/ttyUSB0",
       [](auto& f) {
         set_link(f, link_state::listening);
         f.sentences_skipped.store(1);
         f.bad_checksums.store(1);
       },
       80, "/dev/ttyUSB0  listening  0 B/s  1 skipped  1 bad checksum  no log yet"},
      {"the device pulled out", "/dev/ttyUSB0",
       [](auto& f) { set_link(f, link_state::device_gone); }, 80,
       "/dev/ttyUSB0  device gone  0 B/s  0 skipped  0 bad checksums  no log yet"},
      {"lost, the figures that are 0 left out to fit", "tcp:hub:10110",
       [](auto& f) {
         f.was_connected.store(true);
         set_link(f, link_state::retrying, t0 + 7300ms);
       },
       80, "tcp:hub:10110  connection lost, retry in 8 s  log 14:02:11"},
      {"never connected", "gpsd:localhost",
       [](auto& f) { set_link(f, link_state::retrying, t0 + 200ms); }, 80,
       "gpsd:localhost  cannot connect, retry in 1 s  log 14:02:11"},
      {"the attempt is due", "tcp:hub:10110",
       [](auto& f) {
         f.was_connected.store(true);
         set_link(f, link_state::retrying, t0);
       },
       80, "tcp:hub:10110  connection lost, retrying  log 14:02:11"},
      {"a recording read to its end", "passage.nmea",
       [](auto& f) {
         set_link(f, link_state::end_of_capture);
         f.bad_checksums.store(12);
       },
       80, "passage.nmea  end of capture  0 B/s  0 skipped  12 bad checksums  log 14:02:11"},
      {"a long name shortened in its middle",
       "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00",
       [](auto& f) {
         set_link(f, link_state::listening);
         f.sentences_skipped.store(25);
       },
       80, "/dev/serial/by-id/us..SB_UART_A50285BI-if00  listening  25 skipped  log 14:02:11"},
      {"a narrow terminal is told, and the row cut", "tcp:hub:10110",
       [](auto& f) { set_link(f, link_state::connected); }, 60,
       "screen cut at 60 columns  tcp..0110  connected  log 14:02:11"},
  };
  int row = 0;
  for (const text_case& c : cases) {
    if (row++ == 3) platform::note_record_written(at_14_02_11);
    line::line_figures figures;
    c.set(figures);
    status_line status(c.wiring, figures);
    EXPECT_EQ(status.text(t0, c.width), c.text) << c.legend;
  }

  // The last record failed: the time of the one before, and why.
  line::line_figures figures;
  set_link(figures, link_state::running);
  status_line status("sim", figures);
  platform::note_record_failed("No space left on device");
  EXPECT_EQ(status.text(t0, 80), "sim  running  log 14:02:11, last failed: No space left on device")
      << "too long with the figures that are 0";
  platform::note_record_written(at_14_02_11 + 31);
  EXPECT_EQ(status.text(t0, 80), "sim  running  0 B/s  0 skipped  0 bad checksums  log 14:02:42");
}

TEST_F(StatusLine, IsDrawnOnlyWhenItChangedAtMostOnceASecondAndAsksForNoTimeWhileQuiet) {
  platform::note_record_written(at_14_02_11);
  line::line_figures f;
  set_link(f, link_state::connected);
  status_line status("tcp:hub:10110", f);
  auto drawn = [&](time_point at) {
    std::optional<std::string> row = status.update(at, 80);
    return row ? *row : std::string("(not drawn)");
  };
  const std::string steady = "tcp:hub:10110  connected  0 B/s  0 skipped  0 bad checksums  ";

  EXPECT_EQ(drawn(t0), steady + "log 14:02:11");
  EXPECT_EQ(status.next_update(), std::nullopt) << "quiet and steady: no time-out";
  EXPECT_EQ(drawn(t0 + 100ms), "(not drawn)") << "unchanged";

  // Characters come: the rate is taken over a whole second, and a time-out
  // runs until it is back to 0.
  f.characters.store(480);
  EXPECT_EQ(drawn(t0 + 200ms), "(not drawn)");
  EXPECT_EQ(status.next_update(), t0 + 1s);
  EXPECT_EQ(drawn(t0 + 1s),
            "tcp:hub:10110  connected  480 B/s  0 skipped  0 bad checksums  "
            "log 14:02:11");
  EXPECT_EQ(status.next_update(), t0 + 2s);

  // Lost half a second later: the change waits for its second.
  f.was_connected.store(true);
  set_link(f, link_state::retrying, t0 + 5500ms);
  EXPECT_EQ(drawn(t0 + 1500ms), "(not drawn)");
  EXPECT_EQ(status.next_update(), t0 + 2s);
  EXPECT_EQ(drawn(t0 + 2s), "tcp:hub:10110  connection lost, retry in 4 s  log 14:02:11");
  // The countdown: the next second of it, no sooner than a second on.
  EXPECT_EQ(status.next_update(), t0 + 3s);
  EXPECT_EQ(drawn(t0 + 3s), "tcp:hub:10110  connection lost, retry in 3 s  log 14:02:11");
  EXPECT_EQ(status.next_update(), t0 + 4s);

  // Back: drawn at the next second, then nothing more is asked for.
  set_link(f, link_state::connected, t0 + 5500ms);
  EXPECT_EQ(drawn(t0 + 3200ms), "(not drawn)");
  EXPECT_EQ(status.next_update(), t0 + 4s);
  EXPECT_EQ(drawn(t0 + 4s), steady + "log 14:02:11");
  EXPECT_EQ(status.next_update(), std::nullopt);
  EXPECT_EQ(drawn(t0 + 100s), "(not drawn)");
  EXPECT_EQ(status.next_update(), std::nullopt);

  // A quiet line after a busy one: 0 once a quiet second has passed, seen by
  // the next update, and then no more time-outs.
  f.characters.store(480 + 960);
  EXPECT_EQ(drawn(t0 + 101s),
            "tcp:hub:10110  connected  960 B/s  0 skipped  0 bad checksums  "
            "log 14:02:11")
      << "960 characters in the second since the last look";
  EXPECT_EQ(status.next_update(), t0 + 102s);
  EXPECT_EQ(drawn(t0 + 102s), steady + "log 14:02:11");
  EXPECT_EQ(status.next_update(), std::nullopt);
}

TEST_F(StatusLine, TheExitReportSaysSinceWhenALinkDownAtTheEndWasDown) {
  struct report_case {
    const char* legend;
    link_state state;
    const char* line;
  };
  const report_case cases[] = {
      {"retrying", link_state::retrying, "tcp:hub:10110: no connection since 14:02:11"},
      {"trying again", link_state::connecting, "tcp:hub:10110: no connection since 14:02:11"},
      {"a device gone", link_state::device_gone, "tcp:hub:10110: device gone since 14:02:11"},
      {"up at the end", link_state::connected, ""},
      {"a port that listens", link_state::listening, ""},
      {"a recording at its end", link_state::end_of_capture, ""},
  };
  for (const report_case& c : cases) {
    line::line_figures f;
    f.down_since.store(at_14_02_11);
    set_link(f, c.state);
    EXPECT_EQ(platform::link_down_report("tcp:hub:10110", f), c.line) << c.legend;
  }
}

}  // namespace
