// The snapshot log: a record of the table in nmea.log at the first byte
// more than 30 seconds after the last one.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "monitor/nmea.h"
#include "platform/report.h"
#include "platform/screen.h"
#include "tests/support/monitor_rig.h"

namespace {

using rig::milliseconds;
using rig::monitor_rig;
namespace fs = std::filesystem;

class Snapshot : public testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

// One short sentence at every whole second from `from` to `to`.
void every_second(monitor_rig& m, int from, int to, const std::string& body = "IIMTW,016,C") {
  for (int s = from; s <= to; s++) m.send_at(milliseconds(s * 1000), "$" + body + "\r\n");
}

std::vector<std::string> date_lines(const std::string& log) {
  std::vector<std::string> dates;
  std::size_t at = 0;
  // A record starts at the beginning of the file or after an empty line.
  while (at < log.size()) {
    const std::size_t end = log.find("\r\n", at);
    if (end == std::string::npos) break;
    dates.push_back(log.substr(at, end - at));
    const std::size_t blank = log.find("\r\n\r\n", end);
    if (blank == std::string::npos) break;
    at = blank + 4;
  }
  return dates;
}

TEST_F(Snapshot, BytesEverySecondGiveRecords31SecondsApart) {
  monitor_rig m;
  every_second(m, 0, 100);
  m.run();
  // The clock read at start-up is 22:13:20.
  EXPECT_EQ(date_lines(m.log_text()),
            (std::vector<std::string>{"Tue Nov 14 22:13:51 2023", "Tue Nov 14 22:14:22 2023",
                                      "Tue Nov 14 22:14:53 2023"}));
}

// The clock passes 2038-01-19 03:14:07 UTC, the last second a 32-bit count
// holds, between the first record and the second: they stay 31 seconds
// apart, each with its date.
TEST_F(Snapshot, RecordsStayDueAcrossJanuary2038) {
  monitor_rig m;
  // Start-up at 03:13:27.
  m.shift_clock(calendar_time{2147483647} - 40 - monitor_rig::start_time);
  every_second(m, 0, 100);
  m.run();
  EXPECT_EQ(date_lines(m.log_text()),
            (std::vector<std::string>{"Tue Jan 19 03:13:58 2038", "Tue Jan 19 03:14:29 2038",
                                      "Tue Jan 19 03:15:00 2038"}));
}

TEST_F(Snapshot, RecordOfThreeSlotsIsFiveLinesInCrLf) {
  monitor_rig m;
  m.send("$IIDBT,0041.3,f,0012.6,M,0006.8,F*2A\r\n$IIMTW,016,C*3A\r\n$IIHDM,191,M*35\r\n");
  m.send_at(milliseconds(31'000), "x");
  m.run();
  EXPECT_EQ(m.log_text(),
            "Tue Nov 14 22:13:51 2023\r\n"
            "IIDBT,0041.3,f,0012.6,M,0006.8,F*2A\r\n"
            "IIMTW,016,C*3A\r\n"
            "IIHDM,191,M*35\r\n"
            "\r\n");
  // The table was emptied and the screen cleared.
  EXPECT_EQ(sentence_cnt, 0);
  for (int r = 1; r <= 25; r++) EXPECT_EQ(monitor_rig::row(r), std::string(80, ' '));
}

TEST_F(Snapshot, EmptyTableGivesTheDateLineAndTheEmptyLine) {
  monitor_rig m;
  for (int s = 0; s <= 31; s++) m.send_at(milliseconds(s * 1000), "~");
  m.run();
  EXPECT_EQ(m.log_text(), "Tue Nov 14 22:13:51 2023\r\n\r\n");
}

// Ten quiet minutes write nothing; the next byte writes one record at once,
// after it was fed, so the sentence it completes is in the record.
TEST_F(Snapshot, QuietLineWritesNothingUntilTheNextByte) {
  monitor_rig m;
  m.send("$IIDBT,0041.3,f,0012.6,M,0006.8,F*2A\r\n$IIMTW,016,C*3A");
  m.at(milliseconds(599'000), [&] { EXPECT_EQ(m.log_text(), ""); });
  m.send_at(milliseconds(600'000), "\r");
  m.run();
  EXPECT_EQ(m.log_text(),
            "Tue Nov 14 22:23:20 2023\r\n"
            "IIDBT,0041.3,f,0012.6,M,0006.8,F*2A\r\n"
            "IIMTW,016,C*3A\r\n"
            "\r\n");
}

TEST_F(Snapshot, ClockSetBackWaitsAndClockSetForwardWritesAtTheNextByte) {
  monitor_rig m;
  every_second(m, 0, 160);
  // At 5 s the clock goes back 100 s: nothing until it reads more than 30 s
  // past start-up again, at line time 131 s.
  m.at(milliseconds(5'000), [&] { m.shift_clock(-100); });
  m.at(milliseconds(130'500), [&] { EXPECT_EQ(m.log_text(), ""); });
  // At 140.5 s it jumps an hour forward: the next byte writes a record.
  m.at(milliseconds(140'500), [&] { m.shift_clock(3600); });
  m.run();
  EXPECT_EQ(date_lines(m.log_text()),
            (std::vector<std::string>{"Tue Nov 14 22:13:51 2023", "Tue Nov 14 23:14:01 2023"}));
}

TEST_F(Snapshot, TwoRunsAppendToOneFile) {
  fs::path folder;
  std::string first;
  {
    monitor_rig m;
    every_second(m, 0, 31, "IIDBT,0041.3,f,0012.6,M,0006.8,F");
    m.run();
    first = m.log_text();
    folder = m.folder();
    m.keep_folder();
  }
  ASSERT_FALSE(first.empty());
  monitor_rig again(folder);
  every_second(again, 0, 31, "IIMTW,016,C");
  again.run();
  const std::string both = again.log_text();
  ASSERT_GT(both.size(), first.size());
  EXPECT_EQ(both.substr(0, first.size()), first);
  EXPECT_NE(both.find("IIMTW,016,C\r\n", first.size()), std::string::npos);
  fs::remove_all(folder);
}

// The assembler is not reset by a record: a sentence half received then
// completes into the fresh table, and the rows come back as sentences come.
TEST_F(Snapshot, HalfReceivedSentenceCompletesIntoTheNewTable) {
  monitor_rig m;
  m.send("$IIMTW,016,C*3A\r\n$IIVHW,123.,T,1");
  m.send_at(milliseconds(31'000), "20.,M,05.20,N,09.63,K\r\n");
  m.run();
  EXPECT_EQ(m.log_text(), "Tue Nov 14 22:13:51 2023\r\nIIMTW,016,C*3A\r\n\r\n");
  ASSERT_EQ(sentence_cnt, 1);
  EXPECT_STREQ(sentence[0], "IIVHW,123.,T,120.,M,05.20,N,09.63,K");
  EXPECT_EQ(monitor_rig::row_trimmed(1), " 0 sentences");
  EXPECT_EQ(monitor_rig::row_trimmed(2), "IIVHW,123.,T,120.,M,05.20,N,09.63,K");
  EXPECT_EQ(monitor_rig::row_trimmed(24), "Heading: 123 T, 120 M, Speed: 05.20 Knots");
}

// A record that cannot be written leaves no trace in the file; the program
// goes on with its table and screen as they were, and says so at exit.
TEST_F(Snapshot, LogThatIsADirectoryKeepsTheTableAndReportsAtExit) {
  monitor_rig m;
  fs::create_directory(m.folder() / "nmea.log");
  m.send("$IIMTW,016,C*3A\r\n");
  m.send_at(milliseconds(31'000), "$IIHDM,191,M*35\r\n");
  m.run();
  EXPECT_EQ(sentence_cnt, 2);
  EXPECT_EQ(monitor_rig::row_trimmed(2), "IIMTW,016,C*3A");
  EXPECT_EQ(monitor_rig::row_trimmed(3), "IIHDM,191,M*35");
  EXPECT_TRUE(fs::is_directory(m.folder() / "nmea.log"));
  testing::internal::CaptureStderr();
  platform::report_print();
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("nmea.log: 1 record not written"), std::string::npos) << report;
}

TEST_F(Snapshot, FullDiskKeepsTheTableAndLaterRecordsCarryTheLatestSentences) {
  monitor_rig m;
  fs::create_symlink("/dev/full", m.folder() / "nmea.log");
  every_second(m, 0, 70, "IIMTW,016,C");
  m.at(milliseconds(40'000), [&] {
    // The disk has room again: the next record is written whole.
    fs::remove(m.folder() / "nmea.log");
  });
  m.send_at(milliseconds(50'000), "$IIHDM,191,M*35\r\n");
  m.run();
  // The record at 31 s failed; the one at 62 s holds the sentences of both
  // intervals.
  EXPECT_EQ(m.log_text(), "Tue Nov 14 22:14:22 2023\r\nIIMTW,016,C\r\nIIHDM,191,M*35\r\n\r\n");
}

}  // namespace
