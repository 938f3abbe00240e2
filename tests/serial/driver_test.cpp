// The driver at register level: what install and cleanup leave in the UART,
// the controller and the vector table, and in which order they get there;
// what serial_isr does with each cause IIR reports.

#include "platform/api/bios_com.h"
#include "platform/api/pic_regs.h"
#include "platform/api/uart_regs.h"
#include "platform/pc/vector_table.h"
#include "tests/serial/serial_rig.h"

namespace serial_rig {
namespace {

using ev = io_event;

// The trace fixes the order of the register accesses, and the checks after it look at the state
// those accesses leave behind.
TEST_F(SerialTest, InstallSetsThePortUpInItsOrder) {
  start_trace();
  install();
  // The new vector is in place before the write to 0x21 unmasks IRQ 4, so the port's first
  // interrupt already finds serial_isr. The reads of 0x3F8 and 0x3FD come earlier still and drop a
  // received byte and line status left from before.
  const std::vector<ev> expected = {
      {ev::bios, bios_com_init, 0xC3},
      {ev::out, 0x3FA, 0x00},
      {ev::out, 0x3F9, 0x0D},
      {ev::in, 0x3F8, 0x00},
      {ev::in, 0x3FD, 0x60},
      {ev::get_vector, 0x0C, 0, pc::bios_unclaimed_irq},
      {ev::set_vector, 0x0C, 0, serial_isr},
      {ev::in, 0x21, 0xB8},
      {ev::out, 0x21, 0xA8},
      {ev::out, 0x3FC, 0x0B},
  };
  EXPECT_EQ(trace, expected);
  EXPECT_EQ(machine.uart().peek_ier(), 0x0D);
  EXPECT_EQ(machine.uart().peek_mcr(), 0x0B);
  EXPECT_EQ(machine.pic().imr() & 0x10, 0);
  // Only bit 4 may change: 0xB8 with 0x10 cleared is 0xA8, so the other IRQs keep the masks they
  // had.
  EXPECT_EQ(machine.pic().imr(), 0xA8);
  EXPECT_EQ(getvect(0x0C), serial_isr);
  EXPECT_EQ(old_vector, pc::bios_unclaimed_irq);
  // The UART's divisor divides 115200, so 115200 / 24 gives the 4800 baud checked below.
  EXPECT_EQ(machine.uart().divisor(), 24);
  EXPECT_EQ(machine.uart().peek_lcr(), 0x03);
  EXPECT_EQ(line.format().baud, 4800u);
  // One start bit, eight data bits and one stop bit make the 10.
  EXPECT_EQ(line.format().bits_per_char(), 10u);
  EXPECT_TRUE(line.dtr());
  EXPECT_TRUE(line.rts());
}

TEST_F(SerialTest, InstallDiscardsAByteAndLineStatusLeftFromBefore) {
  // No handler is installed yet, so the byte stays unread in the UART with DR set. The ASSERT
  // proves that install really has something to discard.
  line.push_error('x', pc::err_parity);
  run_line();
  ASSERT_EQ(machine.uart().peek_lsr() & uart_lsr_dr, uart_lsr_dr);
  install();
  EXPECT_EQ(machine.uart().peek_lsr() & (uart_lsr_dr | uart_lsr_brk_error_bits), 0);
  EXPECT_EQ(machine.uart().peek_iir(), uart_iir_no_int);
  EXPECT_EQ(sgetch(), -1);
  EXPECT_EQ(parity_error, 0);
}

TEST_F(SerialTest, CleanupGivesEverythingBackInItsOrder) {
  install();
  // Tracing begins after install, so the list below holds cleanup's accesses alone.
  start_trace();
  testing::internal::CaptureStdout();
  cleanup();
  const std::string out = testing::internal::GetCapturedStdout();
  // The UART is silenced and IRQ 4 masked (0xA8 | 0x10 = 0xB8) before the old vector returns. In
  // the other order an interrupt from the port could still reach the BIOS handler.
  const std::vector<ev> expected = {
      {ev::out, 0x3F9, 0x00},
      {ev::out, 0x3FC, 0x00},
      {ev::in, 0x21, 0xA8},
      {ev::out, 0x21, 0xB8},
      {ev::set_vector, 0x0C, 0, pc::bios_unclaimed_irq},
  };
  EXPECT_EQ(trace, expected);
  EXPECT_EQ(getvect(0x0C), pc::bios_unclaimed_irq);
  EXPECT_EQ(machine.pic().imr() & 0x10, 0x10);
  EXPECT_EQ(machine.uart().peek_ier(), 0x00);
  EXPECT_EQ(machine.uart().peek_mcr(), 0x00);
  EXPECT_FALSE(line.dtr());
  EXPECT_FALSE(line.rts());
  EXPECT_EQ(out, "\r\nProgram Terminated.\r\n\r\n");
}

TEST_F(SerialTest, AfterCleanupTheLineNoLongerReachesTheQueue) {
  install();
  testing::internal::CaptureStdout();
  cleanup();
  // The capture only keeps cleanup's message out of the test's output, so its text is dropped.
  testing::internal::GetCapturedStdout();
  line.push("late");
  run_line();
  EXPECT_EQ(sgetch(), -1);
}

// Each row: the errors that come with one character, and how much each
// counter rises. The character is never queued.
TEST_F(SerialTest, LineStatusRaisesEachCounterOfItsBitsAndQueuesNothing) {
  struct row {
    const char* legend;
    std::uint8_t errors;
    int parity, overrun, framing, brk;
  };
  const row rows[] = {
      {"LSR 0x0E: parity, overrun and framing", pc::err_parity | pc::err_overrun | pc::err_framing,
       1, 1, 1, 0},
      {"parity alone", pc::err_parity, 1, 0, 0, 0},
      {"framing alone", pc::err_framing, 0, 0, 1, 0},
      {"a break (with its framing error)", pc::err_break | pc::err_framing, 0, 0, 1, 1},
      {"overrun reported by the host", pc::err_overrun, 0, 1, 0, 0},
  };
  install();
  for (const row& r : rows) {
    // The counters run on from row to row, so each row is judged by the difference from these
    // values.
    const int p = parity_error, o = char_overrun, f = frame_error, b = break_detect;
    // Held back at the CPU, to see what the handler will see.
    disable();
    line.push_error('e', r.errors);
    run_line();
    EXPECT_EQ(machine.uart().peek_iir(), uart_iir_rlsi) << r.legend;
    // The pc::err_ values use the same bit positions as LSR, so the masked register compares with
    // them directly. Peeking leaves the bits set for the handler to read afterwards.
    EXPECT_EQ(machine.uart().peek_lsr() & uart_lsr_brk_error_bits, r.errors) << r.legend;
    enable();
    // Stepping to the unchanged time takes the interrupt that was held back, without moving the
    // line clock.
    machine.step(now);
    EXPECT_EQ(parity_error - p, r.parity) << r.legend;
    EXPECT_EQ(char_overrun - o, r.overrun) << r.legend;
    EXPECT_EQ(frame_error - f, r.framing) << r.legend;
    EXPECT_EQ(break_detect - b, r.brk) << r.legend;
    EXPECT_EQ(sgetch(), -1) << r.legend;
    EXPECT_EQ(machine.uart().peek_iir(), uart_iir_no_int) << r.legend;
  }
}

TEST_F(SerialTest, ByteOverwrittenInTheUartCountsAnOverrun) {
  install();
  disable();
  // With interrupts off nobody reads 'a', so 'b' overwrites it and sets the overrun bit. The
  // handler then finds one line status that covers both bytes.
  line.push("ab");
  run_line();
  enable();
  machine.step(now);
  EXPECT_EQ(char_overrun, 1);
  // The byte that came with the line status is thrown away too.
  EXPECT_EQ(sgetch(), -1);
}

// Each row: modem-line changes in turn, and ring_detect after them.
TEST_F(SerialTest, ModemStatusSetsRingDetectOnlyOnTheRingsTrailingEdge) {
  struct row {
    const char* legend;
    std::vector<std::uint8_t> lines;
    std::int16_t ring_detect;
  };
  const row rows[] = {
      {"CTS, DSR and DCD come and go", {pc::modem_cts, pc::modem_dsr | pc::modem_dcd, 0}, 0},
      {"the ring starts", {pc::modem_ri}, 0},
      {"the ring ends", {pc::modem_ri, 0}, 1},
      {"and stays seen", {pc::modem_ri, 0, pc::modem_cts, 0}, 1},
  };
  for (const row& r : rows) {
    // A new line and machine for each row keep modem-line state from carrying over. ring_detect
    // belongs to the driver and outlives them, so it is cleared by hand.
    scripted_line l;
    pc::machine m(l, l);
    pc::attach(&m);
    ring_detect = 0;
    install();
    for (const std::uint8_t lines : r.lines) {
      l.push_modem(lines);
      // Each change gets its own step, so the handler serves it before the next one arrives and no
      // two edges merge into one interrupt.
      now += 1s;
      m.step(now);
      EXPECT_EQ(m.uart().peek_iir(), uart_iir_no_int) << r.legend;
    }
    EXPECT_EQ(ring_detect, r.ring_detect) << r.legend;
    EXPECT_EQ(sgetch(), -1) << r.legend;
    // m is destroyed at the end of this pass, so the fixture's machine must be attached again
    // before that.
    pc::attach(&machine);
  }
}

TEST_F(SerialTest, TransmitterEmptyOnlyEndsTheInterrupt) {
  install();
  start_trace();
  // Enabling it with the holding register empty raises it at once.
  outportb(0x3F9, 0x0D | uart_ier_thri);
  // Drops the record of the outportb itself, leaving only what the handler does.
  trace.clear();
  EXPECT_TRUE(machine.step(now));
  // The handler asks IIR until nothing is pending. Reading 0x02 (transmitter empty) clears that
  // cause, so the second read gives 0x01 and the end of interrupt follows.
  const std::vector<ev> expected = {
      {ev::in, 0x3FA, 0x02},
      {ev::in, 0x3FA, 0x01},
      {ev::out, 0x20, 0x20},
  };
  EXPECT_EQ(trace, expected);
  // An in-service bit left set would keep the controller from delivering IRQ 4 again.
  EXPECT_EQ(machine.pic().isr(), 0);
}

TEST_F(SerialTest, NothingPendingOnlyEndsTheInterrupt) {
  install();
  // A byte raises IRQ 4 while the CPU holds interrupts off, and the main
  // program reads it before the interrupt is taken.
  disable();
  line.push("A");
  run_line();
  // Reading the byte removes the UART's cause, but the request already raised still brings the
  // handler in.
  EXPECT_EQ(inportb(0x3F8), 'A');
  start_trace();
  enable();
  EXPECT_TRUE(machine.step(now));
  // The first IIR read already says that nothing is pending, so the handler must not read 0x3F8 or
  // 0x3FD.
  const std::vector<ev> expected = {
      {ev::in, 0x3FA, 0x01},
      {ev::out, 0x20, 0x20},
  };
  EXPECT_EQ(trace, expected);
  EXPECT_EQ(machine.pic().isr(), 0);
  EXPECT_EQ(sgetch(), -1);
}

TEST_F(SerialTest, CountersWrapFrom32767ToMinus32768) {
  struct row {
    // Points at the driver's own counter, which is set to its maximum below so that a single error
    // is enough to wrap it.
    std::int16_t* counter;
    std::uint8_t errors;
  };
  const row rows[] = {
      {&parity_error, pc::err_parity},
      {&char_overrun, pc::err_overrun},
      {&frame_error, pc::err_framing},
      {&break_detect, pc::err_break},
  };
  install();
  for (const row& r : rows) {
    *r.counter = 32767;
    line.push_error('x', r.errors);
    run_line();
    // The cast prints the error bits as a number; a std::uint8_t would be streamed as a character.
    EXPECT_EQ(*r.counter, -32768) << int(r.errors);
  }
}

TEST_F(SerialTest, SputchPutsAByteOnTheLine) {
  install();
  sputch('$');
  // A byte with every bit set shows that sputch sends all eight bits.
  sputch(0xFF);
  EXPECT_EQ(line.transmitted(), "$\xFF");
}

TEST_F(SerialTest, SputchLooksAtLsrBeforeWritingThr) {
  install();
  start_trace();
  sputch('a');
  // It looked at LSR before writing THR.
  ASSERT_EQ(trace.size(), 2u);
  // For the LSR read only the kind and the port are compared, not the value; the write to THR is
  // compared whole.
  EXPECT_EQ(trace[0].kind, ev::in);
  EXPECT_EQ(trace[0].where, 0x3FD);
  EXPECT_EQ(trace[1], (ev{ev::out, 0x3F8, 'a'}));
}

}  // namespace
}  // namespace serial_rig
