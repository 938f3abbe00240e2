// Interrupt delivery in real time: the thread that plays COM1's wire and the
// CPU's interrupt entry for the running program.
//
// It waits on the host line's descriptor (while the line wants input), on the
// line's time-out and on its own wake-up, takes in what the line has, and
// steps the machine on the steady clock in slices of 20 ms, each carrying the
// characters that the line rate allows in it, one interrupt each.
// While nothing is due and the line has no time-out it blocks with none, so an
// idle program does not wake. After a step that served interrupts it calls
// on_served (the program's halt wake-up). A raw capture, when there is one,
// is given each wait before it starts, so that it writes its bytes without a
// wake-up of its own.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "platform/line/host_line.h"
#include "platform/pc/machine.h"

namespace line {
class capture;
}

namespace pc {

class delivery {
 public:
  // Starts the thread; throws std::system_error if it cannot. line is the
  // machine's own line; every call into it is made under the machine's lock.
  // capture, if not null, is the line's, used from this thread alone until
  // the delivery stops.
  delivery(machine& m, line::host_line& line, std::function<void()> on_served,
           line::capture* capture = nullptr);
  // Stops and joins the thread.
  ~delivery();
  delivery(const delivery&) = delete;
  delivery& operator=(const delivery&) = delete;

  // The thread's name, as /proc shows it.
  static constexpr const char* thread_name = "com1-delivery";

 private:
  void run();
  void wake();

  machine& machine_;
  line::host_line& line_;
  std::function<void()> on_served_;
  line::capture* capture_;
  int wake_fd_ = -1;  // an eventfd: stop, or an interrupt raised from outside
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace pc
