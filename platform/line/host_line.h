// What COM1 is wired to: a real thing (a serial port, a capture file, a
// network feed, the built-in instrument) seen as the emulated PC needs it,
// a backend for the UART and a byte source for the delivery. The events and
// the format are the PC's own types, named here as the lines use them.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/line/byte_sink.h"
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

class host_line : public pc::serial_backend, public pc::byte_source {
 public:
  // A name for messages: the NMEAMON_COM1 value.
  virtual std::string name() const = 0;

  // Where every byte the source sends goes as well, as received, a batch at
  // a time (NMEAMON_CAPTURE): a serial port's characters once its error
  // marks are undone, a network feed's bytes before any sentence is dropped,
  // gpsd's device sentences without its own replies, what the built-in
  // instrument sends. Null for none; set before the delivery starts.
  virtual void set_capture(byte_sink* capture) = 0;
};

// What opening a line gives, from every factory: the line, or none and the
// reason it cannot be used. A result for a kind of line converts to one for
// any line.
template <class line_type>
struct opened {
  std::unique_ptr<line_type> line;  // null when it cannot be used
  std::string error;                // then why not

  opened() = default;
  opened(std::unique_ptr<line_type> made) : line(std::move(made)) {}
  static opened failed(const std::string& why) {
    opened result;
    result.error = why;
    return result;
  }
  template <class other>
  opened(opened<other>&& from) : line(std::move(from.line)), error(std::move(from.error)) {}
};

}  // namespace line
