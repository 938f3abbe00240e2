// The checks the soaks and replays rely on: each fault they exist to find
// is found, and a whole log or screen passes.

#include "tests/e2e/checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using e2e::parse_log;

const std::string date = "Tue Nov 14 22:13:51 2023\r\n";

struct log_case {
  const char* legend;
  std::string bytes;
  std::size_t records;  // whole records found
  bool whole;           // no fault
};

TEST(LogCheck, FindsEveryFaultOfStructure) {
  const std::string body74(74, 'x');
  const log_case cases[] = {
      {"empty file", "", 0, true},
      {"one record", date + "IIDBT,1\r\nIIVWR,2\r\n\r\n", 1, true},
      {"an empty table", date + "\r\n", 1, true},
      {"two records", date + "A\r\n\r\n" + date + "B\r\n\r\n", 2, true},
      {"an empty body inside", date + "A\r\n\r\nB\r\n\r\n", 1, true},
      {"a single-digit day", "Sat Dec  2 01:02:03 2023\r\n\r\n", 1, true},
      {"a single-digit day, zero-padded", "Sat Dec 02 01:02:03 2023\r\n\r\n", 1, true},
      {"a body of 74 bytes", date + body74 + "\r\n\r\n", 1, true},
      {"cut in the last body", date + "IIDBT,1\r\nIIVW", 1, false},
      {"no empty line at the end", date + "IIDBT,1\r\n", 1, false},
      {"a bare LF", date + "IIDBT,1\n\r\n", 1, false},
      {"a bare CR", date + "IIDBT\r,1\r\n\r\n", 1, false},
      {"a body of 75 bytes", date + body74 + "y\r\n\r\n", 1, false},
      {"a NUL in a body", date + std::string("A\0B", 3) + "\r\n\r\n", 1, false},
      {"no date line", "IIDBT,1\r\n\r\n", 0, false},
      {"a date without seconds", "Tue Nov 14 22:13 2023\r\n\r\n", 0, false},
      {"a month that is none", "Tue Noe 14 22:13:51 2023\r\n\r\n", 0, false},
      {"a NUL for the day's blank", std::string("Sat Dec ") + '\0' + "2 01:02:03 2023\r\n\r\n", 0,
       false},
  };
  for (const log_case& c : cases) {
    const e2e::parsed_log log = parse_log(c.bytes);
    EXPECT_EQ(log.records.size(), c.records) << c.legend;
    EXPECT_EQ(log.problems.empty(), c.whole)
        << c.legend << ": " << testing::PrintToString(log.problems);
  }

  std::string full = date;
  for (int i = 0; i < 21; i++) full.append("B").append(std::to_string(i)).append("\r\n");
  EXPECT_EQ(parse_log(full + "\r\n").problems.size(), 1u) << "21 bodies";
  EXPECT_EQ(parse_log(date + "A\r\n\r\nB\r\n\r\n").records.at(0).bodies,
            (std::vector<std::string>{"A", "", "B"}));
}

TEST(LogCheck, FindsBodiesThatNeverCameDownTheLine) {
  const e2e::parsed_log log =
      parse_log(date + "GPAAA,1\r\nGPBBB\r\n" + std::string(74, 'L') + "\r\n\r\n");
  const std::string long_line = "$" + std::string(90, 'L') + "\r\n";
  EXPECT_EQ(e2e::bodies_not_from(log, "$GPAAA,1\r\n$GPBBB\n" + long_line), e2e::faults{});
  EXPECT_EQ(e2e::bodies_not_from(log, std::string("$GPAAA,1\r\n$GPBBB\0x", 17) + long_line),
            e2e::faults{});
  // Only as the start of a longer body, or without its "$": not from here.
  EXPECT_EQ(e2e::bodies_not_from(log, "$GPAAA,12\r\nGPBBB\r\n" + long_line).size(), 2u);
}

// A row of the screen written wrong.
struct row_fault {
  int row;
  const char* text;
};

// Each fault, alone on a screen that passes, is found once.
void expect_each_found(const std::vector<std::string>& screen, const std::vector<row_fault>& faults,
                       const std::function<e2e::faults(const std::vector<std::string>&)>& check) {
  for (const row_fault& fault : faults) {
    std::vector<std::string> bad = screen;
    bad[fault.row - 1] = fault.text;
    EXPECT_EQ(check(bad).size(), 1u) << "row " << fault.row << ": " << fault.text;
  }
}

TEST(ScreenCheck, FindsAnythingOutOfItsRows) {
  std::vector<std::string> screen(25);
  screen[0] = "20 sentences";
  screen[1] = "IIDBT,1";
  screen[21] = "Depth: 1.0 feet, 0.3 metres";
  screen[22] = "Apparent wind Angle:  45 degrees Port (315 Rel)";
  screen[23] = "Heading: 180 T, 178 M, Speed: 05.25 Knots";
  EXPECT_EQ(e2e::screen_faults(screen), e2e::faults{});
  EXPECT_EQ(e2e::screen_faults(std::vector<std::string>(25)), e2e::faults{});

  expect_each_found(screen,
                    {
                        {1, "21 sentences"},
                        {1, "05 sentences"},
                        {1, "IIDBT,1"},
                        {22, "IIDBT,1"},
                        {23, "Depth: 1.0"},
                        {24, "GPRMC,1"},
                        {25, "Program Terminated."},
                    },
                    e2e::screen_faults);
}

TEST(ReadoutCheck, FindsRowsThatDisagreeWithTheTable) {
  const std::vector<std::string> slots = {"IIDBT,98.7,f,30.09,M,16.45,F*2B", "GPGLL,1",
                                          "IIVWR,020,R,23.2,N,11.9,M,043.0,K*58",
                                          "IIVHW,,T,191,M,07.08,N,13.11,K*61"};
  std::vector<std::string> screen(25);
  // What the readout of these slots shows, the heading row with the tail of
  // an earlier, longer line.
  screen[21] = "Depth: 98.7 feet, 30.1 metres";
  screen[22] = "Apparent wind Angle:  20 degrees Starboard";
  screen[23] = "Heading:               Speed: 07.08 Knots";
  EXPECT_EQ(e2e::readout_faults(screen, slots), e2e::faults{});
  EXPECT_EQ(e2e::readout_faults(std::vector<std::string>(25), {"GPGLL,1", ""}), e2e::faults{});

  expect_each_found(
      screen,
      {
          // Fields read at the fixed positions of another instrument's layout.
          {22, "Depth: 98.7 feet, 0.1 metres"},
          {23, "Apparent wind Angle:  20 degrees Port (340 Rel)"},
          {24, "Heading:               Speed: ,191,"},
          // Or from the wrong field: the km/h taken for the knots.
          {24, "Heading:               Speed: 13.11"},
          // A row left blank although its slot is there.
          {22, ""},
      },
      [&](const std::vector<std::string>& rows) { return e2e::readout_faults(rows, slots); });
  // A row written with no slot of its address in the table.
  EXPECT_EQ(e2e::readout_faults(screen, {"GPGLL,1"}).size(), 3u);
}

}  // namespace
