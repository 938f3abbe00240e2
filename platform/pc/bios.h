// The BIOS serial service, interrupt 14h.
#pragma once

#include <cstdint>

#include "platform/pc/port_bus.h"

namespace pc {

// Interrupt 14h for COM1 at the bus's UART: function 0 programs the divisor
// and line control from the parameter byte through the ports, as the BIOS
// does (the UART passes the format on to its backend), and reports as
// function 3; function 3 returns LSR in the high byte and MSR in the low
// byte. Other ports have no adapter and other functions are not provided:
// both return the time-out bit.
int bios_serial(port_bus& bus, int cmd, std::uint8_t abyte, int port);

}  // namespace pc
