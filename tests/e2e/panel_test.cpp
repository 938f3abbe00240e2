// The instrument panel through the built binary in tmux, a real recording
// replayed at line speed (75 s of Sarima V's instruments, one checksum
// damaged by the test): at 80x50 each address's row against the file (its
// rate over the last minute, its count, its meaning), the damaged one's
// BAD 1, every row stale in time after the replay's end with its value
// kept, and then no timer armed. A shorter replay (no snapshot empties the
// PC's table in it) with NMEAMON_SHALLOW above its depths rings the bell
// and marks the depth, which is "depth lost" once the replay ends; at 80x26
// and 80x25 the same replay leaves the PC's rows as at 80x40, with nothing
// under the status line and no bell.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/pane.h"
#include "tests/support/recordings.h"
#include "tests/support/threads.h"

namespace {

using namespace std::chrono_literals;
using e2e::launch;
using e2e::pane;
using e2e::screen_rows;
using clock_type = std::chrono::steady_clock;

constexpr std::size_t bytes_a_second = 480;  // 4800 baud, 10 bits a character
constexpr double line_rate = bytes_a_second;
constexpr int first_panel_row = 27;

// A sentence of the recording: its address and where its line ends (the
// byte after its LF), which is when it has reached the UART.
struct sentence {
  std::string address;
  std::string body;  // after "$", before "*"
  std::size_t end;
};

// The recording's first `bytes` bytes, cut at a line end, and its sentences.
struct replay {
  std::string bytes;
  std::vector<sentence> sentences;

  explicit replay(std::size_t at_least) {
    const std::string whole = support::recording("sarima-v-2006-01-14.nmea");
    bytes = whole.substr(0, whole.find('\n', at_least) + 1);
    read_sentences();
  }
  void read_sentences() {
    sentences.clear();
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t end = bytes.find('\n', at) + 1;
      const std::string_view line(bytes.data() + at, end - at - 1);
      if (line.starts_with('$') && line.size() > 6)
        sentences.push_back(
            {std::string(line.substr(1, 5)), std::string(line.substr(1, line.find('*') - 1)), end});
      at = end;
    }
  }
  // Damages the checksum of the address's first sentence after `offset`;
  // the sentence's end.
  std::size_t damage(std::string_view address, std::size_t offset) {
    for (const sentence& s : sentences) {
      if (s.address != address || s.end < offset) continue;
      char& digit = bytes[s.end - 2];
      digit = digit == '0' ? '1' : '0';
      return s.end;
    }
    return 0;
  }
  double seconds() const { return static_cast<double>(bytes.size()) / line_rate; }
  // An address's sentences that ended in [from, to).
  std::vector<const sentence*> of(std::string_view address, std::size_t from = 0,
                                  std::size_t to = SIZE_MAX) const {
    std::vector<const sentence*> out;
    for (const sentence& s : sentences)
      if (s.address == address && s.end >= from && s.end < to) out.push_back(&s);
    return out;
  }
};

// A row of the panel for an address, by its columns:
//   IIDBT  0.78/s    0.4s ok         1234  depth 31.62 m  103.7 ft
//   SDDPT  stale 14:08:46 ok          310  depth 12.4 m  under keel 12.1 m
struct address_row {
  std::string address, rate, check, count, meaning;
  bool stale = false;
};

std::string trimmed(std::string_view s) {
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(' ') - first + 1));
}

std::map<std::string, address_row> address_rows(const screen_rows& screen) {
  std::map<std::string, address_row> rows;
  for (std::size_t i = first_panel_row - 1; i < screen.size(); ++i) {
    const std::string& r = screen[i];
    if (r.size() < 37 || r[5] != ' ' || r.starts_with("AIS")) continue;
    address_row row;
    row.address = r.substr(0, 5);
    row.stale = r.compare(7, 6, "stale ") == 0;
    row.rate = row.stale ? "" : trimmed(r.substr(7, 6));
    row.check = trimmed(r.substr(22, 7));
    row.count = trimmed(r.substr(30, 7));
    row.meaning = r.size() > 39 ? r.substr(39) : "";
    rows[row.address] = row;
  }
  return rows;
}

// The panel's row that begins so, or "".
std::string row_starting(const screen_rows& screen, std::string_view start) {
  for (std::size_t i = first_panel_row - 1; i < screen.size(); ++i)
    if (screen[i].starts_with(start)) return screen[i];
  return {};
}

std::string field(const std::string& body, int k) {
  std::size_t at = 0;
  for (int i = 0; i < k; ++i) at = body.find(',', at) + 1;
  return body.substr(at, body.find(',', at) - at);
}

