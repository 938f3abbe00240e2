// The machine on a virtual line clock: when characters reach the UART, when
// interrupts are served, and why a cause left pending silences the port.

#include "platform/pc/machine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/api/bios_com.h"
#include "platform/api/pic_regs.h"
#include "platform/api/uart_regs.h"
#include "tests/support/machine_trace.h"
#include "tests/support/scripted_line.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// What the test handlers saw.
std::string received;
int interrupts = 0;

// Serves every pending cause, as a sound driver does.
void draining_handler() {
  ++interrupts;
  for (;;) {
    const std::uint8_t iir = inportb(com1_base + uart_iir);
    if (iir & uart_iir_no_int) break;
    if (iir == uart_iir_rdi) received.push_back(static_cast<char>(inportb(com1_base + uart_rbr)));
    if (iir == uart_iir_msi) (void)inportb(com1_base + uart_msr);
    if (iir == uart_iir_rlsi) (void)inportb(com1_base + uart_lsr);
  }
  outportb(pic_master_command, pic_eoi);
}

// Serves the one cause that IIR names, then ends the interrupt.
void single_cause_handler() {
  ++interrupts;
  const std::uint8_t iir = inportb(com1_base + uart_iir);
  if (iir == uart_iir_rdi) received.push_back(static_cast<char>(inportb(com1_base + uart_rbr)));
  if (iir == uart_iir_msi) (void)inportb(com1_base + uart_msr);
  outportb(pic_master_command, pic_eoi);
}

struct MachineTest : ::testing::Test {
  scripted_line line;
  pc::machine machine{line, line};

  void SetUp() override {
    received.clear();
    interrupts = 0;
    pc::attach(&machine);
  }
  void TearDown() override { pc::attach(nullptr); }

  // The port wired up as a driver leaves it, with the given handler.
  void wire(interrupt_handler handler, std::uint8_t bios_params = 0xC3) {
    bioscom(bios_com_init, bios_params, bios_com1);
    outportb(com1_base + uart_ier, uart_ier_rdi | uart_ier_rlsi | uart_ier_msi);
    setvect(pic_master_vector_base + com1_irq, handler);
    outportb(pic_master_data, inportb(pic_master_data) & ~pic_irq_bit(com1_irq));
    outportb(com1_base + uart_mcr, uart_mcr_dtr | uart_mcr_rts | uart_mcr_out2);
  }
};

TEST_F(MachineTest, CharactersArriveOneCharacterTimeApart) {
  wire(draining_handler);
  const nanoseconds ct = pc::line_format{}.char_time();  // 4800 8N1
  ASSERT_EQ(ct, nanoseconds(2'083'333));
  line.push("ABCD");
  // Each row: the line time stepped to, and what has arrived by then.
  struct row {
    nanoseconds now;
    const char* arrived;
  };
  const row rows[] = {
      {0ns, ""}, {ct - 1ns, ""}, {ct, "A"}, {2 * ct - 1ns, "A"}, {2 * ct, "AB"}, {4 * ct, "ABCD"},
  };
  for (const row& r : rows) {
    machine.step(r.now);
    EXPECT_EQ(received, r.arrived) << r.now.count() << " ns";
  }
  EXPECT_EQ(interrupts, 4);
  EXPECT_TRUE(line.drained());
  EXPECT_EQ(machine.next_due(), std::nullopt);
}

