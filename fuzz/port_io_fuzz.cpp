// Arbitrary port I/O, line events and line time against the emulated PC, with
// the SERIAL driver installed and serial_isr on vector 0x0C.
//
// Each input gets a fresh machine; the driver's queue and counters carry
// over. The first byte picks the mode, the rest is a program of operations:
//
//   0 port    in from a port          6 f       interrupt flag on or off
//   1 port v  out to a port           7 c a p   a BIOS serial call
//   2 n b...  n+1 bytes on the line   8 n       up to n bytes taken from the queue
//   3 b e     a byte with line errors 9         serial_isr called directly
//   4 m       modem inputs change     10 h      vector 0x0C set to serial_isr,
//   5 d       line time moves on d              null or the BIOS's handler
//             (4 ranges, microseconds 11        the line runs until it is idle
//             to minutes)
//
// Ports are 0x20, 0x21, 0x3F8 to 0x3FF and six that nothing answers.
//
// After every operation, whatever the program did: IIR reads one of the five
// values the chip can give, the registers' unused bits read 0, THR is always
// empty, INTR agrees with IIR, MSR follows MCR in loopback, nothing is left in
// service at the controller, the CPU's interrupt flag is what the program
// last set, and the queue's indices are in range.
//
// In the clean mode (first byte odd) the program only puts things on the
// line, moves line time and takes bytes: then every byte without errors comes
// out of the queue once, in order, and nothing else does; after every step
// the UART has no cause left pending; and cleanup gives back what install
// took.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "platform/api/pic_regs.h"
#include "platform/api/uart_regs.h"
#include "platform/pc/machine.h"
#include "platform/pc/vector_table.h"
#include "serial/serial.h"
#include "tests/support/scripted_line.h"

namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;

constexpr std::uint16_t ports[] = {
    pic_master_command, pic_master_data, com1_base + uart_rbr, com1_base + uart_ier,
    com1_base + uart_iir, com1_base + uart_lcr, com1_base + uart_mcr, com1_base + uart_lsr,
    com1_base + uart_msr, com1_base + uart_scr,
    // Nothing answers these: beside the controller, COM2, beside COM1, past it.
    0x22, 0x2F8, 0x3F7, 0x400, 0xA0, 0xFFFF};
static_assert(std::size(ports) == 16);

constexpr int com1_vector = pic_master_vector_base + com1_irq;

enum op : std::uint8_t {
  op_in,
  op_out,
  op_push,
  op_push_error,
  op_push_modem,
  op_step,
  op_interrupt_flag,
  op_bios,
  op_take,
  op_call_isr,
  op_set_vector,
  op_run_line,
  op_count
};

// What the clean mode allows: the line, line time and the queue.
constexpr op clean_ops[] = {op_push, op_push_error, op_push_modem, op_step, op_take, op_run_line};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "port_io_fuzz: %s\n", what.c_str());
  std::abort();
}

bool legal_iir(std::uint8_t iir) {
  return iir == uart_iir_no_int || iir == uart_iir_msi || iir == uart_iir_thri ||
         iir == uart_iir_rdi || iir == uart_iir_rlsi;
}

// MSR's line bits in loopback: RTS to CTS, DTR to DSR, OUT1 to RI, OUT2 to DCD.
std::uint8_t looped_lines(std::uint8_t mcr) {
  std::uint8_t lines = 0;
  if (mcr & uart_mcr_rts) lines |= uart_msr_cts;
  if (mcr & uart_mcr_dtr) lines |= uart_msr_dsr;
  if (mcr & uart_mcr_out1) lines |= uart_msr_ri;
  if (mcr & uart_mcr_out2) lines |= uart_msr_dcd;
  return lines;
}

