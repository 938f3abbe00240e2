// A program halted on a PC with the driver installed, as the delivery's
// tests play it. Each scenario gives what the program saw and how often the
// host switched the threads out: the delivery's tests assert the first
// (under an emulator too), the wake-up tests the second (natively only,
// since an emulator's own threads switch as well).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/pc/machine.h"
#include "platform/run/delivery.h"
#include "tests/support/pipe_line.h"

namespace halted {

// Interrupts taken on the program's thread and on any other, counted from
// the halting PC's set-up on.
extern std::atomic<int> taken_by_program;
extern std::atomic<int> taken_elsewhere;

// The driver installed on a PC whose delivery a halted program has taken
// over: one bounded halt takes it from the thread, which has it until the
// program's first halt.
struct halting_pc {
  explicit halting_pc(run::watched_input watched = {});
  ~halting_pc();
  halting_pc(const halting_pc&) = delete;
  halting_pc& operator=(const halting_pc&) = delete;
  pipe_line line;
  pc::machine machine;
  std::unique_ptr<run::delivery> delivery;
};

// Appends what sgetch has to got; returns got.
std::string take_all(std::string& got);

// A burst of 96 characters (200 ms at 4800 baud), taken by halting until
// every one has come.
struct burst_taken {
  std::string sent;
  std::string got;
  int halts = 0;
  bool every_halt_interrupted = true;
  long thread_switches = -1;  // the delivery's thread, meanwhile
};
burst_taken take_a_burst_halted();

// A halt with no bound on a quiet line, until one of its descriptors is
// readable, 300 ms later.
struct idle_halt {
  run::halt_outcome outcome;
  bool descriptor_readable = false;
  int armed_timers = -1;  // while it waited
  long thread_switches = -1;
  long halting_switches = -1;  // the halted thread's own
};
idle_halt halt_until_a_descriptor_is_ready();

// A key that is never taken, while the program runs without halting: the
// reports of it within 200 ms of the first.
struct waiting_key {
  int reports = 0;
  long thread_switches = -1;  // after the first report
};
waiting_key a_key_the_program_does_not_take();

}  // namespace halted