TEST_F(MachineTest, CharacterTimeFollowsTheProgrammedFormat) {
  // 9600 baud, even parity, two stop bits, 7 bits: 11 bit times.
  wire(draining_handler, bios_com_9600 | bios_com_even_parity | bios_com_stop2 | bios_com_chr7);
  const nanoseconds ct(1'000'000'000LL * 11 / 9600);
  line.push("xy");
  machine.step(0ns);
  EXPECT_EQ(machine.next_due(), ct);
  machine.step(ct);
  EXPECT_EQ(machine.next_due(), 2 * ct);
}

TEST_F(MachineTest, LateStepCatchesUpWithOneInterruptPerCharacter) {
  wire(draining_handler);
  const nanoseconds ct = pc::line_format{}.char_time();
  line.push("0123456789");
  machine.step(0ns);
  EXPECT_TRUE(machine.step(10 * ct + ct / 2));
  EXPECT_EQ(received, "0123456789");
  EXPECT_EQ(interrupts, 10);
  EXPECT_EQ(machine.uart().peek_lsr() & uart_lsr_oe, 0);
}

TEST_F(MachineTest, AfterIdleTheNextCharacterStartsFromNow) {
  wire(draining_handler);
  const nanoseconds ct = pc::line_format{}.char_time();
  line.push("A");
  machine.step(0ns);
  machine.step(ct);
  EXPECT_EQ(machine.next_due(), std::nullopt);
  machine.step(1s);  // the line has nothing
  line.push("BC");
  machine.step(5s);
  EXPECT_EQ(machine.next_due(), 5s + ct);
  machine.step(5s + 2 * ct);
  EXPECT_EQ(received, "ABC");
}

// Input that the delivery says came in earlier than the step that takes it
// reaches the UART from then on, but never faster than the line rate: each
// character still starts when the one before it ended.
TEST_F(MachineTest, InputThatCameInEarlierArrivesFromThen) {
  wire(draining_handler);
  const nanoseconds ct = pc::line_format{}.char_time();
  machine.step(1s);  // the line has nothing
  line.push("0123456789");
  machine.set_input_since(1s);
  machine.step(1s + 40ms);
  EXPECT_EQ(received, "0123456789") << "ten characters fit in the 40 ms since they came";
  EXPECT_EQ(machine.next_due(), std::nullopt);

  // Thirty more: nineteen fit by the next step, the rest follow at the line
  // rate.
  line.push(std::string(30, 'x'));
  machine.set_input_since(1s + 40ms);
  machine.step(1s + 80ms);
  EXPECT_EQ(received.size(), 10u + 19u);
  EXPECT_EQ(machine.next_due(), 1s + 40ms + 20 * ct);

  // A time before the wire was free does not reach back past it.
  machine.step(1s + 40ms + 30 * ct);
  EXPECT_EQ(received.size(), 40u);
  line.push("AB");
  machine.set_input_since(0s);
  machine.step(1s + 40ms + 30 * ct);
  EXPECT_EQ(received.size(), 40u);
  EXPECT_EQ(machine.next_due(), 1s + 40ms + 31 * ct);
}

TEST_F(MachineTest, ModemChangesTakeNoLineTime) {
  wire(draining_handler);
  const nanoseconds ct = pc::line_format{}.char_time();
  line.push("A");
  line.push_modem(pc::modem_cts);
  line.push("B");
  machine.step(0ns);
  machine.step(ct);
  // The change came with the end of A, and was served; B is still on the wire.
  EXPECT_EQ(received, "A");
  EXPECT_EQ(interrupts, 2);
  EXPECT_EQ(machine.uart().peek_msr(), uart_msr_cts);
  EXPECT_EQ(machine.next_due(), 2 * ct);
  machine.step(2 * ct);
  EXPECT_EQ(received, "AB");
}

TEST_F(MachineTest, ResyncCarriesWhatWaitsAtLineSpeedFromNow) {
  wire(draining_handler);
  const nanoseconds ct = pc::line_format{}.char_time();
  line.push("ABC");
  machine.step(0ns);
  machine.resync(1s);
  EXPECT_EQ(machine.next_due(), 1s);
  machine.step(1s);
  EXPECT_EQ(received, "A");
  EXPECT_EQ(machine.next_due(), 1s + ct);
  // A look-ahead already in the future stays where it is.
  machine.resync(1s);
  EXPECT_EQ(machine.next_due(), 1s + ct);
}

TEST_F(MachineTest, WithoutOut2OrWithIrq4MaskedNothingIsServed) {
  wire(draining_handler);
  outportb(com1_base + uart_mcr, uart_mcr_dtr | uart_mcr_rts);
  line.push("A");
  run_line(machine, 1s);
  outportb(com1_base + uart_mcr, uart_mcr_out2);
  outportb(pic_master_data, 0xFF);
  (void)inportb(com1_base + uart_rbr);
  line.push("B");
  run_line(machine, 2s);
  EXPECT_EQ(interrupts, 0);
  // The latched request is taken once unmasked, at the next step.
  outportb(pic_master_data, 0xB8 & ~pic_irq_bit(com1_irq));
  EXPECT_TRUE(machine.step(2s));
  EXPECT_EQ(received, "B");
}

// The controller is edge-triggered, like the chip: a handler that serves
// one cause and ends the interrupt while another is pending leaves INTR high,
// and no character after it ever interrupts. The draining handler keeps
// receiving. The causes coincide when a step comes late: the ring
// indicator's trailing edge after A and the byte B land before the
// interrupt is served.
TEST_F(MachineTest, CauseLeftPendingAtEndOfInterruptSilencesThePort) {
  struct row {
    interrupt_handler handler;
    const char* received;
  };
  const row rows[] = {{single_cause_handler, "AB"}, {draining_handler, "ABCDE"}};
  for (const row& r : rows) {
    scripted_line l;
    pc::machine m(l, l);
    pc::attach(&m);
    received.clear();
    wire(r.handler);
    const nanoseconds ct = pc::line_format{}.char_time();
    l.push("A");
    l.push_modem(pc::modem_ri);
    l.push_modem(0);
    l.push("BCDE");
    m.step(0ns);
    for (int i = 2; i <= 5; ++i) m.step(i * ct);
    EXPECT_EQ(received, r.received);
    pc::attach(&machine);
  }
}

TEST_F(MachineTest, NullVectorIsEndedAsUnclaimed) {
  wire(nullptr);
  line.push("A");
  machine.step(0s);
  EXPECT_TRUE(machine.step(1s));
  EXPECT_EQ(machine.pic().isr(), 0);
}

TEST_F(MachineTest, InterruptRaisedFromOutsideAStepIsNotified) {
  int notified = 0;
  machine.set_interrupt_notify([&] { ++notified; });
  outportb(com1_base + uart_ier, uart_ier_msi);
  setvect(pic_master_vector_base + com1_irq, draining_handler);
  outportb(pic_master_data, 0x00);
  line.push_modem(pc::modem_dcd);
  machine.step(1s);  // the change arrives; OUT2 is still low
  EXPECT_EQ(notified, 0);
  outportb(com1_base + uart_mcr, uart_mcr_out2);
  EXPECT_EQ(notified, 1);
  EXPECT_TRUE(machine.step(1s));
  EXPECT_EQ(interrupts, 1);
  // Interrupts raised and served inside a step are not notified.
  line.push_modem(0);
  machine.step(2s);
  EXPECT_EQ(interrupts, 2);
  EXPECT_EQ(notified, 1);
}

TEST_F(MachineTest, EnableWithARequestWaitingIsNotified) {
  int notified = 0;
  machine.set_interrupt_notify([&] { ++notified; });
  wire(draining_handler);
  disable();
  line.push("A");
  run_line(machine, 1s);
  EXPECT_EQ(notified, 0);
  enable();
  EXPECT_EQ(notified, 1);
  machine.step(1s);
  EXPECT_EQ(received, "A");
}

TEST_F(MachineTest, TraceSeesTheProgramsCallsButNotTheBiosPorts) {
  std::vector<io_event> trace;
  machine_trace tracer{machine, trace};
  pc::attach(&tracer);
  bioscom(bios_com_init, 0xC3, bios_com1);
  outportb(0x3F9, 0x01);
  const std::uint8_t iir = inportb(0x3FA);
  const std::vector<io_event> expected = {
      {io_event::bios, bios_com_init, 0xC3},
      {io_event::out, 0x3F9, 0x01},
      {io_event::in, 0x3FA, iir},
  };
  EXPECT_EQ(trace, expected);
}

}  // namespace
