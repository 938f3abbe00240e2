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
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/pc/machine.h"
#include "platform/seams.h"
#include "serial/serial.h"
#include "tests/support/recordings.h"
#include "tests/support/scripted_line.h"

int nmea_main();

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t line_bytes_per_second = 480;  // 4800 baud, 10 bits a character
constexpr calendar_time start_time = 1'700'000'000;
// Bytes put on the line at each halt of line_to_screen: what the queue holds.
constexpr std::size_t chunk = queue_size - 1;

// The figures of a benchmark that ran a recording of this many bytes through
// the monitor in each iteration; log_bytes shows that its records were
// written.
void report(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.counters["per_byte"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  std::error_code error;
  const auto log_size = std::filesystem::file_size("nmea.log", error);
  state.counters["log_bytes"] =
      error ? 0.0 : static_cast<double>(log_size) / static_cast<double>(state.iterations());
}

// A scratch folder made current for the benchmark, with standard output (the
// termination message of every run) sent nowhere; both given back after.
class scratch_run {
 public:
  scratch_run() {
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                           ? "/dev/shm"
                                           : std::filesystem::temp_directory_path();
    std::string name = (base / "nmeamon-bench-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = name;
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
    std::fflush(stdout);
    saved_stdout_ = ::dup(STDOUT_FILENO);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDOUT_FILENO);
    ::close(null_fd);
  }
  ~scratch_run() {
    platform::set_clock_hook({});
    platform::set_keyboard_hook({});
    platform::set_halt_hook({});
    ::dup2(saved_stdout_, STDOUT_FILENO);
    ::close(saved_stdout_);
    std::error_code ignored;
    std::filesystem::current_path(old_cwd_, ignored);
    std::filesystem::remove_all(folder_, ignored);
  }
  scratch_run(const scratch_run&) = delete;
  scratch_run& operator=(const scratch_run&) = delete;

 private:
  std::filesystem::path folder_;
  std::filesystem::path old_cwd_;
  int saved_stdout_ = -1;
};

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
  scratch_run run;
  std::size_t delivered = 0;
  platform::set_clock_hook([&] { return clock_at(delivered); });
  platform::set_keyboard_hook(
      [&] { return delivered == bytes.size() && input_index.load() == output_index.load(); });
  // The queue is empty: the handler's next batch arrives.
  platform::set_halt_hook(
      [&] { delivered += fill_queue(std::string_view(bytes).substr(delivered)); });

  for (auto _ : state) {
    delivered = 0;
    benchmark::DoNotOptimize(nmea_main());
  }
  report(state, bytes.size());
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
  scratch_run run;
  scripted_line line;
  pc::machine machine(line, line);
  pc::attach(&machine);
  std::chrono::nanoseconds now{0};
  std::size_t delivered = 0;
  platform::set_clock_hook([&] { return clock_at(delivered); });
  platform::set_keyboard_hook([&] {
    return delivered == bytes.size() && line.drained() && !machine.next_due() &&
           input_index.load() == output_index.load();
  });
  platform::set_halt_hook([&] {
    const std::size_t n = std::min(chunk, bytes.size() - delivered);
    line.push(std::string_view(bytes).substr(delivered, n));
    delivered += n;
    machine.step(now);  // looks ahead at the first byte
    now += 1h;          // pacing off: all of it is due
    machine.step(now);
  });

  for (auto _ : state) {
    delivered = 0;
    benchmark::DoNotOptimize(nmea_main());
  }
  report(state, bytes.size());
  pc::attach(nullptr);
}
BENCHMARK_CAPTURE(line_to_screen, neutron_dance, "neutron-dance-2016-08-12.nmea")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(line_to_screen, paccup_start, "paccup-start-2008-07-14.nmea")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(line_to_screen, sarima_v, "sarima-v-2006-01-14.nmea")
    ->Unit(benchmark::kMillisecond);

}  // namespace
