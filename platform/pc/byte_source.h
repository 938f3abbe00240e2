// Where the delivery takes COM1's received side from: the events of the
// line (characters with their errors, changes of the modem input lines), and
// what it waits on to have more (a descriptor, a time-out). A host line
// implements it (platform/line); so does a test's script.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/api/uart_regs.h"

namespace pc {

// Errors that came with a received character, in the bits of LSR that
// report them.
enum line_error : std::uint8_t {
  err_none = 0,
  err_overrun = uart_lsr_oe,  // a character was lost before this one
  err_parity = uart_lsr_pe,
  err_framing = uart_lsr_fe,
  err_break = uart_lsr_bi,  // the character is a break (0x00)
};

// Modem input lines, in the bits of MSR that show them.
enum modem_line : std::uint8_t {
  modem_cts = uart_msr_cts,
  modem_dsr = uart_msr_dsr,
  modem_ri = uart_msr_ri,
  modem_dcd = uart_msr_dcd,
};

// One thing that happens on the line: a character (with its errors) or a new
// state of the modem input lines.
struct line_event {
  enum kind_t : std::uint8_t { character, modem_lines } kind = character;
  std::uint8_t value = 0;   // the character, or the modem_line bits now set
  std::uint8_t errors = 0;  // line_error bits, for a character
};

// How far the end of the sentence the line is in lies ahead.
struct sentence_ahead {
  std::size_t characters = 0;  // up to its line end, that included
  bool held = false;           // all of them came already
};

// Every call is made under the machine's lock, from the delivery (or
// a test's), so a source needs no lock of its own.
class byte_source {
 public:
  virtual ~byte_source() = default;

  // A descriptor that becomes readable when input may be there, or -1 for a
  // source that has none (it is then driven by timeout() alone).
  virtual int fd() const = 0;
  // Called when fd() is readable: take in what is there, without blocking.
  virtual void on_readable() = 0;
  // Whether to wait for fd() now. A source that waits for the wire (a
  // replay) says no while its buffer is full, so that it is read no faster
  // than the line carries it; a live feed always says yes.
  virtual bool wants_input() const = 0;
  // Whether to wait for fd() to become writable as well: a connection being
  // made says so when it is up, which a quiet peer may never follow with
  // data. on_readable() is then called for either.
  virtual bool wants_writable() const { return false; }

  // How long the source wants to sleep before on_timer() (reconnects, the
  // built-in instrument's next second); none for no time-out.
  virtual std::optional<std::chrono::milliseconds> timeout() const { return std::nullopt; }
  virtual void on_timer() {}

  // Characters, from the next event it gives, until the sentence the line is
  // in has probably ended: those it holds up to a line end, or all it holds
  // and those still to come, as far as it can tell from the sentences it
  // has seen. None when it expects nothing soon (a quiet line) or cannot
  // tell: then the delivery goes by the line's time alone.
  virtual std::optional<sentence_ahead> sentence_end() const { return std::nullopt; }

  // The next event ready for the wire, if any. The delivery takes characters
  // no faster than the programmed speed allows.
  virtual bool next(line_event& event) = 0;
};

}  // namespace pc
