// The live feed: whole lines kept for the line, about one second of line time
// at most, whole sentences dropped beyond that and counted.
#include "platform/line/live_feed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/report.h"
#include "tests/line/line_test_util.h"

namespace {

using namespace line;
using namespace line_test;

void take(live_feed& feed, const std::string& bytes) {
  feed.take(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::string drain(live_feed& feed, std::size_t at_most = SIZE_MAX) {
  std::string out;
  line_event e;
  while (out.size() < at_most && feed.next(e)) out += static_cast<char>(e.value);
  return out;
}

std::size_t sentences_in(const std::vector<std::string>& lines) {
  std::size_t n = 0;
  for (const std::string& l : lines)
    if (l.find_first_of("$!") != std::string::npos) ++n;
  return n;
}

// Whether `got`, cut at its line ends, is made of lines of `sent`, whole and
// in their order.
::testing::AssertionResult whole_lines_in_order(const std::string& got,
                                                const std::vector<std::string>& sent) {
  std::size_t at = 0;
  for (const std::string& line : lines_of(got)) {
    while (at < sent.size() && sent[at] != line) ++at;
    if (at == sent.size())
      return ::testing::AssertionFailure() << "not a whole line of the feed, in order: " << line;
    ++at;
  }
  return ::testing::AssertionSuccess();
}

TEST(live_feed, holds_one_second_of_line_time) {
  live_feed feed("tcp:hub:10110");
  struct {
    line_format format;
    std::size_t limit;
  } const cases[] = {
      {{4800, 8, 1, parity_t::none}, 480},
      {{9600, 8, 1, parity_t::none}, 960},
      {{4800, 7, 2, parity_t::even}, 436},  // 11 bits a character
      {{1200, 8, 1, parity_t::none}, 256},  // never less than a long sentence
  };
  for (const auto& c : cases) {
    feed.set_format(c.format);
    EXPECT_EQ(feed.limit(), c.limit) << c.format.baud << " baud";
  }
}

TEST(live_feed, passes_a_feed_within_the_line_rate_unchanged) {
  live_feed feed("tcp:hub:10110");
  // Split anywhere, as a socket hands them over.
  const std::string text = "$IIDBT,044.1,f,013.4,M,007.3,F*12\r\n!AIVDM,1,1,,A,13aE,0*5C\r\n";
  take(feed, text.substr(0, 10));
  EXPECT_EQ(feed.waiting(), 0u) << "half a sentence is not yet for the line";
  take(feed, text.substr(10, 30));
  take(feed, text.substr(40));
  EXPECT_EQ(drain(feed), text);
  EXPECT_EQ(feed.dropped(), 0u);
}

TEST(live_feed, a_flood_loses_whole_sentences_and_keeps_the_lag_under_a_second) {
  // A hub sending 2,000 bytes a second of a real recording, while the line
  // takes 480, stepped every 10 ms for a minute.
  live_feed feed("tcp:hub:10110");
  const std::vector<std::string> sent =
      lines_of(read_file(support::recording_path("paccup-start-2008-07-14.nmea")));
  std::size_t next_line = 0;
  std::string got;
  double send_budget = 0;
  double line_budget = 0;
  std::size_t most_waiting = 0;
  for (int step = 0; step < 6000 && next_line < sent.size(); ++step) {
    for (send_budget += 20; next_line < sent.size() && send_budget >= sent[next_line].size();
         ++next_line) {
      send_budget -= sent[next_line].size();
      take(feed, sent[next_line]);
    }
    most_waiting = std::max(most_waiting, feed.waiting());
    line_budget += 4.8;
    std::size_t now = static_cast<std::size_t>(line_budget);
    line_budget -= now;
    got += drain(feed, now);
  }
  got += drain(feed);
  std::vector<std::string> sent_so_far(sent.begin(), sent.begin() + next_line);

  EXPECT_LE(most_waiting, feed.limit());
  EXPECT_TRUE(whole_lines_in_order(got, sent_so_far));
  EXPECT_EQ(sentences_in(lines_of(got)) + feed.dropped(), sentences_in(sent_so_far));
  EXPECT_GT(feed.dropped(), sentences_in(sent_so_far) / 2) << "three quarters cannot be carried";
}

TEST(live_feed, a_line_longer_than_the_backlog_is_dropped_whole) {
  live_feed feed("udp:10110");
  take(feed, "$GPGGA," + std::string(600, '1'));
  take(feed, "*00\r\n$IIMTW,18.5,C*10\r\n");
  EXPECT_EQ(drain(feed), "\n$IIMTW,18.5,C*10\r\n");
  EXPECT_EQ(feed.dropped(), 1u);
}

TEST(live_feed, lines_without_a_sentence_are_not_counted_as_sentences) {
  live_feed feed("udp:10110");
  take(feed, "$IIDBT," + std::string(470, '0') + "\r\n");  // fills the backlog
  take(feed, "Initializing..\r\n$IIMTW,18.5,C*10\r\n");
  EXPECT_EQ(feed.dropped(), 1u);
}

TEST(live_feed, a_cut_discards_the_unfinished_sentence) {
  live_feed feed("tcp:hub:10110");
  take(feed, "$IIMTW,18.5,C*10\r\n$GPGGA,1203");
  feed.cut();
  take(feed, "$IIDBT,044.1,f,013.4,M,007.3,F*12\r\n");
  EXPECT_EQ(drain(feed), "$IIMTW,18.5,C*10\r\n$IIDBT,044.1,f,013.4,M,007.3,F*12\r\n");
}

TEST(live_feed, the_exit_report_counts_the_dropped_sentences) {
  live_feed feed("tcp:hub.local:10110");
  const std::string sentence = "$IIDBT,044.1,f,013.4,M,007.3,F*12\r\n";  // 35 bytes
  for (int i = 0; i < 20; ++i) take(feed, sentence);                     // 13 fit in 480
  ::testing::internal::CaptureStderr();
  platform::report_print();
  std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(feed.dropped(), 7u);
  EXPECT_NE(report.find("tcp:hub.local:10110: 7 sentences dropped; the feed sends more than "
                        "4800 baud carries\n"),
            std::string::npos)
      << report;
}

}  // namespace
