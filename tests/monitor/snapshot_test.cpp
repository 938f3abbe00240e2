// The snapshot log: a record of the table in nmea.log at the first byte
// more than 30 seconds after the last one.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "monitor/nmea.h"
#include "platform/console/screen.h"
#include "platform/host/report.h"
#include "tests/support/monitor_rig.h"

namespace {

using support::milliseconds;
using support::monitor_rig;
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

// The calendar clock moved against the line while a sentence arrives every
// second from 0 to 100 s of line time (the clock read at start-up is
// 22:13:20): the date lines of the records.
struct clock_change {
  const char* legend;
  milliseconds when;
  std::int64_t seconds;  // added to the clock: back when negative
  std::vector<std::string> dates;
};
void PrintTo(const clock_change& c, std::ostream* out) { *out << c.legend; }

const clock_change clock_changes[] = {
    // Back an hour at 5.5 s, before the last record's time: the interval
    // starts again from the clock as it reads at the next byte (21:13:26), so
    // a record comes 31 s on and then every 31 s, not an hour later.
    {"AnHourBackBeforeTheLastRecord",
     milliseconds(5'500),
     -3600,
     {"Tue Nov 14 21:13:57 2023", "Tue Nov 14 21:14:28 2023", "Tue Nov 14 21:14:59 2023"}},
    // Back an hour just after the first record (22:13:51): the same, from
    // 21:13:52.
    {"AnHourBackAfterARecord",
     milliseconds(31'500),
     -3600,
     {"Tue Nov 14 22:13:51 2023", "Tue Nov 14 21:14:23 2023", "Tue Nov 14 21:14:54 2023"}},
    // Back ten seconds at 10.5 s, to 22:13:21, still after start-up: the
    // interval runs on from start-up and is ten seconds longer.
    {"TenSecondsBackNotBeforeTheLastRecord",
     milliseconds(10'500),
     -10,
     {"Tue Nov 14 22:13:51 2023", "Tue Nov 14 22:14:22 2023"}},
    // Forward an hour at 10.5 s: the next byte writes a record.
    {"AnHourForward",
     milliseconds(10'500),
     3600,
     {"Tue Nov 14 23:13:31 2023", "Tue Nov 14 23:14:02 2023", "Tue Nov 14 23:14:33 2023"}},
};

class ClockChange : public Snapshot, public testing::WithParamInterface<clock_change> {};

TEST_P(ClockChange, RecordsFollowFromTheClockAsItReads) {
  monitor_rig m;
  every_second(m, 0, 100);
  m.at(GetParam().when, [&] { m.shift_clock(GetParam().seconds); });
  m.run();
  EXPECT_EQ(date_lines(m.log_text()), GetParam().dates);
}

INSTANTIATE_TEST_SUITE_P(Snapshot, ClockChange, testing::ValuesIn(clock_changes),
                         [](const auto& info) { return std::string(info.param.legend); });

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
