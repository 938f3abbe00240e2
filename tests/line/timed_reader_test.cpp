// The timed forms: what the timed capture writes is what the reader takes
// back (the bytes as they came, each sentence's time), whatever cuts the
// file; Signal K's and gpsfake's logs with their times; a plain capture as
// it is; and the table of bad timed input, each with its rule.
#include "platform/line/timed_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "platform/line/capture.h"
#include "platform/line/tag_block.h"
#include "tests/support/file_text.h"
#include "tests/support/line_helpers.h"
#include "tests/support/recordings.h"
#include "tests/support/scratch_folder.h"

namespace {

using namespace line;
using namespace support;
using std::chrono::milliseconds;

platform::wall_time at_ms(std::int64_t ms) { return platform::wall_time(milliseconds(ms)); }

// What the reader gives for a file, taken in pieces of `piece` bytes.
struct read_back {
  std::string bytes;
  std::vector<timed_reader::mark> marks;
  timed_reader::form form = timed_reader::form::undecided;
  bool feed = false;
  timed_reader::counts counts;
};

read_back read_all(const std::string& file, std::size_t piece = 4096) {
  timed_reader::output out;
  timed_reader reader(out);
  for (std::size_t at = 0; at < file.size(); at += piece) {
    const std::string part = file.substr(at, piece);
    reader.take(reinterpret_cast<const std::uint8_t*>(part.data()), part.size());
  }
  reader.end();
  read_back r;
  r.bytes.assign(out.bytes.begin(), out.bytes.end());
  r.marks.assign(out.marks.begin(), out.marks.end());
  r.form = reader.shape();
  r.feed = reader.feed();
  r.counts = reader.skipped();
  return r;
}

std::string block(std::string_view inside) {
  std::uint8_t sum = 0;
  for (char c : inside) sum ^= static_cast<std::uint8_t>(c);
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", sum);
  return "\\" + std::string(inside) + "*" + hex + "\\";
}

TEST(TagBlock, WritesMillisecondsThatReadBackAndTheStandardsExample) {
  char text[tag_block::longest_time_block];
  const std::size_t n = tag_block::write_time(at_ms(1'700'000'000'123), text);
  EXPECT_EQ(std::string(text, n), block("c:1700000000123"));
  const tag_block::reading back = tag_block::read(std::string_view(text + 1, n - 2));
  EXPECT_EQ(back.said, tag_block::verdict::timed);
  EXPECT_EQ(back.when, at_ms(1'700'000'000'123));
  // A multiplexer's block, in seconds, among other parameters.
  const tag_block::reading kplex = tag_block::read("s:kplex,c:1423133048*5F");
  EXPECT_EQ(kplex.said, tag_block::verdict::timed);
  EXPECT_EQ(kplex.when, at_ms(1'423'133'048'000));
}

// Each sentence read back from a timed capture written in batches, at the
// batch's time, however the file is cut for reading.
TEST(TimedReader, ReadsBackWhatTheTimedCaptureWroteFromEachRealRecording) {
  scratch_folder dir;
  for (const char* name : {"paccup-start-2008-07-14.nmea", "sarima-v-2006-01-14.nmea",
                           "neutron-dance-2016-08-12.nmea"}) {
    SCOPED_TRACE(name);
    const std::string recorded = support::recording(name);
    const std::string path = dir / (std::string(name) + ".timed");
    std::vector<std::int64_t> expected;  // each start's time
    {
      virtual_clock clock;
      auto made = capture::open(path, clock.fn(), capture::form::timed, {"tcp:hub:10110", true});
      ASSERT_TRUE(made) << made.error();
      std::mt19937 random(7);
      std::int64_t ms = 1'700'000'000'000;
      for (std::size_t at = 0; at < recorded.size();) {
        const std::size_t n = std::min<std::size_t>(1 + random() % 90, recorded.size() - at);
        for (std::size_t i = at; i < at + n; i++)
          if (recorded[i] == '$' || recorded[i] == '!') expected.push_back(ms);
        made.value()->write(reinterpret_cast<const std::uint8_t*>(recorded.data() + at), n,
                            at_ms(ms));
        at += n;
        ms += random() % 3000;
      }
      made.value()->close();
    }
    const std::string file = support::file_text(path);
    ASSERT_TRUE(file.starts_with("# nmeamon timed capture: feed tcp:hub:10110\r\n"));
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      SCOPED_TRACE(piece);
      const read_back r = read_all(file, piece);
      EXPECT_EQ(r.form, timed_reader::form::timed);
      EXPECT_TRUE(r.feed);
      ASSERT_TRUE(r.bytes == recorded) << "the bytes are not the recording's";
      ASSERT_EQ(r.marks.size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); i++) {
        ASSERT_EQ(r.marks[i].when, at_ms(expected[i])) << "sentence " << i;
        ASSERT_TRUE(recorded[r.marks[i].at] == '$' || recorded[r.marks[i].at] == '!');
      }
      EXPECT_EQ(r.counts.bad_blocks + r.counts.unterminated_blocks, 0u);
    }
  }
}

