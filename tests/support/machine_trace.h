// The program's calls into a machine, recorded: attached in the machine's
// place, it passes every in, out, get-vector, set-vector and BIOS call on to
// the machine and notes it (not the BIOS's own port I/O).
//
//   std::vector<io_event> trace;
//   machine_trace tracer{machine, trace};
//   pc::attach(&tracer);
#pragma once

#include <cstdint>
#include <vector>

#include "platform/api/pc.h"
#include "platform/pc/machine.h"

// One thing the program asked of the machine.
struct io_event {
  enum kind_t : std::uint8_t { in, out, get_vector, set_vector, bios } kind = in;
  int where = 0;                        // the port, the vector, or the BIOS function
  std::uint8_t value = 0;               // the byte read or written, or the BIOS parameter byte
  interrupt_handler handler = nullptr;  // the handler got or set

  friend bool operator==(const io_event&, const io_event&) = default;
};

class machine_trace final : public pc::program_services {
 public:
  machine_trace(pc::machine& machine, std::vector<io_event>& trace)
      : machine_(machine), trace_(trace) {}
  ~machine_trace() override { pc::detach(this); }
  machine_trace(const machine_trace&) = delete;
  machine_trace& operator=(const machine_trace&) = delete;

  std::uint8_t in(std::uint16_t port) override;
  void out(std::uint16_t port, std::uint8_t value) override;
  interrupt_handler get_vector(int vector) override;
  void set_vector(int vector, interrupt_handler handler) override;
  void set_interrupt_flag(bool enabled) override { machine_.set_interrupt_flag(enabled); }
  int bios_serial(int cmd, std::uint8_t abyte, int port) override;

 private:
  pc::machine& machine_;
  std::vector<io_event>& trace_;
};
