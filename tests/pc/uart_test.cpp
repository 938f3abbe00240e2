// The 8250/16450 model at register level: what each register reads back,
// which cause IIR reports, what clears it, and what reaches the IRQ line and
// the host line.

#include <gtest/gtest.h>

#include <vector>

#include "platform/api/uart_regs.h"
#include "platform/pc/uart8250.h"
#include "tests/support/scripted_line.h"

namespace {

// Records the level of the IRQ line.
struct irq_probe : pc::interrupt_controller {
  // The probe starts low and takes only changes to high as rises: calls that repeat a high level
  // leave the count alone, so rises counts what an edge-triggered controller would see.
  bool level = false;
  int rises = 0;
  void set_irq(int, bool high) override {
    if (high && !level) ++rises;
    level = high;
  }
};

struct UartTest : ::testing::Test {
  scripted_line line;
  irq_probe irq;
  // Declared after line and irq because its initialiser uses both: members are built in
  // declaration order and destroyed in reverse.
  pc::uart8250 uart{line, pc::irq_line{&irq, com1_irq}};

  // Eight data bits with DLAB clear, so offsets 0 and 1 reach the data and interrupt enable
  // registers; with the power-on word length, sent and received bytes would be cut to five bits.
  void SetUp() override { uart.write(uart_lcr, uart_lcr_wlen8); }
  // Every cause but transmitter empty, which an empty holding register
  // would raise at once.
  void enable_all() { uart.write(uart_ier, uart_ier_rdi | uart_ier_rlsi | uart_ier_msi); }
  // Without OUT2 the probe stays low whatever is pending. This writes the whole register, so DTR,
  // RTS, OUT1 and loopback are cleared as well.
  void gate_on() { uart.write(uart_mcr, uart_mcr_out2); }
};

// A plain TEST with its own objects, since the fixture's SetUp has already written LCR, which must
// read zero here.
TEST(Uart, PowerOnState) {
  scripted_line line;
  irq_probe irq;
  pc::uart8250 uart{line, pc::irq_line{&irq, com1_irq}};
  EXPECT_EQ(uart.read(uart_ier), 0x00);
  EXPECT_EQ(uart.read(uart_iir), uart_iir_no_int);
  EXPECT_EQ(uart.read(uart_lcr), 0x00);
  EXPECT_EQ(uart.read(uart_mcr), 0x00);
  // The transmitter starts out empty, yet IIR above reports nothing, because IER is zero and the
  // empty cause is not enabled.
  EXPECT_EQ(uart.read(uart_lsr), uart_lsr_thre | uart_lsr_temt);
  EXPECT_EQ(uart.read(uart_msr), 0x00);
  EXPECT_FALSE(irq.level);
  EXPECT_FALSE(line.dtr());
  EXPECT_FALSE(line.rts());
}

TEST_F(UartTest, DivisorLatchSharesOffsetsZeroAndOneWithDlab) {
  // Set before the latch opens: DLM shares this offset, so a write that went through to IER would
  // show in the read back further down.
  uart.write(uart_ier, uart_ier_rdi);
  uart.write(uart_lcr, uart_lcr_dlab | uart_lcr_wlen8);
  uart.write(uart_dll, 0x18);
  uart.write(uart_dlm, 0x01);
  EXPECT_EQ(uart.read(uart_dll), 0x18);
  EXPECT_EQ(uart.read(uart_dlm), 0x01);
  // DLM is the high byte and DLL the low one: 0x01 and 0x18 give 0x0118, which is 280.
  EXPECT_EQ(uart.divisor(), 0x0118);
  // Nothing went to the line and IER kept its value.
  EXPECT_EQ(line.transmitted(), "");
  uart.write(uart_lcr, uart_lcr_wlen8);
  EXPECT_EQ(uart.read(uart_ier), uart_ier_rdi);
  // The same offset that took DLL above now feeds the transmitter, and the divisor checked next is
  // left alone.
  uart.write(uart_thr, 'x');
  EXPECT_EQ(line.transmitted(), "x");
  EXPECT_EQ(uart.divisor(), 0x0118);
}

TEST_F(UartTest, ScratchAndLineControlReadBack) {
  uart.write(uart_scr, 0x5A);
  // 0x1F sets word length, stop and parity bits but leaves DLAB (0x80) clear.
  uart.write(uart_lcr, 0x1F);
  EXPECT_EQ(uart.read(uart_scr), 0x5A);
  EXPECT_EQ(uart.read(uart_lcr), 0x1F);
  // IIR, LSR and MSR take no writes.
  uart.write(uart_iir, 0xC7);
  // All ones would show up as data ready, break and error bits, or as modem levels and deltas in
  // MSR, if either write were stored.
  uart.write(uart_lsr, 0xFF);
  uart.write(uart_msr, 0xFF);
  EXPECT_EQ(uart.read(uart_iir), uart_iir_no_int);
  EXPECT_EQ(uart.read(uart_lsr), uart_lsr_thre | uart_lsr_temt);
  EXPECT_EQ(uart.read(uart_msr), 0x00);
}

// Baud is 115200 over the divisor, so 24 gives 4800 and 1047 gives 110 after dropping the
// fraction. Bits per character add one start bit to data, parity and stop bits: the second row is
// 1 + 7 + 1 + 2 = 11.
TEST_F(UartTest, FormatFollowsDivisorAndLineControl) {
  struct row {
    std::uint16_t divisor;
    std::uint8_t lcr;
    unsigned baud, data_bits, stop_bits;
    pc::parity_t parity;
    unsigned bits_per_char;
  };
  const row rows[] = {
      {24, uart_lcr_wlen8, 4800, 8, 1, pc::parity_t::none, 10},
      {12, uart_lcr_wlen7 | uart_lcr_parity | uart_lcr_epar | uart_lcr_stop, 9600, 7, 2,
       pc::parity_t::even, 11},
      {1047, uart_lcr_wlen5 | uart_lcr_parity, 110, 5, 1, pc::parity_t::odd, 8},
      {1, uart_lcr_wlen6, 115200, 6, 1, pc::parity_t::none, 8},
  };
  for (const row& r : rows) {
    uart.write(uart_lcr, uart_lcr_dlab);
    // The divisor is split over two registers: 1047 is 0x0417, so DLL takes 0x17 and DLM 0x04.
    uart.write(uart_dll, r.divisor & 0xFF);
    uart.write(uart_dlm, r.divisor >> 8);
    // No row has DLAB in its lcr, so this write both sets the format and closes the latch.
    uart.write(uart_lcr, r.lcr);
    const pc::line_format f = uart.format();
    EXPECT_EQ(f.baud, r.baud) << "divisor " << r.divisor;
    EXPECT_EQ(f.data_bits, r.data_bits) << "lcr " << int(r.lcr);
    EXPECT_EQ(f.stop_bits, r.stop_bits) << "lcr " << int(r.lcr);
    EXPECT_EQ(f.parity, r.parity) << "lcr " << int(r.lcr);
    EXPECT_EQ(f.bits_per_char(), r.bits_per_char) << "lcr " << int(r.lcr);
  }
}

// The backend hears the format once the divisor latch closes, and only when
// it changed. Each row writes its registers in order on a UART whose LCR is
// 8N1 with the power-on divisor (9600 baud, already told), and gives how
// many formats the backend was told and the last one.
TEST_F(UartTest, BackendIsToldTheFormatWhenTheLatchClosesOnAChange) {
  struct write {
    std::uint16_t offset;
    std::uint8_t value;
  };
  struct row {
    const char* legend;
    std::vector<write> writes;
    // Counts only the calls made by the row's own writes; the setup call is subtracted.
    int told;
    // What the backend was last told, not what the registers hold: with the latch left open on
    // divisor 24, this is still 9600.
    unsigned baud, data_bits;
    pc::parity_t parity;
  };
  const row rows[] = {
      {"divisor and format, latch closed last",
       {{uart_lcr, uart_lcr_dlab},
        {uart_dll, 24},
        {uart_dlm, 0},
        {uart_lcr, uart_lcr_wlen7 | uart_lcr_parity | uart_lcr_epar}},
       1,
       4800,
       7,
       pc::parity_t::even},
      {"divisor with the latch left open: nothing yet",
       {{uart_lcr, uart_lcr_dlab | uart_lcr_wlen8}, {uart_dll, 24}, {uart_dlm, 0}},
       0,
       9600,
       8,
       pc::parity_t::none},
      {"parity alone, latch never opened",
       {{uart_lcr, uart_lcr_wlen8 | uart_lcr_parity}},
       1,
       9600,
       8,
       pc::parity_t::odd},
      {"the same format again: nothing new",
       {{uart_lcr, uart_lcr_wlen8}},
       0,
       9600,
       8,
       pc::parity_t::none},
      {"latch opened and closed on the same divisor and format",
       {{uart_lcr, uart_lcr_dlab}, {uart_dll, 12}, {uart_lcr, uart_lcr_wlen8}},
       0,
       9600,
       8,
       pc::parity_t::none},
      {"a changed divisor alone, latch closed on the old format",
       {{uart_lcr, uart_lcr_dlab | uart_lcr_wlen8}, {uart_dll, 48}, {uart_lcr, uart_lcr_wlen8}},
       1,
       2400,
       8,
       pc::parity_t::none},
  };
  for (const row& r : rows) {
    scripted_line fresh;
    pc::uart8250 u{fresh, pc::irq_line{&irq, com1_irq}};
    // Brings each new UART to 8N1, so that every row starts from the same told format, and the
    // count taken next must be exactly one.
    u.write(uart_lcr, uart_lcr_wlen8);
    const int before = fresh.format_calls();
    for (const write& w : r.writes) u.write(w.offset, w.value);
    EXPECT_EQ(before, 1) << r.legend;
    EXPECT_EQ(fresh.format_calls() - before, r.told) << r.legend;
    EXPECT_EQ(fresh.format().baud, r.baud) << r.legend;
    EXPECT_EQ(fresh.format().data_bits, r.data_bits) << r.legend;
    EXPECT_EQ(fresh.format().parity, r.parity) << r.legend;
  }
}

// Each row sets up causes, with every interrupt enabled unless ier says
// otherwise, and gives the IIR expected.
TEST_F(UartTest, IirReportsTheHighestEnabledCause) {
  struct row {
    const char* legend;
    // IER bits are 0x01 received data, 0x02 transmitter empty, 0x04 line status and 0x08 modem
    // status. So 0x0D enables all but transmitter empty, and 0x09 leaves out line status too.
    std::uint8_t ier;
    bool error, data, modem, thri;
    std::uint8_t iir;
  };
  const row rows[] = {
      {"nothing pending", 0x0D, false, false, false, false, uart_iir_no_int},
      {"line status beats everything", 0x0F, true, true, true, true, uart_iir_rlsi},
      {"received data beats empty and modem", 0x0F, false, true, true, true, uart_iir_rdi},
      {"transmitter empty beats modem", 0x0F, false, false, true, true, uart_iir_thri},
      {"modem status alone", 0x0D, false, false, true, false, uart_iir_msi},
      {"disabled line status is not reported", 0x09, true, true, false, false, uart_iir_rdi},
      {"disabled data is not reported", 0x08, false, true, true, false, uart_iir_msi},
      {"disabled modem status is not reported", 0x05, false, false, true, false, uart_iir_no_int},
      {"nothing enabled", 0x00, true, true, true, true, uart_iir_no_int},
  };
  for (const row& r : rows) {
    scripted_line fresh_line;
    irq_probe fresh_irq;
    pc::uart8250 u(fresh_line, pc::irq_line{&fresh_irq, com1_irq});
    // Opens the gate to the IRQ line, so that the level checked at the end can follow IIR.
    u.write(uart_mcr, uart_mcr_out2);
    u.write(uart_lcr, uart_lcr_wlen8);
    if (r.data) u.receive('d', pc::err_none);
    // Rows with error also have data, so this byte finds 'd' unread and adds an overrun to the
    // parity error. Both are the one line status cause.
    if (r.error) u.receive('e', pc::err_parity);
    // The inputs start at zero, so raising CTS sets its delta, and that delta is the modem cause.
    if (r.modem) u.set_modem_inputs(pc::modem_cts);
    // Enabling the empty interrupt with the holding register empty raises it.
    if (r.thri) u.write(uart_ier, uart_ier_thri);
    // IER comes last: causes that arose while disabled must be reported once enabled, and those
    // not enabled must stay hidden.
    u.write(uart_ier, r.ier);
    // Peeked, because a read of IIR that reports transmitter empty also clears it, which could
    // change the level checked next.
    EXPECT_EQ(u.peek_iir(), r.iir) << r.legend;
    EXPECT_EQ(fresh_irq.level, r.iir != uart_iir_no_int) << r.legend;
  }
}

TEST_F(UartTest, FifoControlWritesChangeNothing) {
  // A 16550's "FIFO on, both cleared, trigger at 14" and "FIFO off": IIR
  // keeps its top bits clear and the received byte stays.
  enable_all();
  uart.receive('d', pc::err_none);
  for (std::uint8_t fcr : {0xC7, 0x00}) {
    // FCR is the write side of IIR's offset, so this must neither change what IIR reports nor drop
    // the waiting byte.
    uart.write(uart_fcr, fcr);
    EXPECT_EQ(uart.peek_iir(), uart_iir_rdi) << int{fcr};
  }
  EXPECT_EQ(uart.read(uart_rbr), 'd');
  EXPECT_EQ(uart.peek_iir(), uart_iir_no_int);
}

TEST_F(UartTest, ReadingRbrClearsDataReady) {
  enable_all();
  // The cause shows in IIR without this, but irq.level would stay low.
  gate_on();
  uart.receive('A', pc::err_none);
  EXPECT_EQ(uart.peek_iir(), uart_iir_rdi);
  EXPECT_TRUE(irq.level);
  EXPECT_EQ(uart.read(uart_rbr), 'A');
  EXPECT_EQ(uart.peek_lsr() & uart_lsr_dr, 0);
  EXPECT_EQ(uart.read(uart_iir), uart_iir_no_int);
  EXPECT_FALSE(irq.level);
}

TEST_F(UartTest, ReadingLsrClearsOnlyTheErrorBits) {
  enable_all();
  uart.receive('A', pc::err_parity | pc::err_framing | pc::err_overrun);
  EXPECT_EQ(uart.peek_iir(), uart_iir_rlsi);
  EXPECT_EQ(uart.read(uart_lsr),
            uart_lsr_dr | uart_lsr_oe | uart_lsr_pe | uart_lsr_fe | uart_lsr_thre | uart_lsr_temt);
  // The first read cleared overrun, parity and framing. Data ready stays because only reading RBR
  // clears it.
  EXPECT_EQ(uart.read(uart_lsr), uart_lsr_dr | uart_lsr_thre | uart_lsr_temt);
  // The byte is still there to read, and is what now interrupts.
  EXPECT_EQ(uart.peek_iir(), uart_iir_rdi);
  EXPECT_EQ(uart.read(uart_rbr), 'A');
}

TEST_F(UartTest, BreakArrivesAsZeroWithBreakInterrupt) {
  uart.write(uart_lcr, uart_lcr_wlen8);
  // The byte passed in is deliberately not zero, so the zero read below comes from the break and
  // not from the argument.
  uart.receive(0x55, pc::err_break);
  // Comparing the whole group of break and error bits also shows that a break brings no parity,
  // framing or overrun error with it.
  EXPECT_EQ(uart.peek_lsr() & uart_lsr_brk_error_bits, uart_lsr_bi);
  EXPECT_EQ(uart.read(uart_rbr), 0x00);
}

TEST_F(UartTest, ByteArrivingWithDataReadySetOverwritesAndSetsOverrun) {
  uart.write(uart_lcr, uart_lcr_wlen8);
  uart.receive('A', pc::err_none);
  EXPECT_EQ(uart.peek_lsr() & uart_lsr_oe, 0);
  // 'A' has not been read, so 'B' takes its place; the receiver holds one byte and the older one
  // is lost.
  uart.receive('B', pc::err_none);
  EXPECT_EQ(uart.peek_lsr() & uart_lsr_oe, uart_lsr_oe);
  EXPECT_EQ(uart.read(uart_rbr), 'B');
}

TEST_F(UartTest, WordLengthMasksWhatIsReceivedAndSent) {
  uart.write(uart_lcr, uart_lcr_wlen7);
  uart.receive(0xC1, pc::err_none);
  // Seven bits keep 0xC1 & 0x7F = 0x41.
  EXPECT_EQ(uart.read(uart_rbr), 0x41);
  uart.write(uart_thr, 0xFF);
  uart.write(uart_lcr, uart_lcr_wlen5);
  uart.write(uart_thr, 0xFF);
  // Each byte is cut by the word length in force when it was written: 0xFF becomes 0x7F at seven
  // bits and 0x1F at five.
  EXPECT_EQ(line.transmitted(), std::string("\x7F\x1F"));
}

TEST_F(UartTest, ReadingMsrClearsTheDeltas) {
  enable_all();
  // The argument gives the level of all inputs at once, so any left out are low. Here CTS and DCD
  // rise together and each sets its delta.
  uart.set_modem_inputs(pc::modem_cts | pc::modem_dcd);
  EXPECT_EQ(uart.peek_iir(), uart_iir_msi);
  EXPECT_EQ(uart.read(uart_msr), uart_msr_cts | uart_msr_dcd | uart_msr_dcts | uart_msr_ddcd);
  EXPECT_EQ(uart.read(uart_msr), uart_msr_cts | uart_msr_dcd);
  EXPECT_EQ(uart.peek_iir(), uart_iir_no_int);
}

TEST_F(UartTest, RingIndicatorCountsOnlyItsTrailingEdge) {
  enable_all();
  uart.set_modem_inputs(pc::modem_ri);
  EXPECT_EQ(uart.read(uart_msr), uart_msr_ri);  // rising: no delta
  EXPECT_EQ(uart.peek_iir(), uart_iir_no_int);
  // RI falls, which sets TERI; the level bit is gone by the time MSR is read below.
  uart.set_modem_inputs(0);
  EXPECT_EQ(uart.peek_iir(), uart_iir_msi);
  EXPECT_EQ(uart.read(uart_msr), uart_msr_teri);
}

TEST_F(UartTest, DsrChangeSetsItsDelta) {
  uart.set_modem_inputs(pc::modem_dsr);
  EXPECT_EQ(uart.read(uart_msr), uart_msr_dsr | uart_msr_ddsr);
  uart.set_modem_inputs(0);
  // Unlike RI, DSR sets its delta on both edges: the level now reads low with the delta set.
  EXPECT_EQ(uart.read(uart_msr), uart_msr_ddsr);
}

TEST_F(UartTest, ReadingIirClearsTransmitterEmptyOnlyWhenItReportsIt) {
  uart.write(uart_lcr, uart_lcr_wlen8);
  uart.write(uart_ier, uart_ier_thri | uart_ier_rdi);
  uart.receive('A', pc::err_none);
  // Data outranks it: reading IIR leaves the empty cause pending.
  EXPECT_EQ(uart.read(uart_iir), uart_iir_rdi);
  // Read twice on purpose: received data is cleared only through RBR, so IIR must repeat it.
  EXPECT_EQ(uart.read(uart_iir), uart_iir_rdi);
  (void)uart.read(uart_rbr);
  EXPECT_EQ(uart.read(uart_iir), uart_iir_thri);
  EXPECT_EQ(uart.read(uart_iir), uart_iir_no_int);
  // Writing THR empties it again at once: the cause comes back.
  uart.write(uart_thr, 'z');
  EXPECT_EQ(uart.read(uart_iir), uart_iir_thri);
}

TEST_F(UartTest, WritingThrMakesAFreshEdgeOfTheEmptyInterrupt) {
  gate_on();
  uart.write(uart_ier, uart_ier_thri);
  // Enabling the cause with the holding register already empty raises the line at once.
  EXPECT_EQ(irq.rises, 1);
  uart.write(uart_thr, 'a');
  // The write drops the cause and the emptied register raises it again, so the line must go low in
  // between. If it just stayed high, an edge-triggered controller would see no new request and a
  // transmit handler would not be called again.
  EXPECT_EQ(irq.rises, 2);
  EXPECT_TRUE(irq.level);
}

TEST_F(UartTest, IntrReachesTheIrqLineOnlyWhileOut2IsSet) {
  enable_all();
  uart.receive('A', pc::err_none);
  // intr() is the UART's own output ahead of the OUT2 gate, so it is high while the line is still
  // low.
  EXPECT_TRUE(uart.intr());
  EXPECT_FALSE(irq.level);
  uart.write(uart_mcr, uart_mcr_dtr | uart_mcr_rts | uart_mcr_out1);
  EXPECT_FALSE(irq.level);
  uart.write(uart_mcr, uart_mcr_out2);
  // Opening the gate with a cause already pending raises the line without any new event.
  EXPECT_TRUE(irq.level);
  uart.write(uart_mcr, 0);
  EXPECT_FALSE(irq.level);
  // Closing the gate hides the cause but does not clear it.
  EXPECT_TRUE(uart.intr());
}

TEST_F(UartTest, McrDrivesDtrAndRtsOnTheLine) {
  struct row {
    std::uint8_t mcr;
    bool dtr, rts;
  };
  const row rows[] = {
      {uart_mcr_dtr, true, false},
      {uart_mcr_rts, false, true},
      {uart_mcr_dtr | uart_mcr_rts | uart_mcr_out2, true, true},
      {uart_mcr_out1 | uart_mcr_out2, false, false},
      {uart_mcr_dtr | uart_mcr_rts | uart_mcr_loop, false, false},  // held off in loopback
  };
  for (const row& r : rows) {
    uart.write(uart_mcr, r.mcr);
    // MCR reads back as written even in loopback, where the line itself sees DTR and RTS low.
    EXPECT_EQ(uart.read(uart_mcr), r.mcr);
    EXPECT_EQ(line.dtr(), r.dtr) << "mcr " << int(r.mcr);
    EXPECT_EQ(line.rts(), r.rts) << "mcr " << int(r.mcr);
  }
}

TEST_F(UartTest, LoopbackSendsToItsOwnReceiverAndMirrorsTheOutputs) {
  uart.write(uart_lcr, uart_lcr_wlen8);
  enable_all();
  // In loopback the outputs feed the modem inputs: RTS to CTS, DTR to DSR, OUT1 to RI and OUT2 to
  // DCD. OUT2 therefore raises DCD here, and its delta is the cause still pending after the looped
  // byte has been read.
  uart.write(uart_mcr, uart_mcr_loop | uart_mcr_out2);
  uart.write(uart_thr, 'L');
  EXPECT_EQ(line.transmitted(), "");
  EXPECT_EQ(uart.read(uart_rbr), 'L');
  // The wire is cut off from the receiver.
  uart.receive('W', pc::err_none);
  EXPECT_EQ(uart.peek_lsr() & uart_lsr_dr, 0);
  // Pending causes stay off the IRQ line: OUT2 does not reach the pin.
  EXPECT_TRUE(uart.intr());
  EXPECT_FALSE(irq.level);
  (void)uart.read(uart_msr);
  uart.write(uart_mcr, uart_mcr_loop | uart_mcr_dtr | uart_mcr_rts | uart_mcr_out1);
  // CTS and DSR rose, so each has its level and delta. RI rose, which sets no TERI. OUT2 was
  // dropped, so DCD fell and leaves only its delta.
  EXPECT_EQ(uart.read(uart_msr), uart_msr_cts | uart_msr_dsr | uart_msr_ri | uart_msr_dcts |
                                     uart_msr_ddsr | uart_msr_ddcd);
}

TEST_F(UartTest, ResetKeepsTheDivisor) {
  uart.write(uart_lcr, uart_lcr_dlab);
  // DLM is still zero, so the divisor is 24, which differs from the power-on 12 and tells a kept
  // divisor from a restored default.
  uart.write(uart_dll, 24);
  uart.write(uart_lcr, uart_lcr_wlen8);
  uart.write(uart_mcr, uart_mcr_dtr);
  uart.receive('A', pc::err_none);
  // Must undo the data ready and DTR set up just above, on the line as well as in the registers.
  uart.reset();
  EXPECT_EQ(uart.divisor(), 24);
  EXPECT_EQ(uart.peek_lsr(), uart_lsr_thre | uart_lsr_temt);
  EXPECT_EQ(uart.peek_mcr(), 0);
  EXPECT_FALSE(line.dtr());
}

}  // namespace
