// Replay of a capture file or a FIFO: at the pace the line takes, losing
// nothing, quiet at the end, never spinning; a timed recording with each
// sentence at its moment, a network feed's through the live overload
// policy.
#include "platform/line/file_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/line/live_feed.h"
#include "platform/line/tag_block.h"
#include "tests/support/file_text.h"
#include "tests/support/line_helpers.h"
#include "tests/support/scratch_folder.h"

namespace {

using namespace line;
using namespace support;

std::unique_ptr<file_line> open_file(const std::string& path, platform::clock_fn clock = {},
                                     file_line::placing_fn placing = {}) {
  auto made = file_line::open(path, path, std::move(clock), std::move(placing));
  EXPECT_TRUE(made) << made.error();
  if (!made) return nullptr;
  return std::move(made.value());
}

// Bytes of the file the line has read so far: its read position.
std::size_t read_so_far(const file_line& l) {
  return static_cast<std::size_t>(::lseek(l.fd(), 0, SEEK_CUR));
}

TEST(FileLine, ReplaysEachRealCaptureByteForByteAtTheLineRate) {
  for (const char* name : {"paccup-start-2008-07-14.nmea", "sarima-v-2006-01-14.nmea",
                           "neutron-dance-2016-08-12.nmea"}) {
    SCOPED_TRACE(name);
    const std::string path = support::recording_path(name);
    const std::string recorded = support::file_text(path);
    ASSERT_FALSE(recorded.empty());
    auto l = open_file(path);
    ASSERT_TRUE(l);

    // The delivery thread's part, 10 ms of line time a step: 4.8 characters
    // at 4800 baud.
    std::string replayed;
    double budget = 0;
    std::size_t most_ahead = 0;
    for (int step = 0; step < 100000 && (l->wants_input() || replayed.size() < recorded.size());
         ++step) {
      if (l->wants_input()) {
        ASSERT_TRUE(readable(l->fd(), 0)) << "a file is always readable";
        l->on_readable();
        if (l->fd() >= 0) most_ahead = std::max(most_ahead, read_so_far(*l) - replayed.size());
      }
      budget += 4.8;
      line_event e;
      for (; budget >= 1 && l->next(e); budget -= 1) replayed += static_cast<char>(e.value);
    }
    EXPECT_TRUE(replayed == recorded)
        << "replayed " << replayed.size() << " of " << recorded.size() << " bytes, or changed some";
    EXPECT_LE(most_ahead, file_line::buffer_size) << "read ahead of the line";
    // Quiet at the end, and nothing left to wait for.
    line_event e;
    EXPECT_FALSE(l->next(e));
    EXPECT_FALSE(l->wants_input());
    EXPECT_EQ(l->timeout(), std::nullopt);
  }
}

TEST(FileLine, ReadsNoFurtherWhileTheLineTakesNothing) {
  auto l = open_file(support::recording_path("sarima-v-2006-01-14.nmea"));
  ASSERT_TRUE(l);
  for (int i = 0; i < 10 && l->wants_input(); ++i) l->on_readable();
  EXPECT_FALSE(l->wants_input()) << "a full buffer needs no wait for the file";
  EXPECT_LE(read_so_far(*l), file_line::buffer_size);
  l->on_readable();  // called anyway: still takes nothing more
  EXPECT_LE(read_so_far(*l), file_line::buffer_size);
}

TEST(FileLine, AnEmptyFileIsQuietAtOnce) {
  support::scratch_folder dir;
  { std::ofstream(dir / "empty.nmea"); }
  auto l = open_file(dir / "empty.nmea");
  ASSERT_TRUE(l);
  ASSERT_TRUE(l->wants_input());
  l->on_readable();
  EXPECT_FALSE(l->wants_input());
  EXPECT_EQ(take_all(*l), "");
}

TEST(FileLine, AFifoReplaysEachWriterInTurnAndIdlesBetween) {
  support::scratch_folder dir;
  const std::string fifo = dir / "feed";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto l = open_file(fifo);  // no writer yet: the open does not wait
  ASSERT_TRUE(l);
  EXPECT_FALSE(readable(l->fd(), 0)) << "nothing to read before a writer comes";

  const std::string first = "$IIDBT,044.1,f,013.4,M,007.3,F*12\r\n";
  const std::string second = "$IIMTW,18.5,C*10\r\n";
  for (const std::string& text : {first, second}) {
    {
      unique_fd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
      ASSERT_TRUE(writer) << "a writer can open while the line holds the FIFO";
      ASSERT_EQ(::write(writer.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }  // the writer goes away
    EXPECT_EQ(receive(*l, text.size()), text);
    // The writer has gone: the line must not see the FIFO as readable (a
    // hang-up or an end of file would make the delivery thread spin).
    EXPECT_TRUE(l->wants_input());
    EXPECT_FALSE(readable(l->fd(), 0)) << "readable with no writer: would spin";
  }
}

// A timed capture: the marker line, then each sentence at its time, in ms
// from `start`.
struct timed_sentence {
  std::int64_t ms;
  std::string text;
};
std::string timed_file(const std::vector<timed_sentence>& sentences, const char* kind = "line") {
  constexpr std::int64_t start = 1'700'000'000'000;
  std::string file = std::string("# nmeamon timed capture: ") + kind + " test\r\n";
  for (const timed_sentence& s : sentences) {
    char block[tag_block::longest_time_block];
    const std::size_t n =
        tag_block::write_time(platform::wall_time(std::chrono::milliseconds(start + s.ms)), block);
    file += std::string(block, n) + s.text;
  }
  return file;
}

// The delivery's part on the line's clock, 10 ms a step, 4.8 characters a
// step at 4800 baud: what reaches the line, and when each "$" did (ms from
// the first). While the line holds bytes back it must say how long for, or
// the delivery would never come back.
struct replayed {
  std::string bytes;
  std::vector<std::int64_t> starts;
};
replayed play(host_line& l, virtual_clock& clock, std::chrono::seconds length) {
  replayed r;
  const platform::steady_time begin = clock.now;
  std::optional<platform::steady_time> first;
  std::optional<platform::steady_time> timer;
  double budget = 0;
  for (; clock.now - begin < length; clock.advance(10ms)) {
    if (l.wants_input()) l.on_readable();
    if (timer && clock.now >= *timer) {
      timer.reset();
      l.on_timer();
    }
    // The wire's time carries over while characters wait, not while idle.
    budget += 4.8;
    line_event e;
    bool waiting = true;
    for (; budget >= 1 && (waiting = l.next(e)); budget -= 1) {
      if (e.value == '$' || e.value == '!') {
        if (!first) first = clock.now;
        r.starts.push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.now - *first).count());
      }
      r.bytes += static_cast<char>(e.value);
    }
    if (!waiting) budget = std::min(budget, 1.0);
    if (const auto wait = l.timeout()) timer = clock.now + *wait;
  }
  return r;
}

TEST(FileLine, ATimedCapturePlacesEachSentenceAtItsMomentNeverFasterThanTheLine) {
  const std::string a = "$IIDBT,044.1,f,013.4,M,007.3,F*12\r\n";  // 36 bytes: 75 ms of line
  const std::string b = "$IIMTW,18.5,C*10\r\n";
  const std::int64_t day = 86'400'000;
  support::scratch_folder dir;
  const std::string path = dir / "timed.nmea";
  std::ofstream(path, std::ios::binary) << timed_file({
      {0, a},
      {100, b},                  // 100 ms on
      {40'000, a},               // after a quiet of 40 s
      {40'000, a},               // at once: at line speed behind it
      {40'000, a},               //
      {100'000, b},              // a minute on
      {100'000 + day, a},        // a day on: a quiet minute
      {100'000 + day - 50, b},   // back: at once
      {100'000 + day + 950, b},  // a second after it, placed from it
  });
  virtual_clock clock;
  // The calendar of the PC that replays it: placed at the first sentence,
  // and again at each jump.
  std::vector<std::pair<std::int64_t, std::int64_t>> placings;  // recorded, placed: ms
  const platform::steady_time begin = clock.now;
  auto l = open_file(path, clock.fn(), [&](platform::wall_time recorded, platform::steady_time at) {
    placings.emplace_back(
        std::chrono::duration_cast<std::chrono::milliseconds>(recorded.time_since_epoch()).count() -
            1'700'000'000'000,
        std::chrono::duration_cast<std::chrono::milliseconds>(at - begin).count());
  });
  ASSERT_TRUE(l);
  const replayed r = play(*l, clock, 200s);
  const std::vector<std::pair<std::int64_t, std::int64_t>> expected_placings{
      {0, 0}, {100'000 + day, 160'000}, {100'000 + day - 50, 160'080}};
  ASSERT_EQ(placings.size(), expected_placings.size());
  for (std::size_t i = 0; i < placings.size(); i++) {
    EXPECT_EQ(placings[i].first, expected_placings[i].first) << "placing " << i;
    EXPECT_NEAR(static_cast<double>(placings[i].second),
                static_cast<double>(expected_placings[i].second), 10.0)
        << "placing " << i;
  }
  EXPECT_EQ(r.bytes, a + b + a + a + a + b + a + b + b);
  // Each at its moment (a step late at most), the burst a line time apart.
  const std::vector<std::int64_t> expected{0,       100,     40'000,  40'075, 40'150,
                                           100'000, 160'000, 160'075, 161'075};
  ASSERT_EQ(r.starts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); i++)
    EXPECT_NEAR(static_cast<double>(r.starts[i]), static_cast<double>(expected[i]), 10.0)
        << "sentence " << i;
  EXPECT_EQ(l->clock_jumps(), 2u);
  EXPECT_EQ(l->status().state, link_state::end_of_capture);
}

// The line asks for a time-out only while a sentence is not yet due: once
// it is, the next look takes it, and a time-out of 0 would only make its
// waiter spin until then (for ever on a virtual clock, which such a wait
// does not move). Here the wire is still busy with the sentence before when
// the next one falls due, so nobody looks for a character time.
TEST(FileLine, ASentenceThatIsDueAsksForNoTimeOut) {
  const std::string a = "$IIDBT,044.1,f,013.4,M,007.3,F*12\r\n";  // 75 ms of line
  const std::string b = "$IIMTW,18.5,C*10\r\n";
  support::scratch_folder dir;
  const std::string path = dir / "timed.nmea";
  std::ofstream(path, std::ios::binary) << timed_file({{0, a}, {50, b}});
  virtual_clock clock;
  auto l = open_file(path, clock.fn());
  ASSERT_TRUE(l);
  l->on_readable();
  line_event e;
  std::string got;
  while (l->next(e)) got += static_cast<char>(e.value);
  EXPECT_EQ(got, a);
  clock.advance(10ms);
  EXPECT_EQ(l->timeout(), std::chrono::milliseconds(40)) << "until the next is due";
  clock.advance(50ms);
  EXPECT_EQ(l->timeout(), std::nullopt) << "due: nothing to wait for";
  ASSERT_TRUE(l->next(e));
  EXPECT_EQ(e.value, '$') << "taken at the next look";
}

// A hub's bursts, more than the line carries: the replay of its timed
// capture is what the live feed put on the line.
TEST(FileLine, ANetworkFeedsTimedCaptureGoesThroughTheLiveOverloadPolicy) {
  std::vector<timed_sentence> sentences;
  for (int second = 0; second < 20; second++)
    for (int address = 0; address < 30; address++) {
      char text[64];
      std::snprintf(text, sizeof text, "$II%c%cX,%d,%d*00\r\n", 'A' + address % 26,
                    'A' + address / 26, second, address);
      sentences.push_back({std::int64_t{second} * 1000, text});
    }
  support::scratch_folder dir;
  const std::string path = dir / "hub.nmea";
  std::ofstream(path, std::ios::binary) << timed_file(sentences, "feed");

  virtual_clock clock;
  auto l = open_file(path, clock.fn());
  ASSERT_TRUE(l);
  recording_tap tap;
  l->set_sentence_tap(&tap);
  const replayed replay = play(*l, clock, 30s);

  // Live: each second's burst taken at once, the line drained alike.
  struct burst_line final : host_line {
    const std::vector<timed_sentence>& sentences;
    virtual_clock& clock;
    platform::steady_time begin;
    std::size_t given = 0;
    live_feed feed{"tcp:hub"};
    burst_line(const std::vector<timed_sentence>& s, virtual_clock& c)
        : sentences(s), clock(c), begin(c.now) {}
    std::string name() const override { return "tcp:hub"; }
    int fd() const override { return -1; }
    void on_readable() override {}
    bool wants_input() const override { return true; }
    bool next(line_event& e) override {
      for (; given < sentences.size() &&
             clock.now - begin >= std::chrono::milliseconds(sentences[given].ms);
           given++)
        feed.take(reinterpret_cast<const std::uint8_t*>(sentences[given].text.data()),
                  sentences[given].text.size());
      return feed.next(e);
    }
    void set_format(const line_format&) override {}
    void set_modem_control(bool, bool) override {}
    void transmit(std::uint8_t) override {}
    void set_capture(byte_sink*) override {}
  } live(sentences, clock);
  const replayed direct = play(live, clock, 30s);

  EXPECT_GT(l->status().sentences_skipped, 0u) << "the bursts are more than the line carries";
  EXPECT_TRUE(replay.bytes == direct.bytes)
      << "replayed " << replay.bytes.size() << " bytes, live " << direct.bytes.size();
  EXPECT_TRUE(l->is_feed());
  // The instrument panel's tap hears every sentence, the skipped ones too.
  ASSERT_EQ(tap.sentences.size(), sentences.size());
  for (std::size_t i = 0; i < sentences.size(); ++i)
    EXPECT_EQ(tap.sentences[i] + "\r\n", sentences[i].text) << "sentence " << i;
}

// The logs of other tools, replayed with their times: Signal K's at its
// milliseconds, gpsfake's at its sentences' UTC, those without one at once
// after the one before. Signal K's times set the replaying PC's calendar;
// gpsfake's, times of day without a date, do not.
TEST(FileLine, SignalKAndGpsfakeLogsReplayWithTheirTiming) {
  const struct {
    const char* legend;
    std::string log;
    std::vector<std::int64_t> starts;  // ms from the first
    std::size_t placings;              // told to the calendar
  } cases[] = {
      {"Signal K",
       "1700000000000;N;$IIMTW,18.5,C*10\n"
       "1700000000500;I;{\"updates\":[]}\n"
       "1700000002500;N;$IIMTW,18.6,C*13\n"
       "1700000047500;N;$IIMTW,18.7,C*12\n",
       {0, 2500, 47500},
       1},
      {"gpsfake",
       "# Name: a GPS\n"
       "$GPGGA,120000.00,4338.996,N,00718.000,E,1,08,1.0,10.0,M,,M,,*6A\r\n"
       "$GPGSA,A,3,,,,,,,,,,,,,1.0,1.0,1.0*33\r\n"
       "$GPGGA,120001.50,4338.996,N,00718.000,E,1,08,1.0,10.0,M,,M,,*6E\r\n"
       "$GPGGA,120045.00,4338.996,N,00718.000,E,1,08,1.0,10.0,M,,M,,*6F\r\n",
       {0, 140, 1500, 45000},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    support::scratch_folder dir;
    const std::string path = dir / "log.nmea";
    std::ofstream(path, std::ios::binary) << c.log;
    virtual_clock clock;
    std::size_t placings = 0;
    auto l = open_file(path, clock.fn(),
                       [&](platform::wall_time, platform::steady_time) { placings++; });
    ASSERT_TRUE(l);
    const replayed r = play(*l, clock, 60s);
    EXPECT_EQ(placings, c.placings);
    ASSERT_EQ(r.starts.size(), c.starts.size());
    for (std::size_t i = 0; i < c.starts.size(); i++)
      EXPECT_NEAR(static_cast<double>(r.starts[i]), static_cast<double>(c.starts[i]), 10.0)
          << "sentence " << i;
  }
}

}  // namespace
