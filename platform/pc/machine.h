// The emulated PC behind COM1: the port bus with its 8250 UART and 8259A
// controller, the interrupt vector table, the CPU's interrupt flag and the
// BIOS serial service, with the UART wired to a serial backend.
//
// The machine also keeps the line's time. step() hands the UART what the byte
// source has carried by a given moment, one character per character time of the
// format the UART is programmed for, and after each character plays the CPU:
// while the controller presents an unmasked request and the interrupt flag is
// set, it acknowledges the request and calls the handler in the vector table.
// In the program the delivery calls step() in real time (delivery.h), on the
// halted program's thread or on its own; a test calls it on a virtual clock
// of its own, on its own thread.
//
// Everything is under one lock, so port I/O from the main program and
// delivery on another thread may run together; every call into the backend
// and the source is made under it, so neither needs a lock of its own. Handlers run without
// the lock: they reach the machine through the free functions of pc.h, which
// go to the attached machine.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/api/pc.h"
#include "platform/pc/byte_source.h"
#include "platform/pc/pic8259.h"
#include "platform/pc/port_bus.h"
#include "platform/pc/serial_backend.h"
#include "platform/pc/uart8250.h"
#include "platform/pc/vector_table.h"

namespace pc {

// The line's time: how long since the line's own start, on the clock of
// whoever steps the machine (the delivery's steady clock, a test's virtual
// one).
using line_time = std::chrono::nanoseconds;

// What pc.h's free functions do, on whatever is attached: the machine, or
// in a test something that stands before it (a trace of the program's calls).
class program_services {
 public:
  virtual ~program_services() = default;
  virtual std::uint8_t in(std::uint16_t port) = 0;
  virtual void out(std::uint16_t port, std::uint8_t value) = 0;
  virtual interrupt_handler get_vector(int vector) = 0;
  virtual void set_vector(int vector, interrupt_handler handler) = 0;
  virtual void set_interrupt_flag(bool enabled) = 0;
  virtual int bios_serial(int cmd, std::uint8_t abyte, int port) = 0;
};

class machine final : public program_services {
 public:
  // The UART sends to backend; step() takes what is received from source.
  // Both outlive the machine; one object may be both.
  machine(serial_backend& backend, byte_source& source);
  ~machine() override;  // detaches itself if attached
  machine(const machine&) = delete;
  machine& operator=(const machine&) = delete;

  // ---- What pc.h's free functions do on the attached machine ----

  std::uint8_t in(std::uint16_t port) override;
  void out(std::uint16_t port, std::uint8_t value) override;
  interrupt_handler get_vector(int vector) override;
  void set_vector(int vector, interrupt_handler handler) override;
  void set_interrupt_flag(bool enabled) override;
  bool interrupt_flag() const;
  int bios_serial(int cmd, std::uint8_t abyte, int port) override;

  // ---- The line's time ----

  // Delivers the line's events that are due by now: a character one
  // character time (of the format the UART is programmed for) after the one
  // before ended, or after now when the line had been idle; modem-line
  // changes take no time. Serves interrupts after each character, and at the
  // end. Returns whether any interrupt was served. One thread at a time
  // steps a machine.
  bool step(line_time now);
  // When the event that step() has looked ahead at is due; none when the line
  // had nothing more at the last step.
  std::optional<line_time> next_due() const;
  // When the sentence the line is in has probably ended on the wire, as far
  // as the source can tell (byte_source::sentence_end): its characters one
  // character time apart after the event looked ahead at, or after now when
  // there is none; and whether they all came already. None when the source
  // cannot tell.
  struct sentence_due {
    line_time at{};
    bool held = false;
  };
  std::optional<sentence_due> sentence_end(line_time now) const;
  // What the source holds came in after `since` (the delivery's look at the
  // line before its last one): a character that finds the line idle is
  // placed on the wire from then rather than from the step, so that it
  // reaches the UART at the first step after it came, still no faster than
  // the line rate. None (the default): from the step.
  void set_input_since(std::optional<line_time> since);
  // The line's clock lost time (the process was stopped): the waiting
  // character is due now instead of in the past, so what is waiting is
  // carried at line speed from now rather than in one burst.
  void resync(line_time now);

  // ---- For the delivery ----

  // Runs f() under the machine's lock: how the delivery makes its own
  // calls into the byte source. f must not call the machine.
  template <class F>
  void locked(F&& f) {
    std::lock_guard lock(mutex_);
    f();
  }
  // Called, under the machine's lock, when port I/O or enable() from outside
  // step() leaves an interrupt that only a step can serve. Empty: none.
  void set_interrupt_notify(std::function<void()> notify);

  // ---- For tests that step the machine on their own thread ----

  // The devices as they stand, read without the lock or side effects.
  const uart8250& uart() const { return uart_; }
  const pic8259& pic() const { return pic_; }

 private:
  bool fetch(line_time now);
  // The CPU's interrupt entry, while the controller presents a request and
  // the flag is set; `lock` holds the machine's mutex.
  bool serve_interrupts(std::unique_lock<std::mutex>& lock);
  void after_io();

  byte_source& source_;
  pic8259 pic_;
  uart8250 uart_;
  port_bus bus_;
  vector_table vectors_;
  // The CPU's interrupt flag: set while a DOS program runs. Interrupt entry
  // clears it and the interrupt return restores it.
  bool interrupt_flag_ = true;

  mutable std::mutex mutex_;
  std::optional<line_event> lookahead_;
  line_time due_{};  // of lookahead_
  // When the last event delivered ended on the wire, and whether the line
  // has had nothing since.
  line_time wire_free_ = line_time::min();
  bool line_idle_ = true;
  std::optional<line_time> input_since_;
  bool stepping_ = false;
  std::function<void()> notify_;
};

// Chooses what pc.h's free functions talk to; null for nothing (then inportb
// reads 0xFF, writes go nowhere, getvect returns null and bioscom reports a
// time-out).
void attach(program_services* services);
// Attaches nothing if services is what is attached.
void detach(program_services* services);

}  // namespace pc
