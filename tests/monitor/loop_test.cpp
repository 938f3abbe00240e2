// The main loop, the sentence assembler and the sentence table, watched on
// the screen model row by row.

#include <gtest/gtest.h>

#include <string>

#include "monitor/nmea.h"
#include "platform/api/pc.h"
#include "platform/console/screen.h"
#include "serial/serial.h"
#include "tests/support/monitor_rig.h"

namespace {

using support::milliseconds;
using support::monitor_rig;

std::string blank_row() { return std::string(80, ' '); }

TEST(MonitorLoop, FirstSentenceShowsCountZeroAndItsBody) {
  monitor_rig m;
  m.send("$IIDBT,0041.3,f,0012.6,M,0006.8,F*2A\r\n");
  m.at(milliseconds(500), [] {
    EXPECT_EQ(monitor_rig::row(1).substr(0, 12), " 0 sentences");
    EXPECT_EQ(monitor_rig::row_trimmed(2), "IIDBT,0041.3,f,0012.6,M,0006.8,F*2A");
    EXPECT_EQ(sentence_cnt, 1);
  });
  // The second sentence shows the count before it was stored, whatever its
  // address.
  m.send_at(milliseconds(600), "$IIDBT,0040.0,f,0012.2,M,0006.6,F*2A\r\n");
  m.at(milliseconds(900), [] { EXPECT_EQ(monitor_rig::row_trimmed(1), " 1 sentences"); });
  m.send_at(milliseconds(1000), "$IIMTW,016,C*3A\r\n");
  EXPECT_EQ(m.run(), 0);
  EXPECT_EQ(monitor_rig::row_trimmed(1), " 1 sentences");
  EXPECT_EQ(monitor_rig::row_trimmed(3), "IIMTW,016,C*3A");
  EXPECT_EQ(sentence_cnt, 2);
}

TEST(MonitorLoop, SameAddressTwiceKeepsOneSlotAndLeavesNothingOfTheFirst) {
  monitor_rig m;
  m.send("$IIHDM,191.5,M,and a long tail*35\r\n$IIHDM,7,M\r\n");
  m.run();
  EXPECT_EQ(sentence_cnt, 1);
  EXPECT_EQ(monitor_rig::row(2), "IIHDM,7,M" + std::string(71, ' '));
  EXPECT_EQ(monitor_rig::row(3), blank_row());
}

TEST(MonitorLoop, AddressesABAFillTwoSlotsAndReplaceTheFirst) {
  monitor_rig m;
  m.send("$IIDBT,1\r\n$IIVWR,2\r\n$IIDBT,3\r\n");
  m.run();
  ASSERT_EQ(sentence_cnt, 2);
  EXPECT_STREQ(sentence[0], "IIDBT,3");
  EXPECT_STREQ(sentence[1], "IIVWR,2");
  EXPECT_EQ(monitor_rig::row_trimmed(2), "IIDBT,3");
  EXPECT_EQ(monitor_rig::row_trimmed(3), "IIVWR,2");
  EXPECT_EQ(monitor_rig::row(4), blank_row());
  EXPECT_EQ(monitor_rig::row_trimmed(1), " 2 sentences");
}

// Short and empty bodies: the address comparison stops where both end
// together, so a body shorter than five characters matches only the same
// text.
TEST(MonitorLoop, EmptyAndShortBodiesMatchOnlyTheSameText) {
  monitor_rig m;
  m.send("$\r$\r$AB\r$ABC\r$AB\r$ABCDEF\r$ABCDE,x\r");
  m.run();
  ASSERT_EQ(sentence_cnt, 4);
  EXPECT_STREQ(sentence[0], "");
  EXPECT_STREQ(sentence[1], "AB");
  EXPECT_STREQ(sentence[2], "ABC");
  EXPECT_STREQ(sentence[3], "ABCDE,x");
  EXPECT_EQ(monitor_rig::row(2), blank_row());
  EXPECT_EQ(monitor_rig::row_trimmed(3), "AB");
  EXPECT_EQ(monitor_rig::row_trimmed(4), "ABC");
  EXPECT_EQ(monitor_rig::row_trimmed(5), "ABCDE,x");
}

TEST(MonitorLoop, BytesOutsideSentencesAreDroppedButEachStillRunsThePass) {
  monitor_rig m;
  // Seven bytes of garbage, then a sentence ended by CR LF: the LF comes in
  // state 0 and is dropped too. A "$" inside a body stays in it.
  const std::string garbage = "junk!!\n";
  const std::string line = "$GPGLL,a$b,c\r\n";
  m.send(garbage + line);
  m.run();
  ASSERT_EQ(sentence_cnt, 1);
  EXPECT_STREQ(sentence[0], "GPGLL,a$b,c");
  EXPECT_EQ(monitor_rig::row(3), blank_row());
  // One clock reading at start-up and one for every byte taken.
  EXPECT_EQ(m.clock_reads(), 1 + static_cast<int>(garbage.size() + line.size()));
}

TEST(MonitorLoop, NulEndsTheBodyForCopyComparisonAndDisplay) {
  monitor_rig m;
  m.send(std::string("$IIX\0YZ\r$IIX\0QQ\r$IIXY\r", 22));
  m.run();
  ASSERT_EQ(sentence_cnt, 2);
  EXPECT_STREQ(sentence[0], "IIX");
  EXPECT_STREQ(sentence[1], "IIXY");
  EXPECT_EQ(monitor_rig::row(2), "IIX" + std::string(77, ' '));
}

TEST(MonitorLoop, BodiesAreShownAsReceivedNeverAsAFormat) {
  monitor_rig m;
  m.send("$II%s%d%n%%,\x1b[2J,\t,\x7f,\x82,\xff\r");
  m.run();
  EXPECT_EQ(monitor_rig::row_trimmed(2), "II%s%d%n%%,\x1b[2J,\t,\x7f,\x82,\xff");
}

// BEL and BS in a body follow the console's rules: BEL sounds and does not
// move, BS steps back over what was written without erasing it.
TEST(MonitorLoop, ControlBytesInABodyFollowTheConsole) {
  monitor_rig m;
  m.send("$ABC\aX\bD\r");
  m.run();
  EXPECT_EQ(monitor_rig::row_trimmed(2), "ABCD");
  EXPECT_EQ(platform::screen().bells(), 1);
}

TEST(MonitorLoop, OverLongBodyIsCutToTheSlotAndNothingOverflows) {
  monitor_rig m;
  std::string body = "IILNG,";
  while (body.size() < 200) body += static_cast<char>('0' + body.size() % 10);
  m.send("$" + body + "\r\n$IIAFT,1\r\n");
  m.run();
  ASSERT_EQ(sentence_cnt, 2);
  EXPECT_EQ(std::string(sentence[0]), body.substr(0, 74));
  EXPECT_EQ(monitor_rig::row(2), body.substr(0, 74) + std::string(6, ' '));
  // The sentence after it is framed normally.
  EXPECT_STREQ(sentence[1], "IIAFT,1");
}

TEST(MonitorLoop, TwentyFiveAddressesFillTwentySlotsAndRowsBeyondStayUntouched) {
  monitor_rig m;
  std::string bytes;
  for (int n = 0; n < 25; n++) bytes += "$XX" + std::to_string(10 + n) + ",slot\r\n";
  m.send(bytes);
  m.run();
  ASSERT_EQ(sentence_cnt, 20);
  for (int n = 0; n < 20; n++) {
    EXPECT_EQ(monitor_rig::row_trimmed(n + 2), "XX" + std::to_string(10 + n) + ",slot");
  }
  // The count line is still redrawn for every sentence; no row past 21 is
  // written.
  EXPECT_EQ(monitor_rig::row_trimmed(1), "20 sentences");
  for (int r = 22; r <= 25; r++) EXPECT_EQ(monitor_rig::row(r), blank_row()) << "row " << r;
}

TEST(MonitorLoop, KeyWaitingAtStartUpEndsBeforeAnyByteIsTaken) {
  monitor_rig m;
  m.key_at(milliseconds(0));
  m.send("$IIDBT,0041.3,f,0012.6,M,0006.8,F*2A\r\n");
  testing::internal::CaptureStdout();
  const int status = m.run();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "\r\nProgram Terminated.\r\n\r\n");
  EXPECT_EQ(output_index.load(), 0);
  EXPECT_EQ(sentence_cnt, 0);
  // install ran (the vector was hooked and then given back) and cleanup
  // quietened the port.
  EXPECT_NE(old_vector, nullptr);
  EXPECT_EQ(getvect(0x0C), old_vector);
  EXPECT_EQ(inportb(0x3F9), 0x00);  // IER
  EXPECT_EQ(inportb(0x3FC), 0x00);  // MCR
  EXPECT_EQ(inportb(0x21) & 0x10, 0x10);
  for (int r = 1; r <= 25; r++) EXPECT_EQ(monitor_rig::row(r), blank_row());
}