TEST(TimedReader, APlainCaptureIsEveryByteAsItIsWithoutTimes) {
  for (const char* name : {"paccup-start-2008-07-14.nmea", "neutron-dance-2016-08-12.nmea"}) {
    const std::string recorded = support::recording(name);
    const read_back r = read_all(recorded, 100);
    EXPECT_EQ(r.form, timed_reader::form::plain);
    EXPECT_TRUE(r.bytes == recorded) << name;
    EXPECT_TRUE(r.marks.empty());
  }
  // Lines that begin with digits or "#" (after the first, which would make
  // it a gpsfake log), and blocks, as some instruments' chatter has.
  const std::string odd = "12;x\r\n#not a marker\r\n\\c:1*31\\$GPAAA,1\r\n";
  EXPECT_EQ(read_all(odd, 3).bytes, odd);
}

TEST(TimedReader, ATimedRunAppendedToAPlainCaptureIsTimedFromItsMarker) {
  const std::string plain = "$GPAAA,1\r\n\\c:5*00\\$GPBBB,2\r\n";
  const std::string file = plain + "# nmeamon timed capture: line /dev/ttyUSB0\r\n" +
                           block("c:1700000000000") + "$GPCCC,3\r\n";
  const read_back r = read_all(file, 5);
  EXPECT_EQ(r.bytes, plain + "$GPCCC,3\r\n");
  ASSERT_EQ(r.marks.size(), 1u);
  EXPECT_EQ(r.marks[0].at, plain.size());
  EXPECT_FALSE(r.feed);
}

TEST(TimedReader, ASignalKLogGivesItsNmeaSentencesWithTheirTimesAndSkipsTheRest) {
  const std::string log =
      "1700000000000;N;$IIDBT,0041.3,f,0012.6,M,0006.8,F*2E\n"
      "1700000000250;I;{\"updates\":[]}\n"
      "1700000001000;N;!AIVDM,1,1,,A,13u?etPv2;0n:dDPwUM1U1Cb069D,0*24\r\n"
      "1700000002000;N;\n"
      "a line of something else\n"
      "\n"
      "1700000003000;N;$IIMTW,18.5,C*10";
  const read_back r = read_all(log, 9);
  EXPECT_EQ(r.form, timed_reader::form::signalk);
  EXPECT_EQ(r.bytes,
            "$IIDBT,0041.3,f,0012.6,M,0006.8,F*2E\r\n"
            "!AIVDM,1,1,,A,13u?etPv2;0n:dDPwUM1U1Cb069D,0*24\r\n"
            "$IIMTW,18.5,C*10\r\n");
  ASSERT_EQ(r.marks.size(), 3u);
  EXPECT_EQ(r.marks[0].when, at_ms(1'700'000'000'000));
  EXPECT_EQ(r.marks[1].when, at_ms(1'700'000'001'000));
  EXPECT_EQ(r.marks[2].when, at_ms(1'700'000'003'000));
  EXPECT_EQ(r.counts.skipped_lines, 2u) << "the I line and the other";
  EXPECT_EQ(r.counts.lines_without_sentence, 1u);
}

TEST(TimedReader, AGpsfakeLogIsPacedByItsSentencesUtcAcrossMidnight) {
  const std::string log =
      "# Name: a boat's GPS\n"
      "# Date: 2016-08-12\n"
      "$GPRMC,235959.50,A,4338.996,N,00718.000,E,5.1,180.0,120816,,,A*6B\r\n"
      "$GPGSV,1,1,00*79\r\n"
      "$GPGGA,235959.50,4338.996,N,00718.000,E,1,08,1.0,10.0,M,,M,,*4B\r\n"
      "# a comment among them\n"
      "$GPGLL,4338.997,N,00718.000,E,000000.50,A,A*7F\r\n"
      "$GPRMC,000001,A,4338.998,N,00718.000,E,5.1,180.0,130816,,,A*6A\r\n";
  const read_back r = read_all(log, 11);
  EXPECT_EQ(r.form, timed_reader::form::gpsfake);
  EXPECT_EQ(r.counts.comment_lines, 3u);
  EXPECT_EQ(r.bytes.find('#'), std::string::npos);
  ASSERT_EQ(r.marks.size(), 4u) << "the GSV has no time: it follows the RMC";
  const std::int64_t day = 86'400'000;
  EXPECT_EQ(r.marks[0].when, at_ms(day - 500));
  EXPECT_EQ(r.marks[1].when, at_ms(day - 500));
  EXPECT_EQ(r.marks[2].when, at_ms(day + 500));
  EXPECT_EQ(r.marks[3].when, at_ms(day + 1000));
}