// What the panel makes of an address's last sentence, for the kinds whose
// meaning is its fields as sent.
std::optional<std::string> meaning_of(const sentence& s) {
  if (s.address == "IIDBT") return "depth " + field(s.body, 3) + " m  " + field(s.body, 1) + " ft";
  if (s.address == "IIHDT") return "heading " + field(s.body, 1) + " T";
  if (s.address == "IIHDM") return "heading " + field(s.body, 1) + " M";
  if (s.address == "IIVTG")
    return "SOG " + field(s.body, 5) + " kn  COG " + field(s.body, 1) + " T  " + field(s.body, 3) +
           " M";
  return std::nullopt;
}

double seconds_since(clock_type::time_point t) {
  return std::chrono::duration<double>(clock_type::now() - t).count();
}

TEST(Panel, FollowsARealRecordingReplayedAndComesToRest) {
  replay file(75 * bytes_a_second);
  const std::size_t damaged = file.damage("IIDBT", 45 * bytes_a_second);
  ASSERT_GT(damaged, 0u);
  file.read_sentences();

  pane tall(launch{.com1 = "passage.nmea", .wait_for_go = true, .rows = 50});
  std::ofstream(tall.folder() / "passage.nmea", std::ios::binary) << file.bytes;
  tall.go();
  const auto started = clock_type::now();

  // While it plays, past its first minute: each rate against the file's
  // last minute before the place the most frequent address's count says
  // the replay has reached.
  screen_rows seen;
  bool rates_checked = false;
  while (!rates_checked && seconds_since(started) < file.seconds() - 3) {
    std::this_thread::sleep_for(1s);
    seen = tall.capture();
    const auto rows = address_rows(seen);
    auto mwv = rows.find("IIMWV");
    if (mwv == rows.end() || mwv->second.count.empty()) continue;
    const auto count = static_cast<std::size_t>(std::stoul(mwv->second.count));
    const auto all_mwv = file.of("IIMWV");
    if (count == 0 || count > all_mwv.size()) continue;
    const std::size_t reached = all_mwv[count - 1]->end;
    if (reached < 65 * bytes_a_second) continue;
    rates_checked = true;
    int checked = 0;
    for (const auto& [address, row] : rows) {
      const auto in_minute = file.of(address, reached - 60 * bytes_a_second, reached);
      if (in_minute.size() < 40 || row.stale) continue;
      const double expected = static_cast<double>(in_minute.size()) / 60;
      const double shown = std::stod(row.rate);
      EXPECT_NEAR(shown, expected, expected * 0.05 + 0.005) << address;
      ++checked;
    }
    EXPECT_GE(checked, 3) << "addresses of 40 sentences a minute or more";
  }
  EXPECT_TRUE(rates_checked) << "no screen past the first minute showed IIMWV";

  // The end of the replay, as the status line tells it.
  ASSERT_TRUE(tall.wait_for(
      [](const screen_rows& s) {
        return s.size() >= 26 && s[25].find("end of capture") != std::string::npos;
      },
      std::chrono::milliseconds(static_cast<long>(file.seconds() * 1000) + 15'000), &seen))
      << "row 26: " << (seen.size() >= 26 ? seen[25] : "");
  const auto ended = clock_type::now();
  std::map<std::string, address_row> before_stale = address_rows(seen);
  ASSERT_GE(before_stale.size(), 15u) << "the address rows at 80x50";
  EXPECT_EQ(before_stale["IIDBT"].check, "BAD 1") << "the damaged checksum, in its minute";
  EXPECT_NE(row_starting(seen, "not in the PC's table, the readout cannot show them: ").size(), 0u)
      << "25 addresses for a table of 20";

  // Each row turns stale within five times its mean interval (over its last
  // ten sentences, at least 5 s) after its last sentence, give or take the
  // panel's two seconds between draws and the status line's second; it
  // keeps its meaning, and the count is the file's.
  std::map<std::string, double> stale_at;  // seconds after the end was seen
  while (stale_at.size() < before_stale.size() && seconds_since(ended) < 45) {
    std::this_thread::sleep_for(250ms);
    for (const auto& [address, row] : address_rows(tall.capture())) {
      if (!row.stale) {
        before_stale[address] = row;
      } else if (!stale_at.contains(address)) {
        stale_at[address] = seconds_since(ended);
        EXPECT_EQ(row.meaning, before_stale[address].meaning) << address << " kept its value";
      }
    }
  }
  for (const auto& [address, row] : before_stale) {
    SCOPED_TRACE(address);
    const auto all = file.of(address);
    ASSERT_GE(all.size(), 10u);
    EXPECT_EQ(row.count, std::to_string(all.size()));
    const double last = static_cast<double>(all.back()->end) / line_rate;
    const double mean = (last - static_cast<double>(all[all.size() - 10]->end) / line_rate) / 9;
    const double expected = last - file.seconds() + std::max(5 * mean, 5.0);
    ASSERT_TRUE(stale_at.contains(address)) << "never stale";
    EXPECT_GE(stale_at[address], expected - 2.0);
    EXPECT_LE(stale_at[address], expected + 3.5);
    if (std::optional<std::string> meaning = meaning_of(*all.back())) {
      EXPECT_EQ(row.meaning, *meaning) << "its last sentence's fields";
    }
  }

  // At rest once BAD 1 has left its minute: no timer armed, no wake-up.
  const pid_t pid = tall.program_pid();
  ASSERT_GT(pid, 0);
  const double bad_over = static_cast<double>(damaged) / line_rate + 60 - file.seconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(
      static_cast<long>(std::max(0.0, bad_over + 3 - seconds_since(ended)) * 1000)));
  EXPECT_TRUE(e2e::eventually(
      [&] {
        return support::armed_timers(pid) == 0 && support::timed_waits(pid, "com1-delivery") <= 0;
      },
      10'000ms))
      << support::armed_timers(pid) << " timers armed, "
      << support::timed_waits(pid, "com1-delivery") << " threads waiting with a time-out";
  const long switches = support::program_switches(pid, "com1-delivery");
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(support::program_switches(pid, "com1-delivery"), switches) << "woken while at rest";

  tall.type("q");
  EXPECT_EQ(tall.wait_exit(10s), 0);
  // The panel's rows are cleared on the way out.
  const screen_rows last = tall.capture();
  for (std::size_t row = first_panel_row; row < last.size(); ++row)
    EXPECT_EQ(last[row].find("IIMWV"), std::string::npos) << "row " << row + 1 << ": " << last[row];
}

// NMEAMON_SHALLOW above the recording's depths (30 to 32 m): the alarm's row,
// the depth row marked, the bell once a second; the replay's end leaves
// the depth stale, which is "depth lost", and the bell goes on. In a
// terminal of 26 rows or 25, no bell, and the PC's rows as in the tall one.
TEST(Panel, RingsWhileTheDepthIsUnderTheShallowWaterSettingWhereItIsDrawn) {
  replay file(15 * bytes_a_second);
  pane shell(launch{.com1 = "passage.nmea", .wait_for_go = true, .rows = 40, .shallow = "35"});
  pane short_one(launch{.com1 = "passage.nmea", .wait_for_go = true, .rows = 26, .shallow = "35"});
  pane pc_size(launch{.com1 = "passage.nmea", .wait_for_go = true, .rows = 25, .shallow = "35"});
  for (pane* p : {&shell, &short_one, &pc_size})
    std::ofstream(p->folder() / "passage.nmea", std::ios::binary) << file.bytes;
  for (pane* p : {&shell, &short_one, &pc_size}) {
    p->go();
    p->record_output();
  }
  const auto started = clock_type::now();
  screen_rows seen;
  ASSERT_TRUE(shell.wait_for(
      [](const screen_rows& s) {
        return !row_starting(s, "SHALLOW WATER under 35 m since ").empty() &&
               row_starting(s, "IIDBT").find("SHALLOW") != std::string::npos;
      },
      10s, &seen))
      << row_starting(seen, "IIDBT");
  ASSERT_TRUE(shell.wait_for(
      [](const screen_rows& s) {
        return row_starting(s, "SHALLOW WATER").find("depth lost") != std::string::npos;
      },
      std::chrono::milliseconds(static_cast<long>(file.seconds() * 1000) + 15'000), &seen))
      << row_starting(seen, "SHALLOW WATER");
  std::this_thread::sleep_for(3s);
  const double elapsed = seconds_since(started);

  // The replay is over in all three: the PC's rows are the same.
  const screen_rows tall = shell.capture();
  const screen_rows at_26 = short_one.capture();
  const screen_rows at_25 = pc_size.capture();
  ASSERT_EQ(at_26.size(), 26u);
  ASSERT_EQ(at_25.size(), 25u);
  for (std::size_t row = 0; row < 25; ++row) {
    EXPECT_EQ(at_26[row], tall[row]) << "row " << row + 1 << " at 80x26";
    EXPECT_EQ(at_25[row], tall[row]) << "row " << row + 1 << " at 80x25";
  }
  EXPECT_EQ(at_26[25], tall[25]) << "the status line";

  for (pane* p : {&shell, &short_one, &pc_size}) p->type("q");
  for (pane* p : {&shell, &short_one, &pc_size}) EXPECT_EQ(p->wait_exit(10s), 0);
  auto bells = [](const pane& p) {
    const std::string out = p.terminal_output();
    return std::count(out.begin(), out.end(), '\a');
  };
  EXPECT_GE(bells(shell), static_cast<long>(elapsed) - 4)
      << "once a second from the first depth on";
  EXPECT_LE(bells(shell), static_cast<long>(elapsed) + 1) << "no more than once a second";
  EXPECT_EQ(bells(short_one), 0) << "no panel at 80x26, no bell";
  EXPECT_EQ(bells(pc_size), 0) << "no panel at 80x25, no bell";
}

}  // namespace
