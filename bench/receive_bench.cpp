// The cost of one received byte on its whole road: scripted line, UART,
// IRQ 4 through the controller, the CPU's interrupt entry, serial_isr, the
// queue and sgetch. The line clock is virtual, so pacing costs nothing.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "platform/pc/machine.h"
#include "serial/serial.h"
#include "tests/support/scripted_line.h"

namespace {

using namespace std::chrono_literals;

std::string block_of(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + i % 64));
  return s;
}

// One step per character time, as the real-time delivery does at low load.
void BM_receive_path_step_per_byte(benchmark::State& state) {
  scripted_line line;
  pc::machine machine(line, line);
  pc::attach(&machine);
  install();
  const std::string block = block_of(static_cast<std::size_t>(state.range(0)));
  std::chrono::nanoseconds now{0};
  std::int64_t bytes = 0;
  for (auto _ : state) {
    line.push(block);
    now = run_line(machine, now);
    for (std::int16_t c; (c = sgetch()) != -1;) {
      benchmark::DoNotOptimize(c);
      ++bytes;
    }
  }
  state.SetItemsProcessed(bytes);
  pc::attach(nullptr);
}
BENCHMARK(BM_receive_path_step_per_byte)->Arg(256);

// Pacing off: one step carries the whole block, one interrupt per byte.
void BM_receive_path_one_step(benchmark::State& state) {
  scripted_line line;
  pc::machine machine(line, line);
  pc::attach(&machine);
  install();
  const std::string block = block_of(static_cast<std::size_t>(state.range(0)));
  std::chrono::nanoseconds now{0};
  std::int64_t bytes = 0;
  for (auto _ : state) {
    line.push(block);
    machine.step(now);  // looks ahead at the first byte
    now += 1h;
    machine.step(now);
    for (std::int16_t c; (c = sgetch()) != -1;) {
      benchmark::DoNotOptimize(c);
      ++bytes;
    }
  }
  state.SetItemsProcessed(bytes);
  pc::attach(nullptr);
}
BENCHMARK(BM_receive_path_one_step)->Arg(256)->Arg(2047);

// What the main loop pays for each pass that finds the queue empty.
void BM_sgetch_empty(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sgetch());
}
BENCHMARK(BM_sgetch_empty);

}  // namespace
