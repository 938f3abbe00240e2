// What the status line costs: the watch on COM1's line for each character
// (a real recording taken from a scripted line, bare and watched), and one
// update of the status line's text, as each halt makes while it is shown.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "platform/line/watched_line.h"
#include "platform/run/status_line.h"
#include "tests/support/recordings.h"
#include "tests/support/scripted_line.h"

namespace {

using namespace std::chrono_literals;

const std::string& recording() {
  static const std::string bytes = support::recording("sarima-v-2006-01-14.nmea");
  return bytes;
}

// The script as COM1's wiring: a host line that passes it through.
class scripted_host final : public line::host_line {
 public:
  explicit scripted_host(scripted_line& script) : script_(script) {}
  std::string name() const override { return "script"; }
  int fd() const override { return script_.fd(); }
  void on_readable() override { script_.on_readable(); }
  bool wants_input() const override { return script_.wants_input(); }
  bool next(line::line_event& event) override { return script_.next(event); }
  void set_format(const line::line_format& format) override { script_.set_format(format); }
  void set_modem_control(bool dtr, bool rts) override { script_.set_modem_control(dtr, rts); }
  void transmit(std::uint8_t byte) override { script_.transmit(byte); }
  void set_capture(line::byte_sink* /*capture*/) override {}

 private:
  scripted_line& script_;
};

template <bool watched>
void BM_line_characters(benchmark::State& state) {
  scripted_line script;
  scripted_host bare(script);
  line::line_figures figures;
  line::watched_line watch(bare, figures, {});
  line::host_line& taken = watched ? static_cast<line::host_line&>(watch) : bare;
  std::int64_t characters = 0;
  for (auto _ : state) {
    state.PauseTiming();
    script.push(recording());
    state.ResumeTiming();
    line::line_event e;
    while (taken.next(e)) {
      benchmark::DoNotOptimize(e);
      ++characters;
    }
  }
  state.SetItemsProcessed(characters);
  state.counters["bad_checksums"] = static_cast<double>(figures.bad_checksums.load());
}
BENCHMARK(BM_line_characters<false>)->Name("BM_line_characters/bare");
BENCHMARK(BM_line_characters<true>)->Name("BM_line_characters/watched");

// One update a halt while characters flow: the rate moves every second.
void BM_status_update(benchmark::State& state) {
  line::line_figures figures;
  figures.state.store(static_cast<std::uint8_t>(line::link_state::connected));
  run::status_line status("tcp:hub:10110", figures);
  auto now = std::chrono::steady_clock::time_point(1h);
  std::uint64_t characters = 0;
  std::int64_t drawn = 0;
  for (auto _ : state) {
    // A halt every 20 ms with ten characters in between.
    now += 20ms;
    characters += 10;
    figures.characters.store(characters);
    if (auto text = status.update(now, 80)) {
      benchmark::DoNotOptimize(text->data());
      ++drawn;
    }
  }
  state.counters["drawn_per_update"] =
      benchmark::Counter(static_cast<double>(drawn), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_status_update);

}  // namespace
