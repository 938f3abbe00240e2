// The driver on the emulated PC, stepped on a virtual line clock on the
// test's own thread. Each test runs in a process of its own, so the driver's
// module state starts fresh.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/pc/machine.h"
#include "serial/serial.h"
#include "tests/support/machine_trace.h"
#include "tests/support/scripted_line.h"

namespace serial_rig {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// One character time at 4800 baud, 8N1.
inline const nanoseconds char_time = pc::line_format{}.char_time();

struct SerialTest : ::testing::Test {
  scripted_line line;
  pc::machine machine{line, line};
  nanoseconds now{0};
  std::vector<io_event> trace;
  machine_trace tracer{machine, trace};

  void SetUp() override { pc::attach(&machine); }
  void TearDown() override { pc::attach(nullptr); }

  void start_trace() {
    trace.clear();
    pc::attach(&tracer);
  }
  // Steps the line clock to t.
  void step_to(nanoseconds t) {
    now = t;
    machine.step(now);
  }
  // Carries everything pushed at line speed, stepping to each character's
  // time; nothing reads the queue meanwhile.
  void run_line() { now = ::run_line(machine, now); }
  // What sgetch gives until the queue is empty.
  static std::string take_all() {
    std::string got;
    for (std::int16_t c; (c = sgetch()) != -1;) got.push_back(static_cast<char>(c));
    return got;
  }
};

// n bytes that differ from their neighbours, so loss and reordering show.
inline std::string pattern(std::size_t n, unsigned seed = 1) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i)
    s.push_back(static_cast<char>((i * 131 + std::size_t{seed} * 17 + i / 256) & 0xFF));
  return s;
}

}  // namespace serial_rig
