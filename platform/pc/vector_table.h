// The real-mode interrupt vector table: 256 handlers, read and replaced
// through the operating system's get-vector and set-vector services.
#pragma once

#include <array>

#include "platform/api/pc.h"

namespace pc {

class vector_table {
 public:
  static constexpr int size = 256;

  vector_table();

  // What the BIOS leaves: each hardware interrupt of the master controller
  // (vectors 0x08-0x0F) has a handler that acknowledges the controller and
  // does nothing else; every other vector is null.
  void reset();

  // Vectors outside 0..255 read null and take no handler.
  interrupt_handler get(int vector) const;
  void set(int vector, interrupt_handler handler);

 private:
  std::array<interrupt_handler, size> handlers_{};
};

// The power-on handler of an unclaimed hardware interrupt: a non-specific end
// of interrupt to the master controller.
void bios_unclaimed_irq();

}  // namespace pc
