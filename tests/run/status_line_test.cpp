// The status line's text, and its rules: drawn only when it changed, at most
// once a second, and no time-out asked for while nothing can change.
#include "platform/run/status_line.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <functional>
#include <string>
#include <utility>

#include "platform/host/log_records.h"
#include "platform/host/pc_clock.h"

namespace {

using namespace std::chrono_literals;
using line::link_state;
using run::status_line;
using time_point = status_line::time_point;

const time_point t0{std::chrono::hours(5)};

// 14:02:11 UTC on some day.
constexpr calendar_time at_14_02_11 = 1'700'000'000 - (1'700'000'000 % 86400) + 14 * 3600 + 131;

void set_link(line::line_figures& f, link_state s, platform::steady_time retry_at = {}) {
  f.retry_at.store(retry_at);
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
  // What happened to the log just before this row, if anything: the
  // records are the program's own, so the rows follow one run's log.
  std::function<void()> log;
  const char* wiring;
  std::function<void(line::line_figures&)> set;
  int width;
  const char* text;
};

TEST_F(StatusLine, SaysWhatTheLineIsWiredToHowItStandsAndWhatWasCounted) {
  const text_case cases[] = {
      {"connected, before any record", nullptr, "tcp:hub:10110",
       [](auto& f) { set_link(f, link_state::connected); }, 80,
       "tcp:hub:10110  connected  0 B/s  0 skipped  0 bad checksums  no record yet"},
      {"a serial port, one of each count", nullptr, "/dev/ttyUSB0",
       [](auto& f) {
         set_link(f, link_state::port_open);
         f.sentences_skipped.store(1);
         f.bad_checksums.store(1);
       },
       80, "/dev/ttyUSB0  open  0 B/s  1 skipped  1 bad checksum  no record yet"},
      {"a socket that takes whatever comes", nullptr, "udp:10110",
       [](auto& f) { set_link(f, link_state::listening); }, 80,
       "udp:10110  listening  0 B/s  0 skipped  0 bad checksums  no record yet"},
      {"the log found unwritable at start-up",
       [] { platform::note_log_not_writable("nmea.log", "Permission denied"); }, "/dev/ttyUSB0",
       [](auto& f) { set_link(f, link_state::device_gone); }, 80,
       "/dev/ttyUSB0  device gone  nmea.log not writable: Permission denied"},
      {"then the first record failed", [] { platform::note_record_failed("Permission denied"); },
       "sim", [](auto& f) { set_link(f, link_state::running); }, 80,
       "sim  running  record failed: Permission denied"},
      {"lost, the figures that are 0 left out to fit",
       [] { platform::note_record_written(at_14_02_11); }, "tcp:hub:10110",
       [](auto& f) {
         f.was_connected.store(true);
         set_link(f, link_state::retrying, t0 + 7300ms);
       },
       80, "tcp:hub:10110  connection lost, retry in 8 s  record 14:02:11"},
      {"never connected", nullptr, "gpsd:localhost",
       [](auto& f) { set_link(f, link_state::retrying, t0 + 200ms); }, 80,
       "gpsd:localhost  cannot connect, retry in 1 s  record 14:02:11"},
      {"the attempt is due", nullptr, "tcp:hub:10110",
       [](auto& f) {
         f.was_connected.store(true);
         set_link(f, link_state::retrying, t0);
       },
       80, "tcp:hub:10110  connection lost, retrying  record 14:02:11"},
      {"a recording read to its end", nullptr, "passage.nmea",
       [](auto& f) {
         set_link(f, link_state::end_of_capture);
         f.bad_checksums.store(12);
       },
       80, "passage.nmea  end of capture  12 bad checksums  record 14:02:11"},
      {"a long name shortened in its middle", nullptr,
       "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00",
       [](auto& f) {
         set_link(f, link_state::port_open);
         f.sentences_skipped.store(25);
       },
       80, "/dev/serial/by-id/usb...SB_UART_A50285BI-if00  open  25 skipped  record 14:02:11"},
      {"the dots of a shortened name stay three beside a dot of the name", nullptr,
       "tcp:127.0.0.1:10110",
       [](auto& f) {
         f.was_connected.store(true);
         set_link(f, link_state::retrying, t0);
         f.bad_checksums.store(12);
       },
       80, "tcp:127...1:10110  connection lost, retrying  12 bad checksums  record 14:02:11"},
      {"a narrow terminal is told, and the row cut", nullptr, "tcp:hub:10110",
       [](auto& f) { set_link(f, link_state::connected); }, 60,
       "screen cut at 60 columns  tc...110  connected  record 14:02:"},
  };
  for (const text_case& c : cases) {
    if (c.log) c.log();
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
  EXPECT_EQ(status.text(t0, 80),
            "sim  running  record 14:02:11, last failed: No space left on device")
      << "too long with the figures that are 0";
  platform::note_record_written(at_14_02_11 + 31);
  EXPECT_EQ(status.text(t0, 80),
            "sim  running  0 B/s  0 skipped  0 bad checksums  record 14:02:42");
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

  EXPECT_EQ(drawn(t0), steady + "record 14:02:11");
  EXPECT_EQ(status.next_update(), std::nullopt) << "quiet and steady: no time-out";
  EXPECT_EQ(drawn(t0 + 100ms), "(not drawn)") << "unchanged";

  // Characters come: the rate is taken over a whole second, and a time-out
  // runs until it is back to 0, but none sooner than a second after the
  // last character: until then the line's own wake-ups serve.
  f.characters.store(480);
  EXPECT_EQ(drawn(t0 + 200ms), "(not drawn)");
  EXPECT_EQ(status.next_update(), t0 + 1200ms);
  EXPECT_EQ(drawn(t0 + 1s),
            "tcp:hub:10110  connected  480 B/s  0 skipped  0 bad checksums  "
            "record 14:02:11");
  EXPECT_EQ(status.next_update(), t0 + 2s);

  // Lost half a second later: the change waits for its second.
  f.was_connected.store(true);
  set_link(f, link_state::retrying, t0 + 5500ms);
  EXPECT_EQ(drawn(t0 + 1500ms), "(not drawn)");
  EXPECT_EQ(status.next_update(), t0 + 2s);
  EXPECT_EQ(drawn(t0 + 2s), "tcp:hub:10110  connection lost, retry in 4 s  record 14:02:11");
  // The countdown: the next second of it, no sooner than a second on.
  EXPECT_EQ(status.next_update(), t0 + 3s);
  EXPECT_EQ(drawn(t0 + 3s), "tcp:hub:10110  connection lost, retry in 3 s  record 14:02:11");
  EXPECT_EQ(status.next_update(), t0 + 4s);

  // Back: drawn at the next second, then nothing more is asked for.
  set_link(f, link_state::connected, t0 + 5500ms);
  EXPECT_EQ(drawn(t0 + 3200ms), "(not drawn)");
  EXPECT_EQ(status.next_update(), t0 + 4s);
  EXPECT_EQ(drawn(t0 + 4s), steady + "record 14:02:11");
  EXPECT_EQ(status.next_update(), std::nullopt);
  EXPECT_EQ(drawn(t0 + 100s), "(not drawn)");
  EXPECT_EQ(status.next_update(), std::nullopt);

  // A quiet line after a busy one: 0 once a quiet second has passed, seen by
  // the next update, and then no more time-outs.
  f.characters.store(480 + 960);
  EXPECT_EQ(drawn(t0 + 101s),
            "tcp:hub:10110  connected  960 B/s  0 skipped  0 bad checksums  "
            "record 14:02:11")
      << "960 characters in the second since the last look";
  EXPECT_EQ(status.next_update(), t0 + 102s);
  EXPECT_EQ(drawn(t0 + 102s), steady + "record 14:02:11");
  EXPECT_EQ(status.next_update(), std::nullopt);
}

// A replay at another speed than 1x says so, with the PC's time since it
// began and the share of its file read; its rate is the line's in the PC's
// time: what a user saw on the boat, not characters of the host's second.
TEST_F(StatusLine, AReplayAtAnotherSpeedIsMarkedAndItsRateIsInThePcsTime) {
  platform::note_record_written(at_14_02_11);
  const struct {
    double speed;
    std::chrono::milliseconds pc_second;  // what the host's second is of the PC's
    std::uint64_t in_a_host_second;       // 480 in each of the PC's
    std::uint64_t size;                   // the file's, 0 when not known
    const char* text;
  } cases[] = {
      {1, 1s, 480, 1000,
       "passage.nmea  replaying  480 B/s  0 skipped  0 bad checksums  record 14:02:11"},
      {10, 10s, 4800, 1000, "passage.nmea  replaying 10x, 00:00:10, 37%  480 B/s  record 14:02:11"},
      {0.5, 500ms, 240, 1000,
       "passage.nmea  replaying 0.5x, 00:00:00, 37%  480 B/s  record 14:02:11"},
      {60, 5025s, 2'412'000, 0, "passage.nmea  replaying 60x, 01:23:45  480 B/s  record 14:02:11"},
      {1000, 100'000s, 48'000'000, 1000,
       "passage.nmea  replaying 1000x, 27:46:40, 37%  480 B/s  record 14:02:11"},
      {platform::pc_clock::unbounded, 3h, 5'184'000, 1000,
       "passage.nmea  replaying max, 03:00:00, 37%  480 B/s  record 14:02:11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    line::line_figures f;
    set_link(f, link_state::replaying);
    time_point pc = t0;
    status_line status("passage.nmea", f,
                       {c.speed, [&] { return pc; }, [&] { return std::pair(370ull, c.size); }});
    status.update(t0, 80);
    f.characters.store(c.in_a_host_second);
    pc += c.pc_second;
    EXPECT_EQ(status.update(t0 + 1s, 80), std::optional<std::string>(c.text));
  }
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
      {"a socket that listens", link_state::listening, ""},
      {"a serial port open", link_state::port_open, ""},
      {"a recording at its end", link_state::end_of_capture, ""},
  };
  for (const report_case& c : cases) {
    line::line_figures f;
    f.down_since.store(at_14_02_11);
    set_link(f, c.state);
    EXPECT_EQ(line::link_down_report("tcp:hub:10110", f), c.line) << c.legend;
  }
}

// The time of the last record, at the row's end, and of a link's loss,
// past 2038 as before it.
TEST_F(StatusLine, ClockTextsPastTheYear2038) {
  const struct {
    calendar_time when;
    const char* text;
  } cases[] = {
      {2147483647, "03:14:07"},
      {2147483648, "03:14:08"},
      {4294967296, "06:28:16"},
      {253402300799, "23:59:59"},
  };
  for (const auto& c : cases) {
    platform::note_record_written(c.when);
    line::line_figures f;
    set_link(f, link_state::running);
    const std::string row = status_line("sim", f).text(t0, 80);
    EXPECT_TRUE(row.ends_with(std::string(" ") + c.text)) << c.when << ": " << row;
    set_link(f, link_state::retrying);
    f.down_since.store(c.when);
    EXPECT_EQ(line::link_down_report("tcp:hub:10110", f),
              std::string("tcp:hub:10110: no connection since ") + c.text)
        << c.when;
  }
}

}  // namespace
