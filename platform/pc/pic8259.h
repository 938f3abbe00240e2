// The 8259A programmable interrupt controller, the PC's master at 0x20/0x21.
//
// As the BIOS leaves it, and as a driver of a device on it may use it: fixed
// priority (IRQ 0 highest), edge-triggered requests, the mask, one in-service
// bit per level, non-specific and specific end of interrupt, and reading IRR
// or ISR. Initialisation (ICW1 to ICW4) is the BIOS's and is not modelled: an
// ICW1 is ignored (the words that would follow it are taken for masks). Level mode,
// rotation, special mask mode, polling and cascading are not modelled either:
// a PC's BIOS sets up none of them on the master.
#pragma once

#include <cstdint>

#include "platform/pc/irq_line.h"
#include "platform/pc/port_bus.h"

namespace pc {

class pic8259 : public port_device, public interrupt_controller {
 public:
  // The mask the BIOS leaves at power-on: IRQ 3, 4, 5 and 7 masked.
  static constexpr std::uint8_t power_on_imr = 0xB8;

  pic8259();

  // The state the BIOS leaves: vectors 0x08-0x0F, edge triggered, the
  // power-on mask, nothing requested or in service.
  void reset();

  std::uint8_t read(std::uint16_t offset) override;
  void write(std::uint16_t offset, std::uint8_t value) override;

  // An IR input pin.
  void set_irq(int irq, bool level) override;

  // The INT output: an unmasked request of higher priority than anything in
  // service.
  bool int_output() const { return pending_irq() >= 0; }
  // The CPU's interrupt acknowledge: the request becomes in service and its
  // vector is returned (a spurious IRQ 7 when nothing is requested any more).
  int acknowledge();

  std::uint8_t imr() const { return imr_; }
  std::uint8_t irr() const { return irr_; }
  std::uint8_t isr() const { return isr_; }

 private:
  int pending_irq() const;
  void end_of_interrupt(int level);

  std::uint8_t irr_ = 0;     // requests latched
  std::uint8_t isr_ = 0;     // in service
  std::uint8_t imr_ = 0;     // masked
  std::uint8_t inputs_ = 0;  // the IR pins as last seen, for edges
  bool read_isr_ = false;    // what the command port reads (OCW3)
};

}  // namespace pc
