// A passage with quiet stretches of 40 s and more, run live in-process on
// the virtual line clock with a timed capture of what the line read, then
// replayed from that capture through the file line on the same clock: the
// replay's nmea.log holds the live one's records, bodies and date lines. The
// replaying PC's calendar is set by the recording, so its date lines are the
// boat's although its host's calendar reads another year.
// The live capture's times are those of reads once a slice, as the delivery
// reads, so each sentence is replayed up to a slice after it came live.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/pc_clock.h"
#include "platform/line/capture.h"
#include "platform/line/file_line.h"
#include "tests/e2e/checks.h"
#include "tests/support/file_text.h"
#include "tests/support/monitor_rig.h"
#include "tests/support/recordings.h"
#include "tests/support/scratch_folder.h"

namespace {

using std::chrono::milliseconds;
using support::monitor_rig;

constexpr int line_rate = 480;                        // bytes a second at 4800 baud
constexpr milliseconds read_every{40};                // the delivery's slice
constexpr std::int64_t start_ms = 1'700'000'000'000;  // the capture's first second

// A date line's time, in seconds.
std::int64_t seconds_of(const std::string& date) {
  std::tm parts{};
  std::istringstream(date) >> std::get_time(&parts, "%a %b %d %H:%M:%S %Y");
  return static_cast<std::int64_t>(timegm(&parts));
}

struct timed_line {
  milliseconds at;  // line time its first byte went on the wire
  std::string text;
};

// A real recording given timing of its own: its lines at line speed in
// bursts of a dozen a second, and after every fortieth a quiet of 40 to
// 100 s.
std::vector<timed_line> passage(const std::string& recording) {
  std::vector<timed_line> lines;
  milliseconds at{0};
  milliseconds second{0};
  int in_second = 0;
  for (std::size_t from = 0, n = 0; from < recording.size(); n++) {
    const std::size_t end = std::min(recording.find('\n', from), recording.size() - 1) + 1;
    lines.push_back({at, recording.substr(from, end - from)});
    at += milliseconds(lines.back().text.size() * 1000 / line_rate + 1);
    from = end;
    if (++in_second == 12) {
      in_second = 0;
      second += std::chrono::seconds(1);
      at = std::max(at, second);
    }
    if (n % 40 == 39) {
      at += std::chrono::seconds(40 + static_cast<int>(n / 40 % 4) * 20);
      second = at;
    }
  }
  return lines;
}

TEST(TimedReplay, AReplayOfALiveRunsTimedCaptureWritesItsRecords) {
  const std::vector<timed_line> lines = passage(support::recording("sarima-v-2006-01-14.nmea"));
  ASSERT_GT(lines.back().at, std::chrono::minutes(5));
  support::scratch_folder dir;
  const std::string capture_path = dir / "passage.nmea";

  // Live: each line on the wire at its time; the capture takes what a read
  // once a slice would have taken, at that read's time.
  std::string live_log;
  {
    monitor_rig live;
    for (const timed_line& l : lines) live.send_at(l.at, l.text);
    auto opened =
        line::capture::open(capture_path, {}, line::capture::form::timed, {"/dev/ttyUSB0", false});
    ASSERT_TRUE(opened) << opened.error();
    line::capture& capture = *opened.value();
    for (const timed_line& l : lines) {
      const auto read_at = (l.at / read_every + 1) * read_every;
      capture.write(reinterpret_cast<const std::uint8_t*>(l.text.data()), l.text.size(),
                    platform::wall_time(milliseconds(start_ms) + read_at));
    }
    capture.close();
    live.key_at(lines.back().at + std::chrono::seconds(2));
    ASSERT_EQ(live.run(), 0);
    live_log = live.log_text();
  }

  // The replay: the file line on the rig's line clock, its characters handed
  // to the wire as the delivery would, a slice at a time; the calendar the
  // PC's, on a host whose own reads 2033.
  std::string replay_log;
  {
    monitor_rig replay;
    platform::steady_time origin{};
    platform::pc_clock pc(
        1, [&] { return origin + replay.line_time(); },
        [] { return platform::wall_time(std::chrono::seconds(2'000'000'000)); });
    replay.use_calendar([&] { return pc.calendar(); });
    auto made = line::file_line::open(
        "passage.nmea", capture_path, [&] { return pc.now(); },
        [&](platform::wall_time recorded, platform::steady_time at) {
          pc.set_calendar(recorded, at);
        });
    ASSERT_TRUE(made) << made.error();
    line::file_line& file = *made.value();
    const milliseconds end = lines.back().at + std::chrono::seconds(2);
    for (milliseconds t{0}; t < end; t += milliseconds(10))
      replay.at(t, [&] {
        if (file.wants_input()) file.on_readable();
        std::string out;
        line::line_event e;
        while (out.size() < 5 && file.next(e)) out += static_cast<char>(e.value);
        if (!out.empty()) replay.send(out);
      });
    replay.key_at(end);
    ASSERT_EQ(replay.run(), 0);
    replay_log = replay.log_text();
  }

  const e2e::parsed_log live_records = e2e::parse_log(live_log);
  const e2e::parsed_log replayed = e2e::parse_log(replay_log);
  EXPECT_EQ(live_records.problems, e2e::faults{});
  EXPECT_EQ(replayed.problems, e2e::faults{});
  ASSERT_GE(live_records.records.size(), 8u) << "records across the quiet stretches";
  ASSERT_EQ(replayed.records.size(), live_records.records.size());
  // The bodies the same; a date line a second off where a read's slice
  // moved a record's first sentence across a second.
  std::size_t differing = 0;
  std::size_t dates_off = 0;
  for (std::size_t i = 0; i < live_records.records.size(); i++) {
    const e2e::log_record& a = live_records.records[i];
    const e2e::log_record& b = replayed.records[i];
    if (a.bodies != b.bodies) differing++;
    if (a.date != b.date) dates_off++;
    EXPECT_LE(std::abs(seconds_of(a.date) - seconds_of(b.date)), 1) << "record " << i;
  }
  EXPECT_EQ(differing, 0u) << "of " << live_records.records.size() << " records";
  std::printf("%zu records, %zu with other bodies, %zu with a date line a second off\n",
              live_records.records.size(), differing, dates_off);
}

}  // namespace
