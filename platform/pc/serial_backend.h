// What the UART's side of COM1 is wired to: the backend that takes what the
// chip sends, its modem control outputs and the character format its
// registers program. A host line implements it (platform/line); so does a
// test's script. The UART never sees a file descriptor.
#pragma once

#include <chrono>
#include <cstdint>

namespace pc {

enum class parity_t : std::uint8_t { none, odd, even };

// The character format that LCR and the divisor latch program.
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

  friend bool operator==(const line_format&, const line_format&) = default;
};

class serial_backend {
 public:
  virtual ~serial_backend() = default;

  // The UART's registers now program this format (told when it changes).
  virtual void set_format(const line_format& format) = 0;
  // DTR and RTS, as MCR drives them.
  virtual void set_modem_control(bool dtr, bool rts) = 0;
  // A character the driver wrote to THR.
  virtual void transmit(std::uint8_t byte) = 0;
};

}  // namespace pc
