// The checks the soaks and replays rely on: each fault they exist to find
// is found, and a whole log or screen passes.

#include "tests/e2e/checks.h"

#include <gtest/gtest.h>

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
  for (int i = 0; i < 21; i++) full += "B" + std::to_string(i) + "\r\n";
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

TEST(ScreenCheck, FindsAnythingOutOfItsRows) {
  std::vector<std::string> screen(25);
  screen[0] = "20 sentences";
  screen[1] = "IIDBT,1";
  screen[21] = "Depth: 1.0 feet, 0.3 metres";
  screen[22] = "Apparent wind Angle:  45 degrees Port (315 Rel)";
  screen[23] = "Heading: 180 T, 178 M, Speed: 05.25 Knots";
  EXPECT_EQ(e2e::screen_faults(screen), e2e::faults{});
  EXPECT_EQ(e2e::screen_faults(std::vector<std::string>(25)), e2e::faults{});

  const struct {
    int row;
    const char* text;
  } faults[] = {
      {1, "21 sentences"},
      {1, "05 sentences"},
      {1, "IIDBT,1"},
      {22, "IIDBT,1"},
      {23, "Depth: 1.0"},
      {24, "GPRMC,1"},
      {25, "Program Terminated."},
  };
  for (const auto& fault : faults) {
    std::vector<std::string> bad = screen;
    bad[fault.row - 1] = fault.text;
    EXPECT_EQ(e2e::screen_faults(bad).size(), 1u) << "row " << fault.row << ": " << fault.text;
  }
}

}  // namespace
