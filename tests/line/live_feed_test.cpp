// The live feed: the latest sentence of each address waits for the line,
// served in turn; whole sentences only; what cannot be one discarded and
// counted; replaced and dropped sentences counted apart.
#include "platform/line/live_feed.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/report.h"
#include "tests/line/line_test_util.h"
#include "tests/support/busy_hub.h"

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

// One step of a case: bytes from the feed, characters taken by the line,
// the end of a datagram, or a dropped connection.
struct step {
  enum kind_t { feed, line_takes, end_line, cut } kind;
  std::string bytes;  // feed
  std::size_t count;  // line_takes
};
step fed(std::string bytes) { return {step::feed, std::move(bytes), 0}; }
step line_takes(std::size_t n) { return {step::line_takes, {}, n}; }
const step datagram_end{step::end_line, {}, 0};
const step connection_cut{step::cut, {}, 0};

std::string many_addresses(int from, int to) {
  std::string out;
  for (int i = from; i < to; ++i) out += "$GP" + std::to_string(100 + i) + ",x\r\n";
  return out;
}

TEST(LiveFeed, KeepsTheLatestSentenceOfEachAddressInTurn) {
  const std::string a1 = "$IIDBT,044.1,f,013.4,M,007.3,F*12\r\n";
  const std::string a2 = "$IIDBT,044.2,f,013.5,M,007.4,F*12\r\n";
  const std::string b1 = "$IIMTW,18.5,C*10\r\n";
  const std::string b2 = "$IIMTW,18.6,C*13\r\n";
  const std::string longest = "$GPXTE," + std::string(live_feed::longest_sentence - 7, '1');
  struct {
    const char* legend;
    std::vector<step> steps;
    std::string line_gets;  // everything the line takes after the steps
    std::uint64_t replaced, dropped, discarded;
  } const cases[] = {
      {"within the line rate, split anywhere, it passes unchanged",
       {fed(a1.substr(0, 9)), fed(a1.substr(9) + b1.substr(0, 1)), fed(b1.substr(1))},
       a1 + b1,
       0,
       0,
       0},
      {"a newer sentence of a waiting address replaces it in its place",
       {fed(a1 + b1 + a2)},
       a2 + b1,
       1,
       0,
       0},
      {"a sentence on its way to the line is finished whole",
       {fed(a1), line_takes(5), fed(a2)},
       a1 + a2,
       0,
       0,
       0},
      {"an address that sends without pause waits its turn behind the others",
       {fed(a1 + b1), line_takes(a1.size()), fed(a2 + a1 + a2 + a1 + a2)},
       a1 + b1 + a2,
       4,
       0,
       0},
      {"long sentences get their turn among short ones",
       {fed(a1 + b1 + a2 + b2 + a1 + b1 + a2 + b2)},
       a2 + b2,
       6,
       0,
       0},
      {"CR, LF and CR LF all end a sentence, which goes with CR LF",
       {fed("$IIMTW,1\n$IIDBT,2\r$IIHDM,3\r\n")},
       "$IIMTW,1\r\n$IIDBT,2\r\n$IIHDM,3\r\n",
       0,
       0,
       0},
      {"an LF after a CR in the next piece is no empty line of its own",
       {fed("$IIMTW,1\r"), fed("\n$IIDBT,2\r\n")},
       "$IIMTW,1\r\n$IIDBT,2\r\n",
       0,
       0,
       0},
      {"! sentences are sentences too",
       {fed("!AIVDM,1,1,,A,13aE,0*5C\r\n")},
       "!AIVDM,1,1,,A,13aE,0*5C\r\n",
       0,
       0,
       0},
      {"a new $ cuts a sentence short: the cut part is discarded",
       {fed("$IIMTW,17.5,C$IIDBT,1\r\n")},
       "$IIDBT,1\r\n",
       0,
       0,
       13},
      {"other lines are discarded; empty lines cost nothing",
       {fed("Initializing..\r\n\r\n\n" + b1)},
       b1,
       0,
       0,
       14},
      {"NUL bytes are discarded", {fed(std::string(1000, '\0') + b1)}, b1, 0, 0, 1000},
      {"the longest sentence is kept", {fed(longest + "\r\n")}, longest + "\r\n", 0, 0, 0},
      {"one byte more is no sentence, up to the next start",
       {fed(longest + "1*00\r\n" + b1)},
       b1,
       0,
       0,
       live_feed::longest_sentence + 4},
      {"an endless line in pieces is discarded as it comes",
       {fed("$GPGGA,"), fed(std::string(100000, 'x')), fed("\r\n" + b1)},
       b1,
       0,
       0,
       100007},
      {"a datagram's end ends the sentence open there",
       {fed("$IIMTW,17.5,C"), datagram_end, fed("$IIDBT,1\r\n")},
       "$IIMTW,17.5,C\r\n$IIDBT,1\r\n",
       0,
       0,
       0},
      {"a dropped connection discards the sentence it cut",
       {fed(b1 + "$GPGGA,1203"), connection_cut, fed(a1)},
       b1 + a1,
       0,
       0,
       11},
      {"beyond 32 addresses waiting, a further one is dropped, line end and all",
       {fed(many_addresses(0, 33))},
       many_addresses(0, 32),
       0,
       1,
       0},
      {"once one has gone, a further address finds room again",
       {fed(many_addresses(0, 32)), line_takes(11), fed(many_addresses(32, 33))},
       many_addresses(0, 33),
       0,
       0,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    live_feed feed("tcp:hub:10110");
    std::string got;
    for (const step& s : c.steps) {
      switch (s.kind) {
        case step::feed:
          take(feed, s.bytes);
          break;
        case step::line_takes:
          got += drain(feed, s.count);
          break;
        case step::end_line:
          feed.end_line();
          break;
        case step::cut:
          feed.cut();
          break;
      }
    }
    got += drain(feed);
    EXPECT_EQ(got, c.line_gets);
    EXPECT_EQ(feed.replaced(), c.replaced);
    EXPECT_EQ(feed.dropped(), c.dropped);
    EXPECT_EQ(feed.discarded(), c.discarded);
  }
}

// A hub of the given sentence lengths (one address each) sending `rate`
// sentences a second in turn, the line taking 480 bytes a second, stepped
// every 10 ms for a minute: what reached the line, and how stale a row ever
// was (the time from a sentence's sending until the next one of its address
// arrived in whole, or the first one did).
struct hub_run {
  std::size_t sentences_sent = 0;
  std::size_t sentences_got = 0;
  std::size_t on_its_way = 0;   // 1 while the line has taken part of one
  std::vector<double> stalest;  // seconds, per address
  std::vector<std::string> not_whole;
};

hub_run run_hub(live_feed& feed, const std::vector<std::size_t>& lengths, int rate) {
  hub_run run;
  run.stalest.assign(lengths.size(), 0);
  std::map<std::string, std::pair<int, double>> sent_at;  // sentence: address, time
  std::vector<double> shown_sent_at(lengths.size(), 0);   // of the latest arrived
  std::vector<bool> shown(lengths.size(), false);
  std::string partial;
  double line_budget = 0;
  double send_budget = 0;
  for (int step = 0; step < 6000; ++step) {
    const double now = step / 100.0;
    for (send_budget += rate / 100.0; send_budget >= 1; send_budget -= 1, ++run.sentences_sent) {
      const int a = static_cast<int>(run.sentences_sent % lengths.size());
      const std::string address = "PN" + std::string(1, static_cast<char>('A' + a / 26)) +
                                  std::string(1, static_cast<char>('A' + a % 26)) + "X";
      std::string s = busy_hub::sentence_of(address, lengths[a], run.sentences_sent);
      sent_at[s] = {a, now};
      take(feed, s);
    }
    line_budget += 4.8;
    const auto n = static_cast<std::size_t>(line_budget);
    line_budget -= static_cast<double>(n);
    partial += drain(feed, n);
    for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
      const std::string s = partial.substr(0, end + 1);
      partial.erase(0, end + 1);
      auto found = sent_at.find(s);
      if (found == sent_at.end()) {
        run.not_whole.push_back(s);
        continue;
      }
      const auto [a, sent] = found->second;
      const double stale = shown[a] ? now - shown_sent_at[a] : now;
      run.stalest[a] = std::max(run.stalest[a], stale);
      shown[a] = true;
      shown_sent_at[a] = sent;
      ++run.sentences_got;
    }
  }
  for (std::size_t a = 0; a < lengths.size(); ++a)
    if (!shown[a]) run.stalest[a] = 1e9;
  run.on_its_way = partial.empty() ? 0 : 1;
  return run;
}

