// The 8250/16450 UART of COM1, register by register.
//
// This is the chip without a FIFO: a single receive buffer and a single
// transmit holding register. There is no FIFO control register (a write to
// offset 2 goes nowhere) and IIR's upper bits always read 0.
//
// The receiver is fed from outside, one character at a time, by whoever keeps
// the line's time (the machine's delivery); what the driver transmits, the
// modem control outputs and the character format go to the serial backend.
// The chip never sees a file descriptor.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/api/uart_regs.h"
#include "platform/pc/byte_source.h"
#include "platform/pc/irq_line.h"
#include "platform/pc/port_bus.h"
#include "platform/pc/serial_backend.h"

namespace pc {

// The line errors the receiver has raised since power-on, per cause: each
// time a cause's bit of LSR went from clear to set, as a driver that reads
// LSR at each line-status interrupt counts them. Written under the
// machine's lock by whoever steps it, read by anyone: one writer at a time,
// so a count is a load and a store.
struct raised_errors {
  std::atomic<std::uint64_t> parity{0};
  std::atomic<std::uint64_t> framing{0};
  std::atomic<std::uint64_t> overruns{0};
  std::atomic<std::uint64_t> breaks{0};
};

class uart8250 : public port_device {
 public:
  uart8250(serial_backend& backend, irq_line irq);

  // Master reset (power-on). The divisor latch is not reset, as on the chip.
  void reset();

  std::uint8_t read(std::uint16_t offset) override;
  void write(std::uint16_t offset, std::uint8_t value) override;

  // The receiver has assembled a character; errors are line_error bits that
  // came with it.
  void receive(std::uint8_t ch, std::uint8_t errors);
  // The modem input lines now, as modem_line bits.
  void set_modem_inputs(std::uint8_t lines);

  // The character format the registers program.
  line_format format() const;

  // What a register holds, read without the side effects of an in.
  std::uint8_t peek_ier() const { return ier_; }
  std::uint8_t peek_iir() const { return interrupt_id(); }
  std::uint8_t peek_lcr() const { return lcr_; }
  std::uint8_t peek_mcr() const { return mcr_; }
  std::uint8_t peek_lsr() const { return lsr_; }
  std::uint8_t peek_msr() const { return msr_; }
  std::uint8_t peek_scr() const { return scr_; }
  std::uint16_t divisor() const { return static_cast<std::uint16_t>(dlm_ << 8 | dll_); }
  // The INTR pin, before OUT2 gates it onto the IRQ line.
  bool intr() const { return interrupt_id() != uart_iir_no_int; }
  // The line errors raised so far, readable from any thread.
  const raised_errors& errors_raised() const { return raised_; }

 private:
  std::uint8_t interrupt_id() const;
  void update_irq();
  void transmit(std::uint8_t ch);
  void take_character(std::uint8_t ch, std::uint8_t errors);
  void update_msr_lines();
  void update_modem_outputs();
  void update_format();
  bool loopback() const;
  std::uint8_t word_mask() const;

  serial_backend& backend_;
  irq_line irq_;

  std::uint8_t rbr_ = 0;
  std::uint8_t ier_ = 0;
  std::uint8_t lcr_ = 0;
  std::uint8_t mcr_ = 0;
  std::uint8_t lsr_ = 0;
  std::uint8_t msr_ = 0;
  std::uint8_t scr_ = 0;
  // The divisor latch comes up holding whatever it holds; the model's is 12
  // (9600 baud) until someone programs it.
  std::uint8_t dll_ = 12;
  std::uint8_t dlm_ = 0;
  bool thri_pending_ = false;      // the transmitter-empty cause
  std::uint8_t modem_inputs_ = 0;  // CTS, DSR, RI, DCD on the connector
  bool dtr_out_ = false;           // what the backend was last told
  bool rts_out_ = false;
  bool format_told_ = false;  // whether the backend has been told one yet
  line_format told_format_;   // the one it was told last
  raised_errors raised_;
};

}  // namespace pc
