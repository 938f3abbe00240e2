// An interrupt request line from a device to the interrupt controller. The
// device only raises or lowers it; the controller decides what an edge means.
#pragma once

namespace pc {

class interrupt_controller {
 public:
  virtual ~interrupt_controller() = default;
  virtual void set_irq(int irq, bool level) = 0;
};

struct irq_line {
  interrupt_controller* controller = nullptr;  // null: the line goes nowhere
  int irq = 0;

  void set(bool level) const {
    if (controller) controller->set_irq(irq, level);
  }
};

}  // namespace pc