TEST(LiveFeed, EveryAddressOfABusyHubReachesTheLineWithinFiveSeconds) {
  std::vector<std::size_t> fifteen;
  fifteen.reserve(busy_hub::addresses);
  for (int i = 0; i < busy_hub::addresses; ++i) fifteen.push_back(busy_hub::length(i));
  std::vector<std::size_t> one_long_among_short(19, 14);
  one_long_among_short.push_back(82);
  struct {
    const char* legend;
    std::vector<std::size_t> lengths;
    int rate;  // sentences a second
  } const cases[] = {
      {"15 addresses of 14 to 82 bytes at 1,000 a second", fifteen, 1000},
      {"20 addresses of 82 bytes at 1,000 a second", std::vector<std::size_t>(20, 82), 1000},
      {"one long address among 19 short ones at 2,000 a second", one_long_among_short, 2000},
      {"15 addresses just above the line rate", fifteen, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    live_feed feed("tcp:hub:10110");
    const hub_run run = run_hub(feed, c.lengths, c.rate);
    EXPECT_TRUE(run.not_whole.empty()) << run.not_whole.front();
    for (std::size_t a = 0; a < c.lengths.size(); ++a)
      EXPECT_LE(run.stalest[a], 5.0) << "address " << a << " of " << c.lengths[a] << " bytes";
    // Every sentence sent reached the line, was replaced, or still waits
    // (the one on its way counted with them).
    EXPECT_EQ(
        run.sentences_got + feed.replaced() + feed.dropped() + feed.waiting() + run.on_its_way,
        run.sentences_sent);
    EXPECT_EQ(feed.dropped(), 0u);
  }
}

TEST(LiveFeed, TheExitReportCountsReplacedDroppedAndDiscardedApart) {
  {
    live_feed feed("tcp:hub.local:10110");
    const std::string sentence = "$IIDBT,044.1,f,013.4,M,007.3,F*12\r\n";
    for (int i = 0; i < 8; ++i) take(feed, sentence);  // the first waits, 7 replace it
    take(feed, many_addresses(0, 32));                 // 31 wait, 1 has no room
    take(feed, std::string(3, '\0'));
  }
  ::testing::internal::CaptureStderr();
  platform::report_print();
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(report,
            "tcp:hub.local:10110: 7 sentences replaced by a newer one of the same address; the "
            "feed sends more than 4800 baud carries\n"
            "tcp:hub.local:10110: 1 sentence dropped, more than 32 addresses waiting for the "
            "line\n"
            "tcp:hub.local:10110: 3 bytes discarded that could not be part of a sentence\n");
}

TEST(LiveFeed, AFeedThatLostNothingLeavesTheReportEmpty) {
  {
    live_feed feed("udp:10110");
    take(feed, "$IIMTW,18.5,C*10\r\n\r\n");
    drain(feed);
  }
  ::testing::internal::CaptureStderr();
  platform::report_print();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
