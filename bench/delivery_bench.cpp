// How often the real-time delivery wakes: at the full 4800-baud line rate
// and with the line idle, for a program that never halts (the thread
// delivers) and for one that halts whenever its queue is empty, as the
// monitor does (it takes the interrupts itself). Each runs for two seconds of
// real time; the figures are context switches (voluntary and not) per
// second, from /proc: the delivery's thread's, and the halting thread's.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/pc/delivery.h"
#include "platform/pc/machine.h"
#include "serial/serial.h"
#include "tests/support/pipe_line.h"
#include "tests/support/threads.h"

namespace {

using namespace std::chrono_literals;

void measure_wakeups(benchmark::State& state, bool full_rate) {
  constexpr auto period = 2s;
  for (auto _ : state) {
    pipe_line line;
    pc::machine machine(line, line);
    pc::attach(&machine);
    pc::delivery delivery(machine, line, [] {});
    install();
    std::this_thread::sleep_for(100ms);  // let the thread settle
    // Two seconds and a little more of 4800-baud input, so the line never runs dry.
    if (full_rate) line.feed(std::string(480 * 2 + 100, 'x'));
    const long before = support::thread_switches(pc::delivery::thread_name);
    std::this_thread::sleep_for(period);
    const long after = support::thread_switches(pc::delivery::thread_name);
    std::int64_t received = 0;
    while (sgetch() != -1) ++received;
    state.counters["wakeups_per_s"] = static_cast<double>(after - before) / 2.0;
    state.counters["bytes_per_s"] = static_cast<double>(received) / 2.0;
    cleanup();
    pc::attach(nullptr);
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
  constexpr auto period = 2s;
  for (auto _ : state) {
    pipe_line line;
    pc::machine machine(line, line);
    pc::attach(&machine);
    pc::delivery delivery(machine, line, [] {});
    install();
    delivery.halt(nullptr, 0, 100ms);  // takes the delivery over
    if (full_rate) line.feed(std::string(480 * 2 + 100, 'x'));
    const long thread_before = support::thread_switches(pc::delivery::thread_name);
    const long halting_before = support::this_thread_switches();
    const auto start = std::chrono::steady_clock::now();
    std::int64_t received = 0;
    for (auto left = std::chrono::nanoseconds(period); left > 0ns;
         left = period - (std::chrono::steady_clock::now() - start)) {
      delivery.halt(nullptr, 0, left);
      while (sgetch() != -1) ++received;
    }
    state.counters["thread_wakeups_per_s"] =
        static_cast<double>(support::thread_switches(pc::delivery::thread_name) - thread_before) /
        2.0;
    state.counters["halted_wakeups_per_s"] =
        static_cast<double>(support::this_thread_switches() - halting_before) / 2.0;
    state.counters["bytes_per_s"] = static_cast<double>(received) / 2.0;
    cleanup();
    pc::attach(nullptr);
  }
}

void BM_halted_wakeups_full_rate(benchmark::State& state) { measure_halted_wakeups(state, true); }
void BM_halted_wakeups_idle(benchmark::State& state) { measure_halted_wakeups(state, false); }
BENCHMARK(BM_halted_wakeups_full_rate)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_halted_wakeups_idle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
