// What NMEAMON_COM1 wires COM1 to, read once at start-up:
//   unset               /dev/ttyS0, the host's first serial port (when there
//                       is none, the error says how to name another)
//   a terminal device   that serial port (/dev/ttyUSB0, a pty), unless
//                       another program reads it: one that holds it (see
//                       tty_line.h), or the gpsd on this machine, asked here
//   a file or a FIFO    a replay of its bytes at line speed; not the log
//   tcp:HOST:PORT       an NMEA-over-TCP server (tcp:[::1]:10110 for IPv6)
//   udp:PORT            NMEA datagrams received on that port
//   gpsd:HOST[:PORT]    the sentences a gpsd passes on (port 2947 if none)
//   sim                 the built-in instrument
// tcp://HOST:PORT, udp://:PORT and gpsd://HOST[:PORT] are the same. A kind
// is matched exactly; a value that names no file but is a slip of one (a
// letter's case, spaces around it, one letter) is refused with the kind it
// looks like.
#pragma once

#include <string>

#include "platform/line/host_line.h"

namespace line {

// The line, or one line that names the value and the reason, e.g.
// "NMEAMON_COM1=/tmp: not a serial port, capture file or FIFO".
using open_result = opened<host_line>;

// The port COM1 is wired to when the variable is not set.
inline constexpr char default_port[] = "/dev/ttyS0";

// value: the variable's value, null when it is not set; then unset_port is
// opened.
open_result open_com1(const char* value, const std::string& unset_port = default_port);

}  // namespace line
