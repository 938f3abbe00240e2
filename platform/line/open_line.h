// What NMEAMON_COM1 wires COM1 to, read once at start-up:
//   unset               /dev/ttyS0, the host's first serial port (when there
//                       is none, the error says how to name another)
//   a terminal device   that serial port (/dev/ttyUSB0, a pty)
//   a file or a FIFO    a replay of its bytes at line speed
//   tcp:HOST:PORT       an NMEA-over-TCP server (tcp:[::1]:10110 for IPv6)
//   udp:PORT            NMEA datagrams received on that port
//   gpsd:HOST[:PORT]    the sentences a gpsd passes on (port 2947 if none)
//   sim                 the built-in instrument
#pragma once

#include <memory>
#include <string>

#include "platform/line/host_line.h"

namespace line {

struct open_result {
  std::unique_ptr<host_line> line;  // null when the value cannot be used
  // Then one line that names the value and the reason, e.g.
  // "NMEAMON_COM1=/tmp: not a serial port, capture file or FIFO".
  std::string error;
};

// The port COM1 is wired to when the variable is not set.
inline constexpr char default_port[] = "/dev/ttyS0";

// value: the variable's value, null when it is not set; then unset_port is
// opened.
open_result open_com1(const char* value, const std::string& unset_port = default_port);

}  // namespace line
