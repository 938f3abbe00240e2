// The emulated PC while the monitor runs on it: COM1's interrupt delivery,
// with the halted CPU taking its interrupts on the monitor's own thread and
// the keyboard watched by the delivery's, so that halt needs no time bound
// and kbhit no system call.
#pragma once

#include <memory>

#include "platform/host/result.h"
#include "platform/pc/machine.h"
#include "platform/run/delivery.h"

namespace run {

class running_pc {
 public:
  // Starts the delivery and gives halt and kbhit to it; none, with the
  // reason, when the delivery cannot start. The console is booted; source
  // is the machine's own. before_wait is the delivery's.
  static platform::result<std::unique_ptr<running_pc>> start(pc::machine& machine,
                                                             pc::byte_source& source,
                                                             delivery::wait_hook before_wait = {});
  // Takes halt and kbhit back, then stops the delivery.
  ~running_pc();
  running_pc(const running_pc&) = delete;
  running_pc& operator=(const running_pc&) = delete;

 private:
  explicit running_pc(std::unique_ptr<delivery> started);

  std::unique_ptr<delivery> delivery_;
};

}  // namespace run
