// What COM1 is wired to: the one interface between the UART model and a real
// thing (a serial port, a capture file, a network feed, the built-in
// instrument, a script in the tests).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/line/byte_sink.h"
#include "platform/line/line_clock.h"

namespace line {

// Errors that came with a received character, as the host reported them.
enum line_error : std::uint8_t {
  err_none = 0,
  err_overrun = 0x02,  // a character was lost before this one
  err_parity = 0x04,
  err_framing = 0x08,
  err_break = 0x10,  // the character is a break (0x00)
};

// Modem input lines, laid out as the upper nibble of the 8250's MSR.
enum modem_line : std::uint8_t {
  modem_cts = 0x10,
  modem_dsr = 0x20,
  modem_ri = 0x40,
  modem_dcd = 0x80,
};

// One thing that happens on the line: a character (with its errors) or a new
// state of the modem input lines.
struct line_event {
  enum kind_t : std::uint8_t { character, modem_lines } kind = character;
  std::uint8_t value = 0;   // the character, or the modem_line bits now set
  std::uint8_t errors = 0;  // line_error bits, for a character
};

enum class parity_t : std::uint8_t { none, odd, even };

// The character format the BIOS call asked for.
struct line_format {
  unsigned baud = 4800;
  unsigned data_bits = 8;  // 5 to 8
  unsigned stop_bits = 1;  // 1 or 2
  parity_t parity = parity_t::none;

  // Bit times one character takes on the wire (start, data, parity, stop).
  unsigned bits_per_char() const {
    return 1 + data_bits + (parity == parity_t::none ? 0 : 1) + stop_bits;
  }
  std::chrono::nanoseconds char_time() const {
    return std::chrono::nanoseconds(1'000'000'000LL * bits_per_char() / (baud ? baud : 1));
  }
};

// How the line's link to its source stands, for the status line.
enum class link_state : std::uint8_t {
  listening,       // a port or socket open, taking whatever comes
  connecting,      // a connection being made
  connected,       // a connection up
  retrying,        // no connection: the next attempt is at retry_at
  device_gone,     // the device went away; it is looked for again
  replaying,       // a recording being read
  end_of_capture,  // the recording has been read to its end
  running,         // the built-in instrument
};

struct link_status {
  link_state state = link_state::listening;
  steady_time retry_at{};  // while retrying
  // Sentences a live feed's overload policy kept off the line since the
  // start (replaced by a newer one, or dropped).
  std::uint64_t sentences_dropped = 0;
};

class host_line {
 public:
  virtual ~host_line() = default;

  // A name for messages: the NMEAMON_COM1 value.
  virtual std::string name() const = 0;

  // A descriptor that becomes readable when input may be there, or -1 for a
  // line that has none (it is then driven by timeout() alone).
  virtual int fd() const = 0;
  // Called by the delivery thread when fd() is readable: take in what is
  // there, without blocking.
  virtual void on_readable() = 0;
  // Whether the delivery thread should wait for fd() now. A line that waits
  // for the wire (a replay) says no while its buffer is full, so the source is
  // read no faster than the line carries it; a live feed always says yes.
  virtual bool wants_input() const = 0;

  // How long the line wants to sleep before on_timer() (reconnects, the
  // built-in instrument's next second); negative for no time-out.
  virtual std::chrono::milliseconds timeout() const { return std::chrono::milliseconds(-1); }
  virtual void on_timer() {}

  // The next event ready for the wire, if any. The delivery thread takes
  // characters no faster than the programmed speed allows.
  virtual bool next(line_event& event) = 0;

  // From the BIOS call and from MCR.
  virtual void set_format(const line_format& format) = 0;
  virtual void set_modem_control(bool dtr, bool rts) = 0;
  virtual void transmit(std::uint8_t byte) = 0;

  // How the link stands now. Asked on the delivery thread after each call
  // into the line, so it must be cheap and make no system call.
  virtual link_status status() const { return {}; }

  // Where every byte the source sends goes as well, as received, a batch at
  // a time (NMEAMON_CAPTURE): a serial port's characters once its error
  // marks are undone, a network feed's bytes before any sentence is dropped,
  // gpsd's device sentences without its own replies, what the built-in
  // instrument sends. Null for none; set before the delivery starts. A line
  // with no source of its own (a test's script) keeps this default.
  virtual void set_capture(byte_sink* /*capture*/) {}
};

}  // namespace line
