// The watch on COM1's line: the checksum check, the counts, and the link's
// changes as the status line sees them.
#include "platform/line/watched_line.h"

#include <gtest/gtest.h>

#include <deque>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/line_helpers.h"
#include "tests/support/recordings.h"

namespace {

using namespace std::chrono_literals;
using line::link_state;

struct sum_case {
  const char* legend;
  const char* bytes;
  int bad;  // sentences whose checksum does not match
};

const sum_case sum_cases[] = {
    {"a sentence whose sum matches", "$GPGLL,4338.996,N,00718.000,E,113833.00,A,A*66\r\n", 0},
    {"one digit wrong", "$GPGLL,4338.996,N,00718.000,E,113833.00,A,A*67\r\n", 1},
    {"a field changed on the way", "$IIDBT,0081.6,f,0024.9,M,0013.7,F*25\r\n", 1},
    {"lower-case digits", "$IIDBT,0081.6,f,0024.9,M,0013.6,F*25\r\n$PNMAA,07*78\r\n", 0},
    {"an encapsulated sentence", "!AIVDM,1,1,,A,13aEOK?P00PD2wVMdLDRhgvL289?,0*26\r\n", 0},
    {"no checksum at all", "$GPAAA,1\r\n$GPBBB,2\n", 0},
    {"a line end where the digits should be", "$PNMAA,07*\r\n$PNMAA,07*7\r\n", 2},
    {"no hex digit after the star", "$PNMAA,07*G8\r\n$PNMAA,07*7X\r\n", 2},
    {"cut short by the next sentence, which matches", "$IIDBT,0081.6,f,002$PNMAA,07*78\r\n", 0},
    {"garbage between sentences", "xx*12\r\n\x01\xff*$PNMAA,07*78\r\nyy*", 0},
    {"sentences back to back without line ends", "$PNMAA,07*78$PNMAA,07*79$PNMAA,07*78", 1},
};

TEST(ChecksumCheck, CountsEachSentenceWhoseSumDoesNotMatch) {
  for (const sum_case& c : sum_cases) {
    line::checksum_check check;
    int bad = 0;
    for (const char* p = c.bytes; *p != '\0'; ++p)
      bad += check.take(static_cast<std::uint8_t>(*p)) ? 1 : 0;
    EXPECT_EQ(bad, c.bad) << c.legend;
  }
}

TEST(ChecksumCheck, FindsTheDamagedSentencesOfARealRecordingAndNoneInCleanOnes) {
  // Counted apart from this code, over each recording's sentences (from a
  // "$" or "!" to the next line end or start): Neutron Dance's instruments
  // lost bytes here and there; the other two boats' lines were clean.
  const std::pair<const char*, int> recordings[] = {
      {"neutron-dance-2016-08-12.nmea", 410},
      {"paccup-start-2008-07-14.nmea", 0},
      {"sarima-v-2006-01-14.nmea", 0},
  };
  for (const auto& [name, bad] : recordings) {
    line::checksum_check check;
    int found = 0;
    for (char c : support::recording(name)) found += check.take(static_cast<std::uint8_t>(c));
    EXPECT_EQ(found, bad) << name;
  }
}

// A line whose link the test sets, with characters and modem changes to
// hand out.
class fake_line final : public line::host_line {
 public:
  std::string name() const override { return "tcp:hub:10110"; }
  int fd() const override { return -1; }
  void on_readable() override { ++reads; }
  bool wants_input() const override { return true; }
  void on_timer() override {}
  bool next(line::line_event& event) override {
    if (events.empty()) return false;
    event = events.front();
    events.pop_front();
    return true;
  }
  void set_format(const line::line_format&) override {}
  void set_modem_control(bool, bool) override {}
  void transmit(std::uint8_t) override {}
  line::link_status status() const override { return link; }
  void set_capture(line::byte_sink*) override {}
  bool is_feed() const override { return feed; }
  void set_sentence_tap(line::sentence_tap* t) override { tap = t; }

  void push(const std::string& bytes) {
    for (char c : bytes)
      events.push_back({line::line_event::character, static_cast<std::uint8_t>(c), 0});
  }

