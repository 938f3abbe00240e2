// The live feed: the latest sentence of each address waits for the line,
// the waiting addresses sharing its time; "!" sentences in the time left;
// whole sentences only; what cannot be one discarded and counted; what the
// overload policy kept off counted as skipped, of each kind.
#include "platform/line/live_feed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/report.h"
#include "tests/support/busy_hub.h"
#include "tests/support/line_helpers.h"

namespace {

using namespace line;
using namespace support;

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
      {"beyond 256 addresses waiting, a further one is dropped, line end and all",
       {fed(many_addresses(0, 257))},
       many_addresses(0, 256),
       0,
       1,
       0},
      {"once one has gone, a further address finds room again",
       {fed(many_addresses(0, 256)), line_takes(11), fed(many_addresses(256, 257))},
       many_addresses(0, 257),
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
// sentences a second in turn, and besides them `ais_rate` AIS sentences (!)
// a second, the line taking 480 bytes a second, stepped every 10 ms: what
// reached the line, how stale a row ever was (the time from a sentence's
// sending until the next one of its address arrived in whole, or the first
// one did), and the longest gap between two sentences of an address reaching
// the line (or from the start to its first).
struct hub {
  std::vector<std::size_t> lengths;
  int rate;  // sentences a second
  int ais_rate = 0;
  int seconds = 60;
};

struct hub_run {
  std::size_t sentences_sent = 0;
  std::size_t sentences_got = 0;
  std::size_t ais_sent = 0;
  std::size_t ais_got = 0;
  std::size_t on_its_way = 0;       // 1 while the line has taken part of one
  std::vector<double> stalest;      // seconds, per address
  std::vector<double> longest_gap;  // seconds, per address
  std::vector<std::string> not_whole;
};

std::string hub_address(std::size_t a) {
  return "PN" + std::string(1, static_cast<char>('A' + a / 26)) +
         std::string(1, static_cast<char>('A' + a % 26)) + "X";
}

// The n-th AIS sentence: 52 bytes, as a position report is, and the n of one.
std::string ais_sentence(std::size_t n) {
  return "!AIVDM,1,1,,A,13aEOK?P00PD2wVMdLDRhg" + std::to_string(100000 + n) + ",0*00\r\n";
}
std::size_t ais_number(const std::string& s) {
  return s.size() < 13 ? 0 : std::strtoul(s.c_str() + s.size() - 13, nullptr, 10) - 100000;
}

// The address of a hub's sentence as it reached the line (from its name:
// a count too wide for its digits is cut), or none.
std::optional<std::size_t> address_of(const std::string& s, const hub& h) {
  if (s.size() < 7 || s[0] != '$' || s[3] < 'A' || s[4] < 'A') return std::nullopt;
  const std::size_t a =
      static_cast<std::size_t>(s[3] - 'A') * 26 + static_cast<std::size_t>(s[4] - 'A');
  if (a >= h.lengths.size() || s.compare(1, 5, hub_address(a)) != 0) return std::nullopt;
  return a;
}

hub_run run_hub(live_feed& feed, const hub& h) {
  const std::size_t addresses = h.lengths.size();
  hub_run run;
  run.stalest.assign(addresses, 0);
  run.longest_gap.assign(addresses, 0);
  // Each address's latest sentences sent, newest last, and when: the line
  // gets one of these, never older ones, since a newer one replaces it.
  std::vector<std::deque<std::pair<std::string, double>>> sent(addresses);
  std::vector<double> shown_sent_at(addresses, 0);  // of the latest arrived
  std::vector<double> arrived_at(addresses, 0);     // the latest
  std::vector<bool> shown(addresses, false);
  std::string partial;
  double line_budget = 0;
  double send_budget = 0;
  double ais_budget = 0;
  std::size_t last_ais = 0;
  for (int step = 0; step < h.seconds * 100; ++step) {
    const double now = step / 100.0;
    for (send_budget += h.rate / 100.0; send_budget >= 1; send_budget -= 1) {
      const std::size_t a = run.sentences_sent % addresses;
      sent[a].emplace_back(
          support::busy_hub::sentence_of(hub_address(a), h.lengths[a], run.sentences_sent), now);
      if (sent[a].size() > 256) sent[a].pop_front();
      take(feed, sent[a].back().first);
      ++run.sentences_sent;
    }
    for (ais_budget += h.ais_rate / 100.0; ais_budget >= 1; ais_budget -= 1)
      take(feed, ais_sentence(run.ais_sent++));
    line_budget += 4.8;
    const auto n = static_cast<std::size_t>(line_budget);
    line_budget -= static_cast<double>(n);
    partial += drain(feed, n);
    for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
      const std::string s = partial.substr(0, end + 1);
      partial.erase(0, end + 1);
      if (s[0] == '!') {
        // In the order they were sent, some left out.
        const std::size_t n = ais_number(s);
        if (n >= run.ais_sent || (run.ais_got > 0 && n <= last_ais) || s != ais_sentence(n))
          run.not_whole.push_back(s);
        last_ais = n;
        ++run.ais_got;
        continue;
      }
      const std::optional<std::size_t> address = address_of(s, h);
      const auto found = address ? std::find_if(sent[*address].rbegin(), sent[*address].rend(),
                                                [&](const auto& one) { return one.first == s; })
                                 : sent[0].rend();
      if (!address || found == sent[*address].rend()) {
        run.not_whole.push_back(s);
        continue;
      }
      const std::size_t a = *address;
      const double stale = shown[a] ? now - shown_sent_at[a] : now;
      run.stalest[a] = std::max(run.stalest[a], stale);
      run.longest_gap[a] = std::max(run.longest_gap[a], now - arrived_at[a]);
      shown[a] = true;
      shown_sent_at[a] = found->second;
      arrived_at[a] = now;
      ++run.sentences_got;
    }
  }
  for (std::size_t a = 0; a < addresses; ++a)
    if (!shown[a]) run.stalest[a] = run.longest_gap[a] = 1e9;
  run.on_its_way = partial.empty() ? 0 : 1;
  return run;
}

TEST(LiveFeed, EveryAddressOfABusyHubReachesTheLineWithinFiveSeconds) {
  std::vector<std::size_t> fifteen;
  fifteen.reserve(support::busy_hub::addresses);
  for (int i = 0; i < support::busy_hub::addresses; ++i)
    fifteen.push_back(support::busy_hub::length(i));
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
    const hub_run run = run_hub(feed, {c.lengths, c.rate});
    EXPECT_TRUE(run.not_whole.empty()) << run.not_whole.front();
    for (std::size_t a = 0; a < c.lengths.size(); ++a)
      EXPECT_LE(run.stalest[a], 5.0) << "address " << a << " of " << c.lengths[a] << " bytes";
    // Every sentence sent reached the line, was replaced, or still waits
    // (the one on its way counted with them).
    EXPECT_EQ(run.sentences_got + feed.skipped() + feed.waiting() + run.on_its_way,
              run.sentences_sent);
    EXPECT_EQ(feed.dropped(), 0u);
  }
}