TEST(MonitorLoop, IdleQueueChangesNothingAndNeverReadsTheClock) {
  monitor_rig m;
  m.send("$IIMTW,016,C*3A\r\n");
  std::string before;
  m.at(milliseconds(1000), [&] {
    for (int r = 1; r <= 25; r++) before += monitor_rig::row(r);
  });
  const int reads_at_one_second = 1 + 17;
  m.at(milliseconds(1001), [&] { EXPECT_EQ(m.clock_reads(), reads_at_one_second); });
  m.key_at(milliseconds(120'000));
  m.run();
  std::string after;
  for (int r = 1; r <= 25; r++) after += monitor_rig::row(r);
  EXPECT_EQ(after, before);
  EXPECT_EQ(m.clock_reads(), reads_at_one_second);
  EXPECT_EQ(m.log_text(), "");
}

TEST(MonitorLoop, KeyEndsTheProgramAfterThePassInProgress) {
  monitor_rig m;
  std::string many;
  for (int n = 0; n < 40; n++) many += "$IIMTW,016,C*3A\r\n";
  m.send(many);
  m.key_at(milliseconds(300));
  testing::internal::CaptureStdout();
  EXPECT_EQ(m.run(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\r\nProgram Terminated.\r\n\r\n");
  // At 480 characters a second, 300 ms carry about 144 of the 680 bytes:
  // the program ended long before the line was drained.
  EXPECT_GT(output_index.load(), 100);
  EXPECT_LT(output_index.load(), 200);
}

}  // namespace