  line::link_status link{link_state::connecting};
  std::deque<line::line_event> events;
  int reads = 0;
  bool feed = false;  // a network feed, as tcp: is
  line::sentence_tap* tap = nullptr;
};

std::string drain(line::host_line& l) {
  std::string out;
  line::line_event e;
  while (l.next(e))
    if (e.kind == line::line_event::character) out += static_cast<char>(e.value);
  return out;
}

TEST(WatchedLine, PassesTheLineThroughAndCountsItsCharactersAndBadSums) {
  fake_line inner;
  line::line_figures figures;
  line::watched_line watched(inner, figures, {});
  const std::string bytes = "$PNMAA,07*78\r\n$PNMAA,07*77\r\n";
  inner.push(bytes);
  inner.events.push_back({line::line_event::modem_lines, line::modem_dcd, 0});
  inner.push("$PNMAA,07*7");
  inner.push("8\r\n");

  EXPECT_EQ(watched.name(), "tcp:hub:10110");
  watched.on_readable();
  EXPECT_EQ(inner.reads, 1);
  EXPECT_EQ(drain(watched), bytes + "$PNMAA,07*78\r\n");
  EXPECT_EQ(figures.characters.load(), bytes.size() + 14) << "a modem change is no character";
  EXPECT_EQ(figures.bad_checksums.load(), 1u);
}

// A line that passes every character to the UART is framed by the watch,
// with the one lexer's rules: sentences split anywhere, cut short by a new
// start, garbage and line errors between them; a network feed's line, whose
// live feed frames for the tap before its overload policy, is left to it.
TEST(WatchedLine, FramesTheSentencesOfALineThatDoesNotFrameItsOwn) {
  fake_line inner;
  line::line_figures figures;
  line::watched_line watched(inner, figures, {});
  support::recording_tap tap;
  watched.set_sentence_tap(&tap);
  const std::string bytes =
      "junk$IIDBT,0081.6,f,0024.9,M,0013.6,F*25\r\n$IIVHW,,,220.0,M$PNMAA,07*78\n"
      "!AIVDM,1,1,,A,13aEOK?P00PD2wVMdLDRhgvL289?,0*26\r\n$GPAAA,1\r";
  inner.push(bytes.substr(0, 20));
  inner.events.push_back({line::line_event::character, 'f', line::err_framing});
  inner.events.push_back({line::line_event::modem_lines, line::modem_dcd, 0});
  inner.push("\r\n" + bytes.substr(20));
  drain(watched);
  EXPECT_EQ(tap.bytes, bytes.size() + 3) << "each character, an errored one too";
  const std::vector<std::string> expected = {
      "$IIDBT,0081.6,f,f",  // the errored byte, then a line end
      "$PNMAA,07*78",       // the one before it cut short
      "!AIVDM,1,1,,A,13aEOK?P00PD2wVMdLDRhgvL289?,0*26",
      "$GPAAA,1",
  };
  EXPECT_EQ(tap.sentences, expected);
  EXPECT_EQ(figures.bad_checksums.load(), 0u) << "the checksum check is not disturbed";

  fake_line network;
  network.feed = true;
  line::watched_line watched_network(network, figures, {});
  watched_network.set_sentence_tap(&tap);
  EXPECT_EQ(network.tap, &tap) << "the network feed's own framing feeds it";
  network.push("$PNMAA,07*78\r\n");
  drain(watched_network);
  EXPECT_EQ(tap.sentences, expected) << "what reaches the UART is not framed again";
  EXPECT_EQ(tap.bytes, bytes.size() + 3);
}

TEST(WatchedLine, NotesEachChangeOfTheLinkOnceAndWhenItWentDown) {
  fake_line inner;
  line::line_figures figures;
  int changes = 0;
  std::int64_t wall = 1000;
  line::watched_line watched(
      inner, figures, [&] { ++changes; }, [&] { return wall; });
  EXPECT_EQ(figures.link(), link_state::connecting);
  EXPECT_EQ(figures.down_since.load(), 1000) << "down from the start";
  EXPECT_FALSE(figures.was_connected.load());

  // Up: one change; asking again without a change is none.
  wall = 1005;
  inner.link = {link_state::connected, {}, 3};
  watched.on_readable();
  watched.on_timer();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(figures.link(), link_state::connected);
  EXPECT_TRUE(figures.was_connected.load());
  EXPECT_EQ(figures.sentences_skipped.load(), 3u);
  EXPECT_EQ(figures.down_since.load(), 1000);

  // Lost: retrying, with the time of the next attempt; down since the loss.
  wall = 1060;
  const platform::steady_time attempt{std::chrono::hours(2)};
  inner.link = {link_state::retrying, attempt, 3};
  watched.on_timer();
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(figures.link(), link_state::retrying);
  EXPECT_EQ(figures.next_attempt(), attempt);
  EXPECT_EQ(figures.down_since.load(), 1060);

  // Still down while the next attempt connects: the loss keeps its time.
  wall = 1062;
  inner.link = {link_state::connecting, attempt + 10s, 3};
  watched.on_timer();
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(figures.down_since.load(), 1060);

  // A recording at its end is seen when the line runs dry.
  inner.link = {link_state::end_of_capture};
  line::line_event e;
  EXPECT_FALSE(watched.next(e));
  EXPECT_EQ(changes, 4);
  EXPECT_EQ(figures.link(), link_state::end_of_capture);
}

}  // namespace
