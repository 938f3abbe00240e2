// How often the real-time delivery wakes: at the full 4800-baud line rate
// and with the line idle, for a program that never halts (the thread
// delivers) and for one that halts whenever its queue is empty, as the
// monitor does (it takes the interrupts itself). Each runs for two seconds of
// real time; the figures are context switches (voluntary and not) per
// second, from /proc: the delivery's thread's, and the halting thread's.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/pc/machine.h"
#include "platform/run/delivery.h"
#include "serial/serial.h"
#include "tests/support/pipe_line.h"
#include "tests/support/threads.h"

namespace {

using namespace std::chrono_literals;

constexpr auto period = 2s;

// The driver installed on COM1 wired to a pipe, its delivery running.
struct installed_line {
  installed_line()
      : machine(line, line), delivery(run::delivery::start(machine, line, [] {}).value()) {
    pc::attach(&machine);
    install();
  }
  // A little more than the period's 4800-baud input, so the line never runs
  // dry.
  void feed_the_period() { line.feed(std::string(480 * 2 + 100, 'x')); }
  ~installed_line() {
    cleanup();
    pc::attach(nullptr);
  }
  pipe_line line;
  pc::machine machine;
  std::unique_ptr<run::delivery> delivery;
};

double per_second(std::int64_t count) { return static_cast<double>(count) / 2.0; }

void measure_wakeups(benchmark::State& state, bool full_rate) {
  for (auto _ : state) {
    installed_line board;
    std::this_thread::sleep_for(100ms);  // let the thread settle
    if (full_rate) board.feed_the_period();
    const long before = support::thread_switches(run::delivery::thread_name);
    std::this_thread::sleep_for(period);
    const long after = support::thread_switches(run::delivery::thread_name);
    std::int64_t received = 0;
    while (sgetch() != -1) ++received;
    state.counters["wakeups_per_s"] = per_second(after - before);
    state.counters["bytes_per_s"] = per_second(received);
  }
}

void BM_delivery_wakeups_full_rate(benchmark::State& state) { measure_wakeups(state, true); }
void BM_delivery_wakeups_idle(benchmark::State& state) { measure_wakeups(state, false); }
BENCHMARK(BM_delivery_wakeups_full_rate)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_delivery_wakeups_idle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void measure_halted_wakeups(benchmark::State& state, bool full_rate) {
  for (auto _ : state) {
    installed_line board;
    board.delivery->halt(nullptr, 0, 100ms);  // takes the delivery over
    if (full_rate) board.feed_the_period();
    const long thread_before = support::thread_switches(run::delivery::thread_name);
    const long halting_before = support::this_thread_switches();
    const auto start = std::chrono::steady_clock::now();
    std::int64_t received = 0;
    for (auto left = std::chrono::nanoseconds(period); left > 0ns;
         left = period - (std::chrono::steady_clock::now() - start)) {
      board.delivery->halt(nullptr, 0, left);
      while (sgetch() != -1) ++received;
    }
    state.counters["thread_wakeups_per_s"] =
        per_second(support::thread_switches(run::delivery::thread_name) - thread_before);
    state.counters["halted_wakeups_per_s"] =
        per_second(support::this_thread_switches() - halting_before);
    state.counters["bytes_per_s"] = per_second(received);
  }
}

void BM_halted_wakeups_full_rate(benchmark::State& state) { measure_halted_wakeups(state, true); }
void BM_halted_wakeups_idle(benchmark::State& state) { measure_halted_wakeups(state, false); }
BENCHMARK(BM_halted_wakeups_full_rate)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_halted_wakeups_idle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
