#include "platform/pc/uart8250.h"

namespace pc {

uart8250::uart8250(serial_backend& backend, irq_line irq) : backend_(backend), irq_(irq) {
  reset();
}

void uart8250::reset() {
  rbr_ = 0;
  ier_ = 0;
  lcr_ = 0;
  mcr_ = 0;
  lsr_ = uart_lsr_thre | uart_lsr_temt;
  msr_ = 0;
  scr_ = 0;
  thri_pending_ = false;
  update_msr_lines();
  msr_ &= static_cast<std::uint8_t>(~uart_msr_any_delta);
  // DTR and RTS come up off; tell the backend so, whatever it had before.
  dtr_out_ = false;
  rts_out_ = false;
  backend_.set_modem_control(false, false);
  // The power-on format is no one's choice: the backend hears the first one
  // a driver programs.
  format_told_ = false;
  update_irq();
}

bool uart8250::loopback() const { return mcr_ & uart_mcr_loop; }

std::uint8_t uart8250::word_mask() const {
  return static_cast<std::uint8_t>(0xFF >> (uart_lcr_wlen8 - (lcr_ & uart_lcr_wlen)));
}

line_format uart8250::format() const {
  line_format f;
  // The divisor counter is 16 bits; 0 is taken as its full count, the slowest rate.
  const unsigned d = divisor() ? divisor() : 0x10000u;
  f.baud = (uart_clock_rate + d / 2) / d;
  f.data_bits = 5u + (lcr_ & uart_lcr_wlen);
  f.stop_bits = (lcr_ & uart_lcr_stop) ? 2 : 1;
  if (!(lcr_ & uart_lcr_parity)) {
    f.parity = parity_t::none;
  } else {
    // Stick parity still sends one parity bit; the time per character is the same.
    f.parity = (lcr_ & uart_lcr_epar) ? parity_t::even : parity_t::odd;
  }
  return f;
}

// The highest-priority cause that is both pending and enabled.
std::uint8_t uart8250::interrupt_id() const {
  if ((ier_ & uart_ier_rlsi) && (lsr_ & uart_lsr_brk_error_bits)) return uart_iir_rlsi;
  if ((ier_ & uart_ier_rdi) && (lsr_ & uart_lsr_dr)) return uart_iir_rdi;
  if ((ier_ & uart_ier_thri) && thri_pending_) return uart_iir_thri;
  if ((ier_ & uart_ier_msi) && (msr_ & uart_msr_any_delta)) return uart_iir_msi;
  return uart_iir_no_int;
}

// INTR is high while any enabled cause is pending. On a PC adapter it reaches
// the IRQ line only through OUT2, and in loopback OUT2 is cut off from the pin.
void uart8250::update_irq() { irq_.set(intr() && (mcr_ & uart_mcr_out2) && !loopback()); }

std::uint8_t uart8250::read(std::uint16_t offset) {
  const bool dlab = lcr_ & uart_lcr_dlab;
  switch (offset) {
    case uart_rbr: {
      if (dlab) return dll_;
      lsr_ &= static_cast<std::uint8_t>(~uart_lsr_dr);
      update_irq();
      return rbr_;
    }
    case uart_ier:
      return dlab ? dlm_ : ier_;
    case uart_iir: {
      const std::uint8_t id = interrupt_id();
      // Reading IIR clears a transmitter-empty cause, but only when it is the
      // one reported.
      if (id == uart_iir_thri) {
        thri_pending_ = false;
        update_irq();
      }
      return id;
    }
    case uart_lcr:
      return lcr_;
    case uart_mcr:
      return mcr_;
    case uart_lsr: {
      const std::uint8_t value = lsr_;
      lsr_ &= static_cast<std::uint8_t>(~uart_lsr_brk_error_bits);
      update_irq();
      return value;
    }
    case uart_msr: {
      const std::uint8_t value = msr_;
      msr_ &= static_cast<std::uint8_t>(~uart_msr_any_delta);
      update_irq();
      return value;
    }
    case uart_scr:
      return scr_;
    default:
      return port_bus::floating;
  }
}

void uart8250::write(std::uint16_t offset, std::uint8_t value) {
  const bool dlab = lcr_ & uart_lcr_dlab;
  switch (offset) {
    case uart_thr:
      if (dlab) {
        dll_ = value;
      } else {
        transmit(value);
      }
      break;
    case uart_ier: {
      if (dlab) {
        dlm_ = value;
        break;
      }
      const std::uint8_t was = ier_;
      ier_ = value & uart_ier_mask;
      // Enabling the transmitter-empty interrupt while the holding register
      // is empty raises it at once.
      if ((ier_ & uart_ier_thri) && !(was & uart_ier_thri) && (lsr_ & uart_lsr_thre)) {
        thri_pending_ = true;
      }
      update_irq();
      break;
    }
    case uart_lcr:
      // A break set here (LCR bit 6) is not passed on to the backend.
      lcr_ = value;
      update_format();
      break;
    case uart_mcr:
      mcr_ = value & uart_mcr_mask;
      update_msr_lines();
      update_modem_outputs();
      update_irq();
      break;
    case uart_scr:
      scr_ = value;
      break;
    default:
      // uart_fcr (a FIFO control register only on later chips: an 8250 has
      // no FIFO, and IIR at that offset takes no writes), LSR and MSR
      // (factory test only) ignore what is written.
      break;
  }
}

void uart8250::transmit(std::uint8_t ch) {
  // Writing THR clears the transmitter-empty cause. The backend takes the
  // byte at once, so the holding register is empty again at once and the cause
  // comes straight back: INTR drops and rises, as it does on the chip.
  thri_pending_ = false;
  update_irq();
  if (loopback()) {
    take_character(ch & word_mask(), err_none);
  } else {
    backend_.transmit(ch & word_mask());
  }
  thri_pending_ = true;
  update_irq();
}

void uart8250::receive(std::uint8_t ch, std::uint8_t errors) {
  // In loopback the receiver hears only the transmitter; the wire is cut off.
  if (loopback()) return;
  take_character(ch, errors);
}

void uart8250::take_character(std::uint8_t ch, std::uint8_t errors) {
  const std::uint8_t before = lsr_;
  // A character that comes while the last one is still unread overwrites it.
  if (lsr_ & uart_lsr_dr) lsr_ |= uart_lsr_oe;
  rbr_ = ch & word_mask();
  lsr_ |= uart_lsr_dr;
  if (errors & err_overrun) lsr_ |= uart_lsr_oe;
  if (errors & err_parity) lsr_ |= uart_lsr_pe;
  if (errors & err_framing) lsr_ |= uart_lsr_fe;
  if (errors & err_break) {
    lsr_ |= uart_lsr_bi;
    rbr_ = 0;
  }
  const std::uint8_t raised = lsr_ & ~before;
  auto count = [raised](std::uint8_t bit, std::atomic<std::uint64_t>& n) {
    if (raised & bit) n.store(n.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  };
  count(uart_lsr_pe, raised_.parity);
  count(uart_lsr_fe, raised_.framing);
  count(uart_lsr_oe, raised_.overruns);
  count(uart_lsr_bi, raised_.breaks);
  update_irq();
}

void uart8250::set_modem_inputs(std::uint8_t lines) {
  modem_inputs_ = lines & (uart_msr_cts | uart_msr_dsr | uart_msr_ri | uart_msr_dcd);
  update_msr_lines();
  update_irq();
}

// MSR's upper nibble follows the connector's lines, or in loopback the
// chip's own outputs (RTS to CTS, DTR to DSR, OUT1 to RI, OUT2 to DCD). Each
// change sets its delta bit; the ring indicator counts only its trailing edge.
void uart8250::update_msr_lines() {
  std::uint8_t lines = modem_inputs_;
  if (loopback()) {
    lines = 0;
    if (mcr_ & uart_mcr_rts) lines |= uart_msr_cts;
    if (mcr_ & uart_mcr_dtr) lines |= uart_msr_dsr;
    if (mcr_ & uart_mcr_out1) lines |= uart_msr_ri;
    if (mcr_ & uart_mcr_out2) lines |= uart_msr_dcd;
  }
  const std::uint8_t changed = (msr_ ^ lines) & 0xF0;
  if (changed & uart_msr_cts) msr_ |= uart_msr_dcts;
  if (changed & uart_msr_dsr) msr_ |= uart_msr_ddsr;
  if ((changed & uart_msr_ri) && !(lines & uart_msr_ri)) msr_ |= uart_msr_teri;
  if (changed & uart_msr_dcd) msr_ |= uart_msr_ddcd;
  msr_ = static_cast<std::uint8_t>((msr_ & uart_msr_any_delta) | lines);
}

// DTR and RTS reach the connector, except in loopback, where they are held off.
void uart8250::update_modem_outputs() {
  const bool dtr = (mcr_ & uart_mcr_dtr) && !loopback();
  const bool rts = (mcr_ & uart_mcr_rts) && !loopback();
  if (dtr == dtr_out_ && rts == rts_out_) return;
  dtr_out_ = dtr;
  rts_out_ = rts;
  backend_.set_modem_control(dtr, rts);
}

// The divisor is written with the latch open and the format bits with it
// closed, so the format a driver means holds once the latch closes: the
// backend is told then, when it differs from the last one told, and never a
// half-programmed one (a host port would otherwise be set to each in turn).
void uart8250::update_format() {
  if (lcr_ & uart_lcr_dlab) return;
  const line_format now = format();
  if (format_told_ && now == told_format_) return;
  format_told_ = true;
  told_format_ = now;
  backend_.set_format(now);
}

}  // namespace pc
