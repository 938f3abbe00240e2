// The rest of the board: the port bus, the vector table, the BIOS serial
// service, the CPU interrupt flag, and the free functions with no machine
// attached.

#include <gtest/gtest.h>

#include <vector>

#include "platform/api/bios_com.h"
#include "platform/api/pic_regs.h"
#include "platform/api/uart_regs.h"
#include "platform/pc/machine.h"
#include "tests/support/machine_trace.h"
#include "tests/support/scripted_line.h"

namespace {

// Gives each test its own machine, attached so that free functions such as inportb and bioscom
// reach it. The scripted line serves as both of the machine's line arguments and must be declared
// before it.
struct BoardTest : ::testing::Test {
  scripted_line line;
  pc::machine machine{line, line};
  std::vector<io_event> trace;
  machine_trace tracer{machine, trace};
  std::chrono::nanoseconds now{0};

  void SetUp() override { pc::attach(&machine); }
  void TearDown() override { pc::attach(nullptr); }
  // Carries what was pushed to the UART, serving interrupts as it goes.
  bool carry() {
    // The first step takes up what was pushed; the loop then jumps now to each due time until
    // nothing is due. The result is true if at least one step served an interrupt.
    bool served = machine.step(now);
    while (const auto due = machine.next_due()) served |= machine.step(now = *due);
    return served;
  }
  // Puts the tracer in the machine's place for the free functions, so only calls made from here on
  // are recorded.
  void start_trace() { pc::attach(&tracer); }
};

TEST(NoMachine, PortsFloatAndVectorsAreNull) {
  pc::attach(nullptr);
  EXPECT_EQ(inportb(0x3F8), 0xFF);
  EXPECT_EQ(inportb(0x21), 0xFF);
  // With no machine the write and the vector have nowhere to go; getvect still gives null below.
  outportb(0x21, 0x00);
  setvect(0x0C, [] {});
  EXPECT_EQ(getvect(0x0C), nullptr);
  EXPECT_EQ(bioscom(bios_com_init, 0xC3, bios_com1), bios_com_timeout);
  enable();
  disable();
}

TEST_F(BoardTest, UnknownPortsReadFFAndIgnoreWrites) {
  // Several of these sit right beside a device: 0x001F and 0x0022 around the interrupt
  // controller's pair at 0x20, 0x03F7 and 0x0400 around the UART's eight ports at 0x3F8.
  for (const std::uint16_t port :
       {0x0000, 0x001F, 0x0022, 0x00A0, 0x02F8, 0x03F7, 0x0400, 0xFFFF}) {
    outportb(port, 0x00);
    EXPECT_EQ(inportb(port), 0xFF) << std::hex << port;
  }
  // The writes reached no device.
  EXPECT_EQ(machine.pic().imr(), 0xB8);
  EXPECT_EQ(machine.uart().peek_scr(), 0x00);
}

TEST_F(BoardTest, DevicesAnswerAtTheirPorts) {
  // Written through the named offset and read back by number, 0x3F8 + 7 = 0x3FF, so the constants
  // are checked too.
  outportb(com1_base + uart_scr, 0xA5);
  EXPECT_EQ(inportb(0x3FF), 0xA5);
  EXPECT_EQ(inportb(0x3FA), uart_iir_no_int);
  EXPECT_EQ(inportb(0x21), 0xB8);
  outportb(0x21, 0xAF);
  EXPECT_EQ(machine.pic().imr(), 0xAF);
}

TEST_F(BoardTest, VectorTableHas256EntriesAndPowerOnIrqHandlers) {
  for (int v = 0; v < 256; ++v) {
    // Vectors 0x08 to 0x0F belong to IRQ 0 to 7 of the master controller.
    const bool master_irq = v >= 0x08 && v <= 0x0F;
    EXPECT_EQ(getvect(v) != nullptr, master_irq) << v;
  }
  const interrupt_handler mine = [] {};
  setvect(0xFF, mine);
  EXPECT_EQ(getvect(0xFF), mine);
  // Numbers outside the table are ignored, not wrapped. Entry 255 holds a handler by now, so a -1
  // cut down to a byte would find it instead of null.
  setvect(256, mine);
  setvect(-1, mine);
  EXPECT_EQ(getvect(256), nullptr);
  EXPECT_EQ(getvect(-1), nullptr);
}

TEST_F(BoardTest, PowerOnHandlerOfIrq4OnlyEndsTheInterrupt) {
  start_trace();
  // An IRQ 4 with the BIOS's handler still in place.
  outportb(0x21, 0xB8 & ~pic_irq_bit(4));
  outportb(com1_base + uart_ier, uart_ier_rdi);
  // OUT2 gates the UART's interrupt output on a PC; without it the byte would raise no IRQ 4.
  outportb(com1_base + uart_mcr, uart_mcr_out2);
  line.push("A");
  // Drops the set-up writes, which leaves only what the handler itself does.
  trace.clear();
  carry();
  const std::vector<io_event> only_eoi = {{io_event::out, pic_master_command, pic_eoi}};
  EXPECT_EQ(trace, only_eoi);
  EXPECT_EQ(machine.pic().isr(), 0);
  // The byte is left unread.
  EXPECT_EQ(machine.uart().peek_lsr() & uart_lsr_dr, uart_lsr_dr);
}

// Every parameter byte of function 0: the speed from bits 7-5, parity from
// bits 4-3, stop bits from bit 2, word length from bits 1-0.
TEST_F(BoardTest, BiosInitDecodesEveryParameterByte) {
  struct speed {
    unsigned baud;
    std::uint16_t divisor;
  };
  // The divisor is 115200 over the speed, rounded down: 115200 / 110 = 1047.27 gives 1047, and
  // 115200 / 4800 gives 24.
  const speed speeds[8] = {{110, 1047}, {150, 768}, {300, 384}, {600, 192},
                           {1200, 96},  {2400, 48}, {4800, 24}, {9600, 12}};
  // Only bit 3 turns parity on, so the codes 00 and 10 both mean none.
  const pc::parity_t parities[4] = {pc::parity_t::none, pc::parity_t::odd, pc::parity_t::none,
                                    pc::parity_t::even};
  for (int abyte = 0; abyte < 256; ++abyte) {
    // The top three bits pick the row: 0xC3 >> 5 = 6, which is 4800 baud.
    const speed& s = speeds[abyte >> 5];
    bioscom(bios_com_init, static_cast<std::uint8_t>(abyte), bios_com1);
    SCOPED_TRACE(abyte);
    EXPECT_EQ(machine.uart().divisor(), s.divisor);
    // The low five bits already have the layout of the LCR, so they are expected there unchanged.
    EXPECT_EQ(machine.uart().peek_lcr(), abyte & 0x1F);  // DLAB off again
    const pc::line_format& f = line.format();
    EXPECT_EQ(f.baud, s.baud);
    EXPECT_EQ(f.parity, parities[(abyte >> 3) & 3]);
    EXPECT_EQ(f.stop_bits, (abyte & 0x04) ? 2u : 1u);
    EXPECT_EQ(f.data_bits, 5u + (abyte & 0x03));
    EXPECT_EQ(machine.uart().format().baud, s.baud);
  }
  // One format per call: the register writes that make up a call do not each reach the host port.
  EXPECT_EQ(line.format_calls(), 256);
}

TEST_F(BoardTest, BiosInitC3Is4800BaudNoParityOneStopEightBits) {
  const int status = bioscom(bios_com_init, 0xC3, bios_com1);
  EXPECT_EQ(machine.uart().divisor(), 24);
  EXPECT_EQ(machine.uart().peek_lcr(), 0x03);
  EXPECT_EQ(line.format().baud, 4800u);
  EXPECT_EQ(line.format().data_bits, 8u);
  EXPECT_EQ(line.format().stop_bits, 1u);
  EXPECT_EQ(line.format().parity, pc::parity_t::none);
  // Line status is in the high byte and modem status in the low one. An idle transmitter with no
  // modem input gives 0x6000.
  EXPECT_EQ(status, (uart_lsr_thre | uart_lsr_temt) << 8);
}

// A driver that programs the divisor latch and LCR itself, as many do
// instead of calling the BIOS, sets the host port's format just the same.
TEST_F(BoardTest, DriverProgrammingTheRegistersItselfSetsTheHostFormat) {
  // While DLAB is set, the first two port offsets reach the divisor latch instead of the data and
  // interrupt enable registers.
  outportb(com1_base + uart_lcr, uart_lcr_dlab);
  outportb(com1_base + uart_dll, 96);  // 1200 baud
  outportb(com1_base + uart_dlm, 0);
  EXPECT_EQ(line.format_calls(), 0);  // not while the latch is open
  // This write has DLAB clear, so it closes the latch and passes the speed and the frame to the
  // host port together.
  outportb(com1_base + uart_lcr, uart_lcr_wlen7 | uart_lcr_parity | uart_lcr_epar | uart_lcr_stop);
  EXPECT_EQ(line.format_calls(), 1);
  EXPECT_EQ(line.format().baud, 1200u);
  EXPECT_EQ(line.format().data_bits, 7u);
  EXPECT_EQ(line.format().stop_bits, 2u);
  EXPECT_EQ(line.format().parity, pc::parity_t::even);
  // The BIOS call after it goes through the same registers.
  bioscom(bios_com_init, 0xC3, bios_com1);
  EXPECT_EQ(line.format_calls(), 2);
  EXPECT_EQ(line.format().baud, 4800u);
  EXPECT_EQ(line.format().parity, pc::parity_t::none);
}

TEST_F(BoardTest, BiosStatusReportsAndClearsLineAndModemStatus) {
  bioscom(bios_com_init, 0xC3, bios_com1);
  line.push_error('x', pc::err_parity);
  line.push_modem(pc::modem_dsr);
  carry();
  // The call reads both status registers, which clears the parity error and the DSR change bit.
  // Data ready outlasts it because the byte itself is not read, and DSR stays as the present
  // level.
  EXPECT_EQ(bioscom(bios_com_status, 0, bios_com1),
            (uart_lsr_dr | uart_lsr_pe | uart_lsr_thre | uart_lsr_temt) << 8 |
                (uart_msr_dsr | uart_msr_ddsr));
  EXPECT_EQ(bioscom(bios_com_status, 0, bios_com1),
            (uart_lsr_dr | uart_lsr_thre | uart_lsr_temt) << 8 | uart_msr_dsr);
}

TEST_F(BoardTest, BiosHasNoOtherPortsAndNoOtherFunctions) {
  // An absent port and an unsupported function both answer with the timeout status, and neither
  // touches the line.
  EXPECT_EQ(bioscom(bios_com_init, 0xE3, 1), bios_com_timeout);
  EXPECT_EQ(bioscom(bios_com_send, 'a', bios_com1), bios_com_timeout);
  EXPECT_EQ(line.format_calls(), 0);
  EXPECT_EQ(line.transmitted(), "");
}

TEST_F(BoardTest, InterruptEntryClearsTheFlagAndReturnRestoresIt) {
  // A handler is a plain function pointer, so its lambda can capture nothing and has to reach the
  // test through statics.
  static pc::machine* m;
  static bool flag_in_handler;
  m = &machine;
  // Starts as true so that a handler that never ran cannot pass for one that saw the flag clear.
  flag_in_handler = true;
  setvect(0x0C, [] {
    flag_in_handler = m->interrupt_flag();
    (void)inportb(com1_base + uart_rbr);
    outportb(pic_master_command, pic_eoi);
  });
  outportb(0x21, 0x00);
  outportb(com1_base + uart_ier, uart_ier_rdi);
  outportb(com1_base + uart_mcr, uart_mcr_out2);
  line.push("A");
  EXPECT_TRUE(carry());
  EXPECT_FALSE(flag_in_handler);
  EXPECT_TRUE(machine.interrupt_flag());
}

TEST_F(BoardTest, NoInterruptIsTakenWhileTheFlagIsClear) {
  static int calls;
  // Set here and not only by the static's initialiser, since the count outlives one run of the
  // test.
  calls = 0;
  setvect(0x0C, [] {
    ++calls;
    (void)inportb(com1_base + uart_rbr);
    outportb(pic_master_command, pic_eoi);
  });
  outportb(0x21, 0x00);
  outportb(com1_base + uart_ier, uart_ier_rdi);
  outportb(com1_base + uart_mcr, uart_mcr_out2);
  disable();
  line.push("A");
  // The byte still reaches the UART and raises its request; only the handler is held back.
  EXPECT_FALSE(carry());
  EXPECT_EQ(calls, 0);
  enable();
  // The request has stayed latched, so a step at the unchanged time serves it without new input.
  EXPECT_TRUE(machine.step(now));
  EXPECT_EQ(calls, 1);
}

}  // namespace