// The table of bad timed input, after a marker line. Each row: the legend,
// the bytes after the marker, what reaches the line, the times of the marks
// (ms past 1,700,000,000,000), and the counts of bad and unterminated blocks.
struct bad_input {
  const char* legend;
  std::string body;
  std::string line;
  std::vector<std::int64_t> marks;
  std::uint64_t bad = 0;
  std::uint64_t unterminated = 0;
};
void PrintTo(const bad_input& c, std::ostream* out) { *out << c.legend; }

class BadTimedInput : public testing::TestWithParam<bad_input> {};

TEST_P(BadTimedInput, FollowsItsRuleAndKeepsTheOrder) {
  const bad_input& c = GetParam();
  const std::string file = "# nmeamon timed capture: line sim\r\n" + c.body;
  for (std::size_t piece : {std::size_t{1}, std::size_t{4096}}) {
    const read_back r = read_all(file, piece);
    EXPECT_EQ(r.bytes, c.line);
    std::vector<std::int64_t> marks;
    for (std::size_t i = 0; i < r.marks.size(); i++) {
      marks.push_back(
          std::chrono::duration_cast<milliseconds>(r.marks[i].when.time_since_epoch()).count() -
          1'700'000'000'000);
      if (i > 0) {
        EXPECT_GT(r.marks[i].at, r.marks[i - 1].at) << "in the file's order";
      }
    }
    EXPECT_EQ(marks, c.marks);
    EXPECT_EQ(r.counts.bad_blocks, c.bad);
    EXPECT_EQ(r.counts.unterminated_blocks, c.unterminated);
  }
}

const std::string a = "$GPAAA,1\r\n";
const std::string b = "$GPBBB,2\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, BadTimedInput,
    testing::Values(
        // A bad checksum: the block is taken off, its sentence has no time.
        bad_input{"BadChecksum",
                  "\\c:1700000000000*00\\" + a + block("c:1700000001000") + b,
                  a + b,
                  {1000},
                  1,
                  0},
        // Time going backwards: both kept, in the file's order (the replay
        // places the second at once).
        bad_input{"Backwards",
                  block("c:1700000005000") + a + block("c:1700000001000") + b,
                  a + b,
                  {5000, 1000}},
        // A gap of a day, and a time in the future: kept as they are (the
        // replay shortens a jump to a quiet minute).
        bad_input{"GapOfADay",
                  block("c:1700000000000") + a + block("c:1700086400000") + b,
                  a + b,
                  {0, 86'400'000}},
        bad_input{"InTheFuture",
                  block("c:1700000000000") + a + block("c:7000000000000") + b,
                  a + b,
                  {0, 5'300'000'000'000}},
        // Unterminated: a line end, or a start, before the closing "\", or
        // longer than a block may be: no block, its bytes go on as they came.
        bad_input{"UnterminatedByALineEnd",
                  "\\c:1700000000000*31\r\n" + a,
                  "\\c:1700000000000*31\r\n" + a,
                  {},
                  0,
                  1},
        bad_input{"UnterminatedByAStart",
                  "\\c:1700000000000*31" + a,
                  "\\c:1700000000000*31" + a,
                  {},
                  0,
                  1},
        bad_input{"TooLong",
                  "\\" + std::string(100, 'x') + a,
                  "\\" + std::string(100, 'x') + a,
                  {},
                  0,
                  1},
        // Not a block of ours: no time in it, or a time that is no number.
        bad_input{"NoTime", block("s:kplex") + a, a, {}, 1, 0},
        bad_input{"TimeNotANumber", block("c:17e9") + a, a, {}, 1, 0},
        bad_input{"TimeBeyondTheClock", block("c:99999999999999999999") + a, a, {}, 1, 0},
        // A source's own block, before the capture's: as it came.
        bad_input{"SourcesOwnBlock",
                  block("s:r3669961,c:1700000000") + block("c:1700000000500") + a,
                  block("s:r3669961,c:1700000000") + a,
                  {500}},
        // Seconds, as a multiplexer writes them.
        bad_input{"Seconds", block("c:1700000002") + a, a, {2000}},
        // A sentence without a block (a plain run appended): no time.
        bad_input{"NoBlock", a + block("c:1700000003000") + b, a + b, {3000}},
        // Cut at the end of the file inside a block: its bytes as they are.
        bad_input{"CutInABlock", a + "\\c:17000", a + "\\c:17000", {}, 0, 1}),
    [](const auto& info) { return std::string(info.param.legend); });

}  // namespace
