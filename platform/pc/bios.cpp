/*
 * Carries out the BIOS serial call as port reads and writes on the bus, taking no lock itself:
 * machine::bios_serial calls it with the machine's lock held.
 */
#include "platform/pc/bios.h"

#include <array>

#include "platform/api/bios_com.h"
#include "platform/api/uart_regs.h"

namespace pc {

namespace {
// Divisors by the speed bits, as in the BIOS's own table: 115200 / baud.
constexpr std::array<std::uint16_t, 8> bios_divisor = {1047, 768, 384, 192, 96, 48, 24, 12};

std::uint16_t bios_com_divisor(std::uint8_t abyte) {
  return bios_divisor[(abyte & bios_com_speed_mask) >> bios_com_speed_shift];
}
}  // namespace

int bios_serial(port_bus& bus, int cmd, std::uint8_t abyte, int port) {
  if (port != bios_com1) return bios_com_timeout;
  switch (cmd) {
    case bios_com_init: {
      const std::uint16_t divisor = bios_com_divisor(abyte);
      // With DLAB set, the next two writes reach the divisor latch instead of the data and
      // interrupt enable registers. Divisor 1047 goes out as 0x17, then 0x04.
      bus.out(com1_base + uart_lcr, uart_lcr_dlab);
      bus.out(com1_base + uart_dll, static_cast<std::uint8_t>(divisor & 0xFF));
      bus.out(com1_base + uart_dlm, static_cast<std::uint8_t>(divisor >> 8));
      bus.out(com1_base + uart_lcr, abyte & bios_com_lcr_bits);
      [[fallthrough]];
    }
    case bios_com_status: {
      // On an 8250 these reads have side effects: LSR's error bits and MSR's change bits clear, so
      // a later read won't show them again.
      const std::uint8_t lsr = bus.in(com1_base + uart_lsr);
      const std::uint8_t msr = bus.in(com1_base + uart_msr);
      return lsr << 8 | msr;
    }
    default:
      return bios_com_timeout;
  }
}

}  // namespace pc
