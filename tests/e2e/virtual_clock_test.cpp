// The monitor in-process on the virtual line clock, fed for many minutes of
// line time: each real capture whole, and a soak of everything a wire can
// bring, line errors and clock jumps included. Once a second of line time,
// and at the end, the table, the screen and nmea.log are checked against
// what holds whatever came: whole records, at most 20 slots, rows 2 to 21
// showing the valid slots and nothing else, rows 22 to 24 the readout; for
// each capture, the readout of the depth, wind and heading its table holds.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "monitor/nmea.h"
#include "platform/line/host_line.h"
#include "serial/serial.h"
#include "tests/e2e/checks.h"
#include "tests/e2e/mixed_stream.h"
#include "tests/support/monitor_rig.h"
#include "tests/support/recordings.h"

namespace {

using std::chrono::seconds;
using support::milliseconds;
using support::monitor_rig;

constexpr int line_rate = 480;  // bytes a second at 4800 baud

std::vector<std::string> screen_now() {
  std::vector<std::string> rows;
  for (int r = 1; r <= 25; r++) rows.push_back(monitor_rig::row_trimmed(r));
  return rows;
}

// The table and the screen agree: slot i on row i+2 exactly, the rows below
// the last valid slot blank (a slot with control bytes moves the cursor as
// it is drawn, and is not compared).
e2e::faults table_faults() {
  e2e::faults found;
  if (sentence_cnt < 0 || sentence_cnt > max_sentences) {
    found.push_back("sentence_cnt is " + std::to_string(sentence_cnt));
    return found;
  }
  for (int i = 0; i < max_sentences; i++) {
    const std::string row = monitor_rig::row(i + 2);
    std::string expected(80, ' ');
    if (i < sentence_cnt) {
      const std::string slot = sentence[i];
      bool drawn_as_is = true;
      for (unsigned char c : slot) drawn_as_is = drawn_as_is && c >= 0x20;
      if (!drawn_as_is) continue;
      expected.replace(0, slot.size(), slot);
    }
    if (row != expected)
      found.push_back("row " + std::to_string(i + 2) + " is \"" + monitor_rig::row_trimmed(i + 2) +
                      "\" with " + std::to_string(sentence_cnt) + " slots valid");
  }
  return found;
}

// A record never holds two bodies that the table would have kept in one
// slot.
e2e::faults doubled_addresses(const e2e::parsed_log& log) {
  e2e::faults found;
  for (const e2e::log_record& record : log.records)
    for (std::size_t a = 0; a < record.bodies.size(); a++)
      for (std::size_t b = a + 1; b < record.bodies.size(); b++)
        if (std::strncmp(record.bodies[a].c_str(), record.bodies[b].c_str(), 5) == 0)
          found.push_back("the record of " + record.date + " holds both \"" + record.bodies[a] +
                          "\" and \"" + record.bodies[b] + "\"");
  return found;
}

// Faults seen at the checks, each kept once, so a fault that lasts does not
// flood the report.
struct fault_log {
  std::set<std::string> seen;
  int checks = 0;
  void add(const e2e::faults& found) {
    for (const std::string& fault : found)
      if (seen.size() < 50) seen.insert(fault);
  }
  void check_model() {
    checks++;
    add(e2e::screen_faults(screen_now()));
    add(table_faults());
  }
};

// ---- Each real capture, whole ----

struct recording_case {
  const char* legend;
  const char* file;
};

void PrintTo(const recording_case& c, std::ostream* out) { *out << c.file; }

std::vector<std::string> valid_slots() {
  std::vector<std::string> slots;
  for (int i = 0; i < sentence_cnt && i < max_sentences; i++) slots.emplace_back(sentence[i]);
  return slots;
}

class Recording : public testing::TestWithParam<recording_case> {};

TEST_P(Recording, ReplayedWholeLeavesAScreenAndALogThatHoldTogether) {
  const std::string bytes = support::recording(GetParam().file);
  const int line_seconds = static_cast<int>(bytes.size() / line_rate) + 2;

  monitor_rig m;
  m.send(bytes);
  fault_log faults;
  // A full table's addresses, slot by slot, until the next record.
  std::vector<std::string> full_table;
  std::size_t full_table_log = 0;
  int full_tables = 0;
  // Readout rows seen written at the checks, each row counted once a check.
  int readout_rows_shown = 0;
  for (int s = 1; s <= line_seconds; s++) {
    m.at(seconds(s), [&] {
      faults.check_model();
      const std::vector<std::string> rows = screen_now();
      faults.add(e2e::readout_faults(rows, valid_slots()));
      for (int r = 22; r <= 24; r++) readout_rows_shown += rows[r - 1].empty() ? 0 : 1;
      if (sentence_cnt != max_sentences) return;
      full_tables++;
      std::vector<std::string> addresses;
      addresses.reserve(max_sentences);
      for (const char* slot : sentence) addresses.push_back(std::string(slot).substr(0, 5));
      const std::size_t log_size = m.log_text().size();
      if (log_size == full_table_log && !full_table.empty() && addresses != full_table)
        faults.add({"a full table changed its addresses before a record"});
      full_table = addresses;
      full_table_log = log_size;
    });
  }
  ASSERT_EQ(m.run(), 0);
  faults.check_model();
  EXPECT_EQ(faults.checks, line_seconds + 1);
  EXPECT_EQ(faults.seen, std::set<std::string>{});

  const e2e::parsed_log log = e2e::parse_log(m.log_text());
  EXPECT_EQ(log.problems, e2e::faults{});
  // A byte comes every couple of milliseconds, so a record every 31 seconds.
  EXPECT_EQ(log.records.size(), bytes.size() / line_rate / 31);
  EXPECT_EQ(e2e::bodies_not_from(log, bytes), e2e::faults{});
  EXPECT_EQ(doubled_addresses(log), e2e::faults{});

  const std::string name = GetParam().legend;
  if (name != "NeutronDance") {
    // II instruments: the readout rows are written at most checks (a
    // snapshot's clear screen empties them until their sentences come again).
    EXPECT_GT(readout_rows_shown, 2 * line_seconds);
  }
  if (name == "SarimaV") {
    // 25 addresses in every 30 seconds: the table fills, the rest are
    // ignored.
    EXPECT_GT(full_tables, 0);
    for (const e2e::log_record& record : log.records)
      EXPECT_EQ(record.bodies.size(), 20u) << record.date;
  }
  if (name == "PacCup") {
    // 16 addresses in all, 14 of them in every few seconds: the table never
    // fills, and each record has those 14 at least.
    EXPECT_EQ(full_tables, 0);
    for (const e2e::log_record& record : log.records) {
      EXPECT_GE(record.bodies.size(), 14u) << record.date;
      EXPECT_LE(record.bodies.size(), 16u) << record.date;
    }
  }
  if (name == "NeutronDance") {
    // No II sentences: no readout at all.
    EXPECT_EQ(readout_rows_shown, 0);
    // Its one body shorter than five characters matches nothing else, so it
    // stays in its slot until the record.
    bool short_body = false;
    for (const e2e::log_record& record : log.records)
      for (const std::string& body : record.bodies) short_body = short_body || body == "S*57";
    EXPECT_TRUE(short_body);
  }
}

INSTANTIATE_TEST_SUITE_P(WholeCapture, Recording,
                         testing::Values(recording_case{"PacCup", "paccup-start-2008-07-14.nmea"},
                                         recording_case{"SarimaV", "sarima-v-2006-01-14.nmea"},
                                         recording_case{"NeutronDance",
                                                        "neutron-dance-2016-08-12.nmea"}),
                         [](const auto& info) { return std::string(info.param.legend); });

// ---- A soak of everything at once ----

TEST(VirtualClockSoak, HalfAnHourOfEverythingWithLineErrorsAndClockJumps) {
  constexpr int line_seconds = 1800;
  e2e::mixed_stream stream(e2e::real_captures(), 7);
  std::mt19937 random(7);

  monitor_rig m;
  fault_log faults;
  std::string fed;
  std::map<std::uint8_t, int> injected;
  const std::uint8_t error_kinds[] = {line::err_parity, line::err_framing, line::err_break};
  for (int s = 0; s < line_seconds; s++) {
    const std::string second = stream.take(line_rate);
    fed += second;
    m.send_at(seconds(s), second);
    // Between this second's bytes and the next one's, now and then, a
    // letter that arrives damaged: it must reach no body.
    if (random() % 3 == 0) {
      const std::uint8_t kind = error_kinds[random() % 3];
      injected[kind]++;
      m.send_error_at(seconds(s) + milliseconds(500), kind == line::err_break ? 0 : 'E', kind);
    }
    m.at(seconds(s) + milliseconds(900), [&] { faults.check_model(); });
  }
  // The clock is set back ten minutes in, and on an hour twenty minutes in.
  m.at(seconds(600), [&] { m.shift_clock(-100); });
  m.at(seconds(1200), [&] { m.shift_clock(3600); });

  ASSERT_EQ(m.run(), 0);
  faults.check_model();
  EXPECT_EQ(faults.seen, std::set<std::string>{});

  EXPECT_EQ(parity_error, injected[line::err_parity]);
  EXPECT_EQ(frame_error, injected[line::err_framing]);
  EXPECT_EQ(break_detect, injected[line::err_break]);
  EXPECT_EQ(char_overrun, 0) << "the line never outruns the driver";

  const e2e::parsed_log log = e2e::parse_log(m.log_text());
  EXPECT_EQ(log.problems, e2e::faults{});
  EXPECT_EQ(e2e::bodies_not_from(log, fed), e2e::faults{});
  EXPECT_EQ(doubled_addresses(log), e2e::faults{});
  // Every 31 seconds: the clock set back starts the interval again, which
  // costs at most one record.
  EXPECT_GE(log.records.size(), static_cast<std::size_t>((line_seconds - 31) / 31));
  EXPECT_LE(log.records.size(), static_cast<std::size_t>(line_seconds / 31 + 1));
}

}  // namespace
