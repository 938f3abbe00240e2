// COM1 wired to a script, for tests that step a pc::machine on a virtual
// clock: the UART's backend and the delivery's byte source in one.
//
//   scripted_line line;
//   pc::machine machine(line, line);
//   pc::attach(&machine);
//   install();
//   line.push("$IIDBT,...\r\n");
//   now = run_line(machine, now);   // or machine.step(t) at times of its own
//
// What is pushed comes out of next() in order: characters (with line errors
// if asked) and modem-line changes. What the UART sends, the formats it told
// and the DTR/RTS outputs are recorded. It has no descriptor and no
// time-out, and is used from one thread: the one that pushes and steps.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/pc/byte_source.h"
#include "platform/pc/machine.h"
#include "platform/pc/serial_backend.h"

class scripted_line : public pc::serial_backend, public pc::byte_source {
 public:
  // Characters without errors.
  void push(std::string_view bytes);
  // One character with pc::line_error bits.
  void push_error(std::uint8_t byte, std::uint8_t errors);
  // A new state of the modem input lines (pc::modem_line bits); a ring
  // indicator's trailing edge is a push with modem_ri then one without.
  void push_modem(std::uint8_t lines);

  // Whether next() has taken everything pushed.
  bool drained() const { return script_.empty(); }
  // The bytes transmitted, in order.
  const std::string& transmitted() const { return transmitted_; }
  // The last format set, and how often one was set.
  const pc::line_format& format() const { return format_; }
  int format_calls() const { return format_calls_; }
  bool dtr() const { return dtr_; }
  bool rts() const { return rts_; }

  int fd() const override { return -1; }
  void on_readable() override {}
  bool wants_input() const override { return false; }
  bool next(pc::line_event& event) override;
  void set_format(const pc::line_format& format) override;
  void set_modem_control(bool dtr, bool rts) override;
  void transmit(std::uint8_t byte) override;

 private:
  std::deque<pc::line_event> script_;
  std::string transmitted_;
  pc::line_format format_;
  int format_calls_ = 0;
  bool dtr_ = false;
  bool rts_ = false;
};

// Steps the machine from now to each event's due time until the line has
// nothing more, and returns the line time reached: what was pushed has then
// reached the UART at line speed, one interrupt per character.
std::chrono::nanoseconds run_line(pc::machine& machine, std::chrono::nanoseconds now);
