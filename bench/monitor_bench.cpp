// What the monitor costs per received byte, on the real recordings.
//
// monitor_pass: one pass of the main loop per byte (sgetch, the assembler,
// print_vals, the snapshot check and, every 31 seconds of line, a record) on
// the screen model. The benchmark fills the receive queue itself, as the
// handler would, so the UART and the controller cost nothing here.
//
// line_to_screen: the whole road on one thread with pacing off: scripted
// line, UART, IRQ 4 through the controller, the CPU's interrupt entry,
// serial_isr, the queue and the monitor. Line time jumps ahead at every halt,
// so each halt brings one queue's worth of bytes. Its bytes_per_second is the
// headroom: how many bytes a second one core could carry from line to screen.
//
// In both, the calendar clock runs at line speed (480 bytes a second), so
// records fall due as on the boat, and nmea.log is written in a scratch
// folder in memory (/dev/shm where there is one): the figure is the CPU's,
// not the disk's (text_file_bench has the disk's).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/pc/machine.h"
#include "serial/serial.h"
#include "tests/support/in_process_monitor.h"
#include "tests/support/recordings.h"
#include "tests/support/scripted_line.h"

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t line_bytes_per_second = 480;  // 4800 baud, 10 bits a character
constexpr calendar_time start_time = 1'700'000'000;
// Bytes put on the line at each halt of line_to_screen: what the queue holds.
constexpr std::size_t chunk = queue_size - 1;

// The figures of a benchmark that ran a recording of this many bytes through
// the monitor in each iteration; log_bytes shows that its records were
// written.
void report(benchmark::State& state, std::size_t bytes, const support::in_process_monitor& m) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.counters["per_byte"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  std::error_code error;
  const auto log_size = std::filesystem::file_size(m.folder() / "nmea.log", error);
  state.counters["log_bytes"] =
      error ? 0.0 : static_cast<double>(log_size) / static_cast<double>(state.iterations());
}

// The monitor in-process, in a scratch folder in memory, with standard
// output (the termination message of every run) sent nowhere.
support::in_process_monitor::options in_memory() {
  support::in_process_monitor::options how;
  how.prefix = "nmeamon-bench";
  how.where = support::scratch_folder::place::memory;
  how.quiet = true;
  return how;
}

// The calendar clock at line speed: whole seconds of the bytes delivered.
calendar_time clock_at(std::size_t bytes_delivered) {
  return start_time + static_cast<calendar_time>(bytes_delivered) / line_bytes_per_second;
}

// Stores bytes in the receive queue as serial_isr does: the slot, then the
// index, with release. Returns how many fitted.
std::size_t fill_queue(std::string_view bytes) {
  std::size_t n = 0;
  std::int16_t in = input_index.load(std::memory_order_relaxed);
  for (; n < bytes.size(); n++) {
    const std::int16_t next = static_cast<std::int16_t>(in + 1 == queue_size ? 0 : in + 1);
    if (next == output_index.load(std::memory_order_acquire)) break;
    queue[next] = static_cast<std::uint8_t>(bytes[n]);
    in = next;
    input_index.store(in, std::memory_order_release);
  }
  return n;
}

// A recording for a benchmark; a missing one ends the benchmark with the
// reason instead of its figures.
bool load_recording(benchmark::State& state, const std::string& name, std::string& bytes) {
  try {
    bytes = support::recording(name);
    return true;
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return false;
  }
}

void monitor_pass(benchmark::State& state, const std::string& name) {
  std::string bytes;
  if (!load_recording(state, name, bytes)) return;
  // The line and the machine stay idle: the queue is filled here.
  support::in_process_monitor m(in_memory());
  std::size_t delivered = 0;
  m.play([&] { return delivered == bytes.size() && m.queue_empty(); },
         [&] { return clock_at(delivered); },
         // The queue is empty: the handler's next batch arrives.
         [&] { delivered += fill_queue(std::string_view(bytes).substr(delivered)); });

  for (auto _ : state) {
    delivered = 0;
    benchmark::DoNotOptimize(m.run());
  }
  report(state, bytes.size(), m);
}
BENCHMARK_CAPTURE(monitor_pass, neutron_dance, "neutron-dance-2016-08-12.nmea")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(monitor_pass, paccup_start, "paccup-start-2008-07-14.nmea")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(monitor_pass, sarima_v, "sarima-v-2006-01-14.nmea")
    ->Unit(benchmark::kMillisecond);

void line_to_screen(benchmark::State& state, const std::string& name) {
  std::string bytes;
  if (!load_recording(state, name, bytes)) return;
  support::in_process_monitor m(in_memory());
  std::chrono::nanoseconds now{0};
  std::size_t delivered = 0;
  m.play([&] { return delivered == bytes.size() && m.settled(); },
         [&] { return clock_at(delivered); },
         [&] {
           const std::size_t n = std::min(chunk, bytes.size() - delivered);
           m.line.push(std::string_view(bytes).substr(delivered, n));
           delivered += n;
           m.machine.step(now);  // looks ahead at the first byte
           now += 1h;            // pacing off: all of it is due
           m.machine.step(now);
         });

  for (auto _ : state) {
    delivered = 0;
    benchmark::DoNotOptimize(m.run());
  }
  report(state, bytes.size(), m);
}
BENCHMARK_CAPTURE(line_to_screen, neutron_dance, "neutron-dance-2016-08-12.nmea")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(line_to_screen, paccup_start, "paccup-start-2008-07-14.nmea")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(line_to_screen, sarima_v, "sarima-v-2006-01-14.nmea")
    ->Unit(benchmark::kMillisecond);

}  // namespace
