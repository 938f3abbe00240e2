// What COM1 is wired to: a real thing (a serial port, a capture file, a
// network feed, the built-in instrument) seen as the emulated PC needs it,
// a backend for the UART and a byte source for the delivery. The events and
// the format are the PC's own types, named here as the lines use them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/clock.h"
#include "platform/host/result.h"
#include "platform/line/byte_sink.h"
#include "platform/line/sentence_tap.h"
#include "platform/pc/byte_source.h"
#include "platform/pc/serial_backend.h"

namespace line {

using pc::err_break;
using pc::err_framing;
using pc::err_none;
using pc::err_overrun;
using pc::err_parity;
using pc::line_error;
using pc::line_event;
using pc::line_format;
using pc::modem_cts;
using pc::modem_dcd;
using pc::modem_dsr;
using pc::modem_line;
using pc::modem_ri;
using pc::parity_t;

// How the line's link to its source stands, for the status line.
enum class link_state : std::uint8_t {
  listening,       // a socket bound, taking whatever comes
  port_open,       // a serial port open, taking whatever comes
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
  platform::steady_time retry_at{};  // while retrying
  // Sentences a live feed's overload policy kept off the line since the
  // start: its skipped sentences.
  std::uint64_t sentences_skipped = 0;
};

class host_line : public pc::serial_backend, public pc::byte_source {
 public:
  // A name for messages: the NMEAMON_COM1 value.
  virtual std::string name() const = 0;

  // Where every byte the source sends goes as well, as received, a batch at
  // a time (NMEAMON_CAPTURE): a serial port's characters once its error
  // marks are undone, a network feed's bytes before any sentence is skipped,
  // gpsd's device sentences without its own replies, what the built-in
  // instrument sends. Null for none; set before the delivery starts.
  virtual void set_capture(byte_sink* capture) = 0;

  // Whether the source is a network feed, which may send more than the line
  // carries (what reaches the line is then live_feed's choice): a timed
  // capture says so, and its replay makes the same choice.
  virtual bool is_feed() const { return false; }

  // Whether the source is a recording, which may be replayed faster or
  // slower than it came (NMEAMON_SPEED).
  virtual bool is_replay() const { return false; }

  // Where a line whose source is a network feed (is_feed) hands every whole
  // sentence its live feed frames, before the overload policy keeps any off
  // the line, and the bytes it takes (null for none); the other lines' are
  // framed from the characters they pass (watched_line). Set before the
  // delivery starts.
  virtual void set_sentence_tap(sentence_tap* /*tap*/) {}

  // How the link stands now. Asked by the delivery after each call
  // into the line, so it must be cheap and make no system call.
  virtual link_status status() const { return {}; }
};

// What opening a line gives, from every factory: the line, or none and the
// reason it cannot be used. A result for a kind of line converts to one for
// any line.
template <class line_type>
using opened = platform::result<std::unique_ptr<line_type>>;

}  // namespace line