class program {
 public:
  program(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

struct run {
  scripted_line line;
  pc::machine machine{line, line};
  nanoseconds now{0};
  bool clean = false;
  bool interrupt_flag = true;
  // Clean mode: the bytes the queue owes, in order.
  std::deque<std::uint8_t> owed;

  void check() const {
    const pc::uart8250& uart = machine.uart();
    const std::uint8_t iir = uart.peek_iir();
    if (!legal_iir(iir)) fail("IIR holds " + std::to_string(iir));
    if (uart.intr() != (iir != uart_iir_no_int)) fail("INTR disagrees with IIR");
    if (uart.peek_ier() & ~uart_ier_mask) fail("IER's unused bits are set");
    if (uart.peek_mcr() & ~uart_mcr_mask) fail("MCR's unused bits are set");
    const std::uint8_t lsr = uart.peek_lsr();
    if (lsr & 0x80) fail("LSR bit 7 is set without a FIFO");
    if ((lsr & (uart_lsr_thre | uart_lsr_temt)) != (uart_lsr_thre | uart_lsr_temt))
      fail("the transmitter is not empty");
    if ((uart.peek_mcr() & uart_mcr_loop) &&
        (uart.peek_msr() & 0xF0) != looped_lines(uart.peek_mcr()))
      fail("MSR does not follow MCR in loopback");
    if (machine.pic().isr() != 0) fail("an interrupt is left in service");
    if (machine.interrupt_flag() != interrupt_flag) fail("the interrupt flag changed");
    const std::int16_t in = input_index.load();
    const std::int16_t out = output_index.load();
    if (in < 0 || in >= queue_size || out < 0 || out >= queue_size)
      fail("a queue index is out of range");
  }

  void after_step() const {
    if (clean && machine.uart().peek_iir() != uart_iir_no_int)
      fail("a cause is left pending after a step");
  }

  void take(int n) {
    for (int i = 0; i < n; i++) {
      const std::int16_t c = sgetch();
      if (c == -1) return;
      if (c < 0 || c > 0xFF) fail("sgetch gave " + std::to_string(c));
      if (!clean) continue;
      if (owed.empty()) fail("the queue gave a byte that never came");
      if (c != owed.front()) fail("the queue gave a byte out of order");
      owed.pop_front();
    }
  }

  // In the clean mode the queue is never asked to hold more than it can.
  bool room() const { return !clean || owed.size() < static_cast<std::size_t>(queue_size - 1); }

  void push(std::uint8_t byte, std::uint8_t errors) {
    if (!room()) return;
    line.push_error(byte, errors);
    // A byte with errors is taken from RBR and dropped by the handler.
    if (errors == pc::err_none) owed.push_back(byte);
  }

  void perform(op o, program& p) {
    switch (o) {
      case op_in: {
        const std::uint16_t port = ports[p.next() % std::size(ports)];
        const std::uint8_t value = inportb(port);
        if (port == com1_base + uart_iir && !legal_iir(value))
          fail("IIR read " + std::to_string(value));
        break;
      }
      case op_out: {
        const std::uint16_t port = ports[p.next() % std::size(ports)];
        outportb(port, p.next());
        break;
      }
      case op_push: {
        const int n = (p.next() & 0x3F) + 1;
        for (int i = 0; i < n && p.more(); i++) push(p.next(), pc::err_none);
        break;
      }
      case op_push_error: {
        const std::uint8_t byte = p.next();
        push(byte, static_cast<std::uint8_t>(p.next() & 0x1E));
        break;
      }
      case op_push_modem:
        line.push_modem(static_cast<std::uint8_t>(p.next() & 0xF0));
        break;
      case op_step: {
        const std::uint8_t d = p.next();
        now += microseconds(static_cast<std::int64_t>(d & 0x3F) << (8 * (d >> 6)));
        machine.step(now);
        after_step();
        break;
      }
      case op_interrupt_flag:
        interrupt_flag = p.next() & 1;
        if (interrupt_flag) {
          enable();
        } else {
          disable();
        }
        break;
      case op_bios: {
        const int cmd = p.next() & 3;
        const std::uint8_t abyte = p.next();
        bioscom(cmd, abyte, p.next() & 1);
        break;
      }
      case op_take:
        take(p.next());
        break;
      case op_call_isr:
        serial_isr();  // it sets the interrupt flag first thing
        interrupt_flag = true;
        break;
      case op_set_vector: {
        const interrupt_handler handlers[] = {serial_isr, nullptr, pc::bios_unclaimed_irq};
        setvect(com1_vector, handlers[p.next() % std::size(handlers)]);
        break;
      }
      case op_run_line:
        now = run_line(machine, now);
        after_step();
        break;
      case op_count:
        break;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // cleanup's termination message goes nowhere.
  const int null_fd = ::open("/dev/null", O_WRONLY);
  if (null_fd >= 0) ::dup2(null_fd, STDOUT_FILENO);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // What an earlier input left in the queue is not this one's.
  while (sgetch() != -1) {
  }

  run r;
  r.clean = data[0] & 1;
  program p(data + 1, size - 1);
  pc::attach(&r.machine);
  const interrupt_handler power_on_vector = getvect(com1_vector);
  install();
  r.check();

  while (p.more()) {
    const std::uint8_t code = p.next();
    const op o =
        r.clean ? clean_ops[code % std::size(clean_ops)] : static_cast<op>(code % op_count);
    r.perform(o, p);
    r.check();
  }

  if (r.clean) {
    r.now = run_line(r.machine, r.now);
    r.after_step();
    r.take(queue_size);
    if (!r.owed.empty()) fail(std::to_string(r.owed.size()) + " bytes never came out");
    cleanup();
    if (r.machine.uart().peek_ier() != 0 || r.machine.uart().peek_mcr() != 0)
      fail("cleanup left the UART's interrupts or modem control on");
    if (!(r.machine.pic().imr() & pic_irq_bit(com1_irq))) fail("cleanup left IRQ 4 unmasked");
    if (getvect(com1_vector) != power_on_vector) fail("cleanup did not give the vector back");
  } else {
    cleanup();
  }
  r.check();
  pc::attach(nullptr);
  return 0;
}