// However many addresses wait (up to the most that may), each gets its
// share of the line's time: the longest gap between two of its sentences
// reaching the line is at most N times its own sentence's time on the line,
// and 2 s more, for N addresses waiting.
TEST(LiveFeed, EveryWaitingAddressGetsItsShareOfTheLineHoweverManyWait) {
  std::vector<std::size_t> one_short_among_long(19, 82);
  one_short_among_long.push_back(14);
  // NMEA's sentences are 82 bytes at most.
  std::vector<std::size_t> all_lengths;
  for (std::size_t i = 0; i < live_feed::most_addresses; ++i)
    all_lengths.push_back(14 + i * 68 / 255);
  struct {
    const char* legend;
    hub h;
  } const cases[] = {
      {"20 addresses of 82 bytes at 2,000 a second", {std::vector<std::size_t>(20, 82), 2000}},
      {"40 addresses of 82 bytes at 2,000 a second", {std::vector<std::size_t>(40, 82), 2000}},
      {"64 addresses of 82 bytes at 2,000 a second",
       {std::vector<std::size_t>(64, 82), 2000, 0, 90}},
      {"256 addresses of 82 bytes, as many as may wait",
       {std::vector<std::size_t>(live_feed::most_addresses, 82), 2000, 0, 200}},
      {"one short address among 19 long ones", {one_short_among_long, 2000}},
      {"256 addresses of 14 to 82 bytes", {all_lengths, 2000, 0, 400}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    live_feed feed("tcp:hub:10110");
    const hub_run run = run_hub(feed, c.h);
    EXPECT_TRUE(run.not_whole.empty()) << run.not_whole.front();
    const auto n = static_cast<double>(c.h.lengths.size());
    double worst = 0;  // of the gaps, as a share of their bound
    for (std::size_t a = 0; a < c.h.lengths.size(); ++a) {
      const double sentence_time = static_cast<double>(c.h.lengths[a]) * 10 / 4800;
      const double bound = n * sentence_time + 2;
      EXPECT_LE(run.longest_gap[a], bound)
          << "address " << a << " of " << c.h.lengths[a] << " bytes";
      worst = std::max(worst, run.longest_gap[a] / bound);
    }
    std::printf("%s: the longest gap is %.0f%% of its bound\n", c.legend, 100 * worst);
    EXPECT_EQ(run.sentences_got + feed.skipped() + feed.waiting() + run.on_its_way,
              run.sentences_sent);
    EXPECT_EQ(feed.dropped(), 0u);
  }
}

// The monitor shows "$" sentences only: "!" sentences (AIS) get the line's
// time that no waiting "$" address needs, in the order they came, and those
// given up for newer ones meanwhile are counted.
TEST(LiveFeed, AisSentencesGetTheLineTimeLeftAndWhatThatKeepsOffIsCounted) {
  struct {
    const char* legend;
    hub h;
    bool all_ais_pass;  // else none reaches the line while the $ wait
  } const cases[] = {
      {"$ sentences far beyond the line: no AIS reaches it",
       {std::vector<std::size_t>(20, 82), 1000, 10},
       false},
      {"$ and AIS within the line together: all of them reach it",
       {std::vector<std::size_t>(10, 30), 10, 2},
       true},
      {"$ at 70% of the line and AIS at 54%: AIS gets the rest",
       {std::vector<std::size_t>(8, 42), 8, 5},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    live_feed feed("tcp:hub:10110");
    const hub_run run = run_hub(feed, c.h);
    EXPECT_TRUE(run.not_whole.empty()) << run.not_whole.front();
    EXPECT_EQ(run.sentences_got + run.ais_got + feed.skipped() + feed.waiting() + run.on_its_way,
              run.sentences_sent + run.ais_sent)
        << "every sentence reached the line, waits, or was counted as skipped";
    const std::size_t ais_bytes = ais_sentence(0).size();
    const std::size_t dollar_rate = static_cast<std::size_t>(c.h.rate) * c.h.lengths[0];
    if (c.all_ais_pass) {
      EXPECT_EQ(feed.skipped(), 0u);
      EXPECT_GE(run.ais_got + 1, run.ais_sent);
    } else if (dollar_rate > 480) {
      EXPECT_EQ(run.ais_got, 0u);
      EXPECT_EQ(feed.encapsulated_skipped(), run.ais_sent - live_feed::most_encapsulated);
    } else {
      // The $ addresses lose nothing, and the line never idles while AIS
      // waits: it carries all the $ sentences and the AIS in the rest.
      EXPECT_EQ(feed.replaced(), 0u);
      EXPECT_GT(feed.encapsulated_skipped(), 0u);
      const std::size_t carried = run.sentences_got * c.h.lengths[0] + run.ais_got * ais_bytes;
      EXPECT_GE(carried + live_feed::longest_sentence + 2,
                static_cast<std::size_t>(480 * c.h.seconds));
    }
  }
}

// One count of what the overload policy kept off the line, skipped, as the
// status line shows it, and what it was made of.
// The tap hears every whole sentence the feed sent, those the overload
// policy then keeps off the line too (replaced, AIS given up, no room), and
// every byte; what is no sentence it does not hear.
void hear_every_sentence() {
  live_feed feed("tcp:hub:10110");
  recording_tap tap;
  feed.set_tap(&tap);
  std::string bytes = "garbage\r\n";
  std::vector<std::string> expected;
  for (int i = 0; i < 5; ++i) {
    expected.push_back("$IIDBT,00" + std::to_string(i) + ".0,f,,M,,F");
    bytes += expected.back() + "\r\n";
  }
  for (int i = 0; i < 40; ++i) {
    expected.push_back("!AIVDM,1,1,,A," + std::to_string(i) + ",0");
    bytes += expected.back() + "\n";
  }
  bytes += "$IIMWV,cut short";
  take(feed, bytes);
  feed.cut();
  take(feed, "$GPRMC,in a datagram");
  feed.end_line();
  expected.emplace_back("$GPRMC,in a datagram");
  EXPECT_GT(feed.skipped(), 0u) << "the line took nothing meanwhile";
  EXPECT_EQ(tap.sentences, expected);
  EXPECT_EQ(tap.bytes, bytes.size() + 20);
}

TEST(LiveFeed, ItsTapHearsEverySentenceBeforeTheOverloadPolicy) {
  hear_every_sentence();
  // Its exit report is not the next test's.
  platform::report_set("tcp:hub:10110 skipped", "");
  platform::report_set("tcp:hub:10110 discarded", "");
}

TEST(LiveFeed, TheExitReportCountsTheSkippedSentencesOfEachKindAndTheDiscardedBytes) {
  const std::string sentence = "$IIDBT,044.1,f,013.4,M,007.3,F*12\r\n";
  const std::string ais = "!AIVDM,1,1,,A,13aEOK?P00PD2wVMdLDRhgvL289?,0*26\r\n";
  {
    live_feed feed("tcp:hub.local:10110");
    for (int i = 0; i < 8; ++i) take(feed, sentence);  // the first waits, 7 replace it
    for (int i = 0; i < 33; ++i) take(feed, ais);      // 32 wait, the first given up
    take(feed, many_addresses(0, 256));                // 255 wait, 1 has no room
    take(feed, std::string(3, '\0'));
    EXPECT_EQ(feed.skipped(), 9u);
    EXPECT_EQ(feed.waiting(), 256u + 32u);
  }
  {
    live_feed feed("udp:10110");
    for (int i = 0; i < 3; ++i) take(feed, sentence);
    EXPECT_EQ(feed.skipped(), 2u);
  }
  ::testing::internal::CaptureStderr();
  platform::report_print();
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(report,
            "tcp:hub.local:10110: 9 sentences skipped, the feed sending more than 4800 baud "
            "carries: 7 replaced by a newer one of their address, 1 AIS (!), the $ sentences "
            "taking the line's time, 1 beyond 256 addresses waiting\n"
            "tcp:hub.local:10110: 3 bytes discarded that could not be part of a sentence\n"
            "udp:10110: 2 sentences skipped, the feed sending more than 4800 baud carries: "
            "replaced by a newer one of their address\n");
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
