// The receive path on the virtual line clock: what the monitor gets from
// sgetch, and when.

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/api/uart_regs.h"
#include "tests/serial/serial_rig.h"
#include "tests/support/recordings.h"

namespace serial_rig {
namespace {

struct ReceiveTest : SerialTest {
  void SetUp() override {
    SerialTest::SetUp();
    install();
  }
};

TEST_F(ReceiveTest, BytesReachSgetchInOrderAndNoFasterThanTheLineRate) {
  const std::string sentence = "$IIDBT,0041.3,f,0012.6,M,0006.8,F*2A\r\n";
  line.push(sentence);
  machine.step(0ns);
  std::string got;
  for (std::size_t k = 1; k <= sentence.size(); ++k) {
    // Just before the k-th character has been on the wire for its time, and then.
    machine.step(k * char_time - 1ns);
    got += take_all();
    ASSERT_EQ(got, sentence.substr(0, k - 1)) << k;
    machine.step(k * char_time);
    got += take_all();
    ASSERT_EQ(got, sentence.substr(0, k)) << k;
  }
}

TEST_F(ReceiveTest, OneSecondCarries480Characters) {
  line.push(pattern(1000));
  machine.step(0ns);
  machine.step(1s);
  EXPECT_EQ(take_all(), pattern(480));
}

TEST_F(ReceiveTest, BurstOf3000WhileNothingReadsKeepsTheFirst2047) {
  const std::string burst = pattern(3000, 3);
  line.push(burst);
  run_line();
  EXPECT_EQ(now, 3000 * char_time);
  EXPECT_EQ(take_all(), burst.substr(0, 2047));
  // The UART itself lost nothing: the queue dropped the rest.
  EXPECT_EQ(char_overrun, 0);
}

TEST_F(ReceiveTest, LineErrorsRaiseTheirCountersAndQueueNothing) {
  line.push("ab");
  line.push_error('p', pc::err_parity);
  line.push_error('f', pc::err_framing);
  line.push_error(0x00, pc::err_break | pc::err_framing);
  line.push("cd");
  run_line();
  EXPECT_EQ(take_all(), "abcd");
  EXPECT_EQ(parity_error, 1);
  EXPECT_EQ(frame_error, 2);
  EXPECT_EQ(break_detect, 1);
  EXPECT_EQ(char_overrun, 0);
}

// The platform counts the line errors as the UART raises them; the driver
// counts them in 16 bits as it reads LSR. They agree, mod 2^16, through
// causes that come together (a break is a framing error too), errors
// between good characters and in runs, and past the wrap of the driver's
// counters.
TEST_F(ReceiveTest, ErrorsRaisedByTheUartAreTheDriversCountsMod65536) {
  struct burst {
    const char* legend;
    std::uint8_t errors;
    int times;
  };
  const burst bursts[] = {
      {"parity alone", pc::err_parity, 3},
      {"a break with its framing error", pc::err_break | pc::err_framing, 2},
      {"an overrun with a parity error", pc::err_overrun | pc::err_parity, 4},
      {"framing errors past the counters' wrap", pc::err_framing, 65'600},
      {"every cause at once", pc::err_overrun | pc::err_parity | pc::err_framing, 1},
  };
  for (const burst& b : bursts) {
    SCOPED_TRACE(b.legend);
    for (int i = 0; i < b.times; ++i) {
      line.push_error('x', b.errors);
      if (i % 7 == 0) line.push("ok");
    }
    run_line();
    take_all();
    const pc::raised_errors& raised = machine.uart().errors_raised();
    auto low16 = [](const std::atomic<std::uint64_t>& n) {
      return static_cast<std::uint16_t>(n.load());
    };
    EXPECT_EQ(low16(raised.parity), static_cast<std::uint16_t>(parity_error));
    EXPECT_EQ(low16(raised.framing), static_cast<std::uint16_t>(frame_error));
    EXPECT_EQ(low16(raised.overruns), static_cast<std::uint16_t>(char_overrun));
    EXPECT_EQ(low16(raised.breaks), static_cast<std::uint16_t>(break_detect));
  }
  EXPECT_EQ(machine.uart().errors_raised().framing.load(), 65'600u + 2 + 1);
  EXPECT_EQ(frame_error, static_cast<std::int16_t>(65'603 % 65'536));
}

// A modem-status change that lands together with a received byte: the
// handler serves both before its end of interrupt, so the port goes on
// interrupting for every byte after.
TEST_F(ReceiveTest, CoincidingCausesKeepThePortReceiving) {
  line.push("A");
  line.push_modem(pc::modem_ri);
  line.push_modem(0);
  line.push("BCDEFGH");
  machine.step(0ns);
  // Late: the ring's end and B arrive before the interrupt is taken.
  step_to(2 * char_time);
  EXPECT_EQ(take_all(), "AB");
  EXPECT_EQ(ring_detect, 1);
  EXPECT_EQ(machine.uart().peek_iir(), uart_iir_no_int);
  run_line();
  EXPECT_EQ(take_all(), "CDEFGH");
}

TEST_F(ReceiveTest, ModemChangesBetweenEveryByteKeepThePortReceiving) {
  std::string sent;
  for (int i = 0; i < 200; ++i) {
    const char c = static_cast<char>('a' + i % 26);
    sent.push_back(c);
    line.push(std::string(1, c));
    line.push_modem(i % 2 ? pc::modem_cts | pc::modem_dsr : pc::modem_ri);
  }
  machine.step(0ns);
  // Steps every three character times, so causes pile up between them.
  std::string got;
  while (machine.next_due()) {
    step_to(now + 3 * char_time);
    got += take_all();
  }
  EXPECT_EQ(got, sent);
  EXPECT_EQ(ring_detect, 1);
}

TEST_F(ReceiveTest, RealRecordingArrivesByteForByte) {
  const std::string recording = support::recording("sarima-v-2006-01-14.nmea");
  line.push(recording);
  machine.step(0ns);
  // The monitor's pace: it takes what is there every 10 ms of line time.
  std::string got;
  while (machine.next_due()) {
    step_to(now + 10ms);
    got += take_all();
  }
  EXPECT_EQ(got, recording);
  EXPECT_EQ(char_overrun, 0);
}

TEST_F(ReceiveTest, SputchPutsAByteOnTheLineWhileReceiving) {
  line.push("in");
  machine.step(0ns);
  step_to(char_time);
  sputch('o');
  run_line();
  sputch('k');
  EXPECT_EQ(take_all(), "in");
  EXPECT_EQ(line.transmitted(), "ok");
}

}  // namespace
}  // namespace serial_rig
