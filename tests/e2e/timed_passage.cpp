/*
 * Gives the lines of a recording their own line times and produces two logs from them. The lines
 * go straight to one monitor rig for the live log, and into a timed capture that a second rig
 * receives through the file line. So the capture has to be written before it is replayed, with the
 * end time passed in by the caller. The last functions pair the records of two parsed logs by
 * index and compare bodies and dates.
 */
#include "tests/e2e/timed_passage.h"

#include <algorithm>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <stdexcept>

#include "platform/host/pc_clock.h"
#include "platform/line/capture.h"
#include "platform/line/file_line.h"
#include "tests/support/monitor_rig.h"

namespace e2e {

namespace {
using support::monitor_rig;

constexpr int line_rate = 480;          // bytes a second at 4800 baud
constexpr milliseconds read_every{40};  // the delivery's slice
}  // namespace

std::vector<timed_line> passage(const std::string& recording, std::size_t count) {
  std::vector<timed_line> lines;
  milliseconds at{0};
  milliseconds second{0};
  int in_second = 0;
  for (std::size_t from = 0, n = 0; from < recording.size() && n < count; n++) {
    // A last line without a newline is still taken: find gives npos, the minimum turns that into
    // the last index, and end lands just past it.
    const std::size_t end = std::min(recording.find('\n', from), recording.size() - 1) + 1;
    lines.push_back({at, recording.substr(from, end - from)});
    // The division rounds down, so the added millisecond keeps the next line from starting too
    // early: 50 bytes need 104.17 ms and count as 105.
    at += milliseconds(lines.back().text.size() * 1000 / line_rate + 1);
    from = end;
    if (++in_second == 12) {
      in_second = 0;
      second += std::chrono::seconds(1);
      // Twelve lines of 30 bytes end at 756 ms and wait for 1000; twelve of 60 end at 1512 and go
      // on without a gap.
      at = std::max(at, second);
    }
    if (n % 40 == 39) {
      at += std::chrono::seconds(40 + static_cast<int>(n / 40 % 4) * 20);
      // Seconds count from the end of the quiet; otherwise second would lag behind at and the
      // bursts would lose their pacing.
      second = at;
    }
  }
  return lines;
}

void write_timed_capture(const std::vector<timed_line>& lines, const std::string& path) {
  auto opened = line::capture::open(path, {}, line::capture::form::timed, {"/dev/ttyUSB0", false});
  if (!opened) throw std::runtime_error(opened.error());
  line::capture& capture = *opened.value();
  for (const timed_line& l : lines) {
    // The read comes strictly after the line's start: 0 gives 40 ms, and both 80 and 85 give 120.
    const auto read_at = (l.at / read_every + 1) * read_every;
    capture.write(reinterpret_cast<const std::uint8_t*>(l.text.data()), l.text.size(),
                  platform::wall_time(milliseconds(capture_start_ms) + read_at));
  }
  capture.close();
}

std::string live_log(const std::vector<timed_line>& lines) {
  monitor_rig live;
  for (const timed_line& l : lines) live.send_at(l.at, l.text);
  // The key's time comes from the last line, so lines must not be empty.
  live.key_at(lines.back().at + std::chrono::seconds(2));
  if (live.run() != 0) throw std::runtime_error("the live run did not end with status 0");
  return live.log_text();
}

// The file line on the rig's line clock, its characters handed to the wire
// as the delivery would, a slice at a time; the calendar the PC's, set by
// the recording.
std::string replayed_log(const std::string& capture_path, milliseconds end) {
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
  if (!made) throw std::runtime_error(made.error());
  line::file_line& file = *made.value();
  // These steps run inside replay.run(), so pc and file must outlive it. Five characters every 10
  // ms make 500 a second, enough to keep up with the line's 480.
  for (milliseconds t{0}; t < end; t += milliseconds(10))
    replay.at(t, [&] {
      if (file.wants_input()) file.on_readable();
      std::string out;
      line::line_event e;
      while (out.size() < 5 && file.next(e)) out += static_cast<char>(e.value);
      if (!out.empty()) replay.send(out);
    });
  replay.key_at(end);
  if (replay.run() != 0) throw std::runtime_error("the replay did not end with status 0");
  return replay.log_text();
}

std::int64_t seconds_of(const std::string& date) {
  std::tm parts{};
  std::istringstream(date) >> std::get_time(&parts, "%a %b %d %H:%M:%S %Y");
  // timegm takes the fields as UTC, so the host's time zone does not shift the result.
  return static_cast<std::int64_t>(timegm(&parts));
}

faults records_differ(const parsed_log& a, const parsed_log& b) {
  faults found;
  if (a.records.size() != b.records.size())
    found.push_back(std::to_string(b.records.size()) + " records against " +
                    std::to_string(a.records.size()));
  // Records pair by position, so one missing early on can make the later pairs differ too.
  for (std::size_t i = 0; i < std::min(a.records.size(), b.records.size()); i++) {
    if (a.records[i].bodies != b.records[i].bodies)
      found.push_back("record " + std::to_string(i) + ": other bodies");
    const std::int64_t apart = seconds_of(b.records[i].date) - seconds_of(a.records[i].date);
    if (apart < -1 || apart > 1)
      found.push_back("record " + std::to_string(i) + ": its date line " + std::to_string(apart) +
                      " s off");
  }
  return found;
}

std::string records_compared(const parsed_log& a, const parsed_log& b) {
  std::size_t other_bodies = 0;
  std::size_t a_second_off = 0;
  for (std::size_t i = 0; i < std::min(a.records.size(), b.records.size()); i++) {
    other_bodies += a.records[i].bodies != b.records[i].bodies ? 1 : 0;
    const std::int64_t apart = seconds_of(b.records[i].date) - seconds_of(a.records[i].date);
    // Only a gap of exactly one second counts here; larger ones are reported by records_differ.
    a_second_off += apart == -1 || apart == 1 ? 1 : 0;
  }
  return std::to_string(a.records.size()) + " records, " + std::to_string(other_bodies) +
         " with other bodies, " + std::to_string(a_second_off) + " with a date line a second off";
}

}  // namespace e2e
