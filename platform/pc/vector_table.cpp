/*
 * Keeps one handler per vector in a fixed array that starts at the power-on defaults.
 */
#include "platform/pc/vector_table.h"

#include "platform/api/pic_regs.h"

namespace pc {

// Without this the level would stay in service and hold off itself and every lower priority.
void bios_unclaimed_irq() { outportb(pic_master_command, pic_eoi); }

vector_table::vector_table() { reset(); }

void vector_table::reset() {
  handlers_.fill(nullptr);
  for (int irq = 0; irq < pic_irq_count; ++irq) {
    handlers_[pic_master_vector_base + irq] = bios_unclaimed_irq;
  }
}

interrupt_handler vector_table::get(int vector) const {
  return vector >= 0 && vector < size ? handlers_[vector] : nullptr;
}

void vector_table::set(int vector, interrupt_handler handler) {
  if (vector >= 0 && vector < size) handlers_[vector] = handler;
}

}  // namespace pc
