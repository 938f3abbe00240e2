// Interrupt delivery in real time: the thread that plays COM1's wire and the
// CPU's interrupt entry for the running program.
//
// It waits on the byte source's descriptor (while the source wants input), on
// its time-out and on its own wake-up, takes in what the source has, and
// steps the machine on the steady clock in slices of 20 ms, each carrying the
// characters that the line rate allows in it, one interrupt each.
// While nothing is due and the source has no time-out it blocks with none, so an
// idle program does not wake. After a step that served interrupts it calls
// on_served (the program's halt wake-up). Whoever must do work of its own
// before a long wait (a raw capture writing out its bytes) is told of each
// wait before it starts, so that it needs no wake-up of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "platform/pc/byte_source.h"
#include "platform/pc/machine.h"

namespace pc {

class delivery {
 public:
  // Starts the thread; throws std::system_error if it cannot. source is the
  // machine's own; every call into it is made under the machine's lock.
  // before_wait, if set, is called on this thread alone, until the delivery
  // stops, just before each wait with how long it may last (none: until
  // something happens).
  delivery(machine& m, byte_source& source, std::function<void()> on_served,
           std::function<void(std::optional<std::chrono::nanoseconds>)> before_wait = {});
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
  byte_source& source_;
  std::function<void()> on_served_;
  std::function<void(std::optional<std::chrono::nanoseconds>)> before_wait_;
  int wake_fd_ = -1;  // an eventfd: stop, or an interrupt raised from outside
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace pc
