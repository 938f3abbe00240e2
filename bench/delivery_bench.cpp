// How often the real-time delivery thread wakes: at the full 4800-baud line
// rate and with the line idle. Each runs for two seconds of real time; the
// figure is the thread's context switches (voluntary and not) per second,
// from /proc.

#include <benchmark/benchmark.h>
#include <dirent.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/pc/delivery.h"
#include "platform/pc/machine.h"
#include "serial/serial.h"
#include "tests/support/pipe_line.h"

namespace {

using namespace std::chrono_literals;

// The delivery thread's context switches so far, or -1 if it is not found.
long delivery_switches() {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  long total = -1;
  while (const dirent* entry = readdir(tasks)) {
    const std::string task = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream comm(task + "/comm");
    std::string name;
    if (!std::getline(comm, name) || name != pc::delivery::thread_name) continue;
    std::ifstream status(task + "/status");
    total = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total += std::stol(line.substr(line.find(':') + 1));
      }
    }
  }
  closedir(tasks);
  return total;
}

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
    const long before = delivery_switches();
    std::this_thread::sleep_for(period);
    const long after = delivery_switches();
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

}  // namespace
