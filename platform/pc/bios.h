// The BIOS serial service, interrupt 14h.
#pragma once

#include <cstdint>

#include "platform/line/host_line.h"
#include "platform/pc/port_bus.h"

namespace pc {

// The divisor and the host-line format a function-0 parameter byte asks for.
std::uint16_t bios_com_divisor(std::uint8_t abyte);
line::line_format bios_com_format(std::uint8_t abyte);

// Interrupt 14h for COM1 at the bus's UART: function 0 programs the divisor
// and line control from the parameter byte through the ports, as the BIOS
// does, sets the host line to the same format and reports as function 3;
// function 3 returns LSR in the high byte and MSR in the low byte. Other
// ports have no adapter and other functions are not provided: both return
// the time-out bit.
int bios_serial(port_bus& bus, line::host_line& line, int cmd, std::uint8_t abyte, int port);

}  // namespace pc
