#include "platform/pc/pic8259.h"

#include "platform/api/pic_regs.h"

namespace pc {

namespace {
constexpr std::uint16_t command_offset = 0;  // the command port is the base
constexpr std::uint16_t data_offset = pic_master_data - pic_master_command;
constexpr int spurious_irq = 7;

// The highest-priority (lowest-numbered) bit set, or -1.
int highest(std::uint8_t bits) {
  for (int irq = 0; irq < pic_irq_count; ++irq) {
    if (bits & pic_irq_bit(irq)) return irq;
  }
  return -1;
}
}  // namespace

pic8259::pic8259() { reset(); }

void pic8259::reset() {
  irr_ = 0;
  isr_ = 0;
  imr_ = power_on_imr;
  inputs_ = 0;
  read_isr_ = false;
}

void pic8259::set_irq(int irq, bool level) {
  if (irq < 0 || irq >= pic_irq_count) return;
  const std::uint8_t bit = pic_irq_bit(irq);
  // Only a rising edge requests. A line that stays high requests nothing
  // more, even after its end of interrupt.
  if (level && !(inputs_ & bit)) irr_ |= bit;
  inputs_ = level ? (inputs_ | bit) : (inputs_ & ~bit);
}

int pic8259::pending_irq() const {
  const int request = highest(irr_ & ~imr_);
  if (request < 0) return -1;
  const int serving = highest(isr_);
  // Anything in service at the same or a higher priority holds it back.
  if (serving >= 0 && serving <= request) return -1;
  return request;
}

int pic8259::acknowledge() {
  const int irq = pending_irq();
  if (irq < 0) return pic_master_vector_base + spurious_irq;
  isr_ |= pic_irq_bit(irq);
  irr_ &= ~pic_irq_bit(irq);
  return pic_master_vector_base + irq;
}

void pic8259::end_of_interrupt(int level) {
  if (level >= 0) isr_ &= ~pic_irq_bit(level);
}

std::uint8_t pic8259::read(std::uint16_t offset) {
  if (offset == command_offset) return read_isr_ ? isr_ : irr_;
  if (offset == data_offset) return imr_;
  return port_bus::floating;
}

void pic8259::write(std::uint16_t offset, std::uint8_t value) {
  if (offset == command_offset) {
    // Initialisation is the BIOS's (see the header): an ICW1 changes nothing.
    if (value & pic_icw1) return;
    if (value & pic_ocw3) {
      if (value & pic_ocw3_read) read_isr_ = value & pic_ocw3_read_isr;
    } else {
      switch (value & pic_ocw2_command) {
        case pic_eoi:
          end_of_interrupt(highest(isr_));
          break;
        case pic_specific_eoi:
          end_of_interrupt(value & pic_ocw2_level);
          break;
        default:
          // The rotation commands: fixed priority is all this model keeps.
          break;
      }
    }
    return;
  }
  if (offset == data_offset) imr_ = value;
}

}  // namespace pc
