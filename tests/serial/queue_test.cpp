// The receive queue, fed through the whole receive path: scripted line,
// UART, IRQ 4, serial_isr, queue, sgetch.

#include "tests/serial/serial_rig.h"

namespace serial_rig {
namespace {

struct QueueTest : SerialTest {
  void SetUp() override {
    SerialTest::SetUp();
    install();
  }
};

TEST_F(QueueTest, EmptyQueueGivesMinusOneAndLeavesBothIndicesAlone) {
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(sgetch(), -1);
  EXPECT_EQ(input_index.load(), 0);
  EXPECT_EQ(output_index.load(), 0);
  // And again once something has come and gone.
  line.push("ab");
  run_line();
  EXPECT_EQ(take_all(), "ab");
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(sgetch(), -1);
  EXPECT_EQ(input_index.load(), 2);
  EXPECT_EQ(output_index.load(), 2);
}

TEST_F(QueueTest, FirstByteGoesIntoSlotOneAndZeroAndFFComeBackWhole) {
  line.push(std::string("\x00\xFF", 2));
  run_line();
  EXPECT_EQ(input_index.load(), 2);
  EXPECT_EQ(queue[1], 0x00);
  EXPECT_EQ(queue[2], 0xFF);
  EXPECT_EQ(sgetch(), 0);
  EXPECT_EQ(sgetch(), 255);
  EXPECT_EQ(sgetch(), -1);
}

TEST_F(QueueTest, HoldsAtMost2047AndMakesRoomOneByteAtATime) {
  const std::string first = pattern(2047);
  line.push(first);
  run_line();
  EXPECT_EQ(input_index.load(), 2047);
  // Full: the next byte is dropped and nothing changes.
  line.push("X");
  run_line();
  EXPECT_EQ(input_index.load(), 2047);
  EXPECT_EQ(queue[0], 0x00);
  // One taken makes room for one: it goes into slot 0, after 2047.
  EXPECT_EQ(sgetch(), static_cast<std::uint8_t>(first[0]));
  line.push("YZ");
  run_line();
  EXPECT_EQ(input_index.load(), 0);
  EXPECT_EQ(queue[0], 'Y');
  EXPECT_EQ(take_all(), first.substr(1) + "Y");
  EXPECT_EQ(output_index.load(), 0);
  EXPECT_EQ(char_overrun, 0);
}

TEST_F(QueueTest, Index2047IsFollowedByZeroOnBothSides) {
  line.push(pattern(2040));
  run_line();
  EXPECT_EQ(take_all().size(), 2040u);
  line.push("abcdefghij");
  run_line();
  EXPECT_EQ(input_index.load(), 2);  // 2041..2047, then 0, 1, 2
  EXPECT_EQ(queue[2047], 'g');
  EXPECT_EQ(queue[0], 'h');
  for (const char expected : std::string("abcdefg")) ASSERT_EQ(sgetch(), expected);
  EXPECT_EQ(output_index.load(), 2047);
  EXPECT_EQ(sgetch(), 'h');
  EXPECT_EQ(output_index.load(), 0);
}

TEST_F(QueueTest, OrderIsKeptAcrossTheWrap) {
  const std::string sent = pattern(10000, 7);
  std::string got;
  for (std::size_t at = 0; at < sent.size(); at += 1500) {
    line.push(sent.substr(at, 1500));
    run_line();
    got += take_all();
  }
  EXPECT_EQ(got, sent);
}

}  // namespace
}  // namespace serial_rig
