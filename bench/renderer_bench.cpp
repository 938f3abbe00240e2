// What drawing costs: the renderer's work per changed cell, rendered into a
// memory buffer for an xterm, as the console does before its one write; and
// what the terminal receives while the monitor shows a real recording.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/console/renderer.h"
#include "platform/console/screen.h"
#include "tests/support/in_process_monitor.h"
#include "tests/support/recordings.h"

namespace {

platform::terminal_caps xterm() {
  int null_fd = ::open("/dev/null", O_WRONLY);
  auto caps = platform::load_terminal("xterm", null_fd);
  ::close(null_fd);
  if (!caps) throw std::runtime_error(caps.error());
  return caps.value();
}

// A screen as the monitor leaves it: a count line, sentences, the readout.
void fill_like_the_monitor(platform::screen_model& model) {
  model.clear();
  model.move_to(1, 1);
  model.write("12 sentences");
  for (int row = 2; row <= 13; ++row) {
    model.move_to(1, row);
    model.write("IIVWR,045.0,R,12.3,N,06.3,M,022.8,K*4A");
  }
  model.move_to(1, 22);
  model.write("Depth:   12.3 ft    3.7 m    2.0 fathoms");
}

// N cells scattered over the screen change in every round.
void render_changed_cells(benchmark::State& state) {
  auto cells = static_cast<int>(state.range(0));
  platform::screen_model model;
  fill_like_the_monitor(model);
  platform::terminal_renderer renderer(xterm(), true, 80, 25);
  std::string out;
  auto now = std::chrono::steady_clock::now();
  renderer.render(model, now, out);

  std::mt19937 random(7);
  std::vector<std::pair<int, int>> where;
  where.reserve(static_cast<std::size_t>(cells));
  for (int i = 0; i < cells; ++i)
    where.emplace_back(1 + static_cast<int>(random() % 80), 1 + static_cast<int>(random() % 24));
  char glyph[2] = {'0', '\0'};
  for (auto _ : state) {
    glyph[0] = glyph[0] == '0' ? '1' : '0';
    for (auto [col, row] : where) {
      model.move_to(col, row);
      model.write(glyph);
    }
    out.clear();
    renderer.render(model, now, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * cells);
  state.counters["bytes_out"] = static_cast<double>(out.size());
}
BENCHMARK(render_changed_cells)->Arg(1)->Arg(12)->Arg(80)->Arg(400)->Arg(2000);

// One table row rewritten as the monitor does it (clear to end of line,
// the new body) with only the wind angle's digits changed.
void render_one_sentence(benchmark::State& state) {
  platform::screen_model model;
  fill_like_the_monitor(model);
  platform::terminal_renderer renderer(xterm(), true, 80, 25);
  std::string out;
  auto now = std::chrono::steady_clock::now();
  renderer.render(model, now, out);
  const char* bodies[] = {"IIVWR,045.0,R,12.3,N,06.3,M,022.8,K*4A",
                          "IIVWR,046.0,R,12.4,N,06.4,M,022.9,K*4B"};
  int which = 0;
  for (auto _ : state) {
    which ^= 1;
    model.move_to(1, 5);
    model.clear_to_eol();
    model.write(bodies[which]);
    out.clear();
    renderer.render(model, now, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes_out"] = static_cast<double>(out.size());
}
BENCHMARK(render_one_sentence);

// A flush with nothing to draw: what every idle halt costs.
void render_nothing_changed(benchmark::State& state) {
  platform::screen_model model;
  fill_like_the_monitor(model);
  platform::terminal_renderer renderer(xterm(), true, 80, 25);
  std::string out;
  auto now = std::chrono::steady_clock::now();
  renderer.render(model, now, out);
  for (auto _ : state) {
    out.clear();
    renderer.render(model, now, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(render_nothing_changed);

// The whole screen after a clear or a resize.
void render_full_frame(benchmark::State& state) {
  platform::screen_model model;
  fill_like_the_monitor(model);
  platform::terminal_renderer renderer(xterm(), true, 80, 25);
  std::string out;
  auto now = std::chrono::steady_clock::now();
  for (auto _ : state) {
    renderer.redraw();
    out.clear();
    renderer.render(model, now, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes_out"] = static_cast<double>(out.size());
}
BENCHMARK(render_full_frame);

// The monitor's own screen while it shows the sarima-v recording at line
// speed, drawn as the console draws it: a frame at every halt, one for each
// 20 ms slice of line. terminal_bytes_per_second is what an 80x25 xterm
// receives at 4800 baud; bytes_per_frame counts the frames that sent
// anything.
void render_recording(benchmark::State& state) {
  using namespace std::chrono_literals;
  constexpr double line_bytes_per_second = 480;  // 4800 baud, 10 bits a character
  std::string bytes;
  try {
    bytes = support::recording("sarima-v-2006-01-14.nmea");
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  support::in_process_monitor::options how;
  how.prefix = "nmeamon-bench";
  how.where = support::scratch_folder::place::memory;
  how.quiet = true;
  support::in_process_monitor m(how);
  std::optional<platform::terminal_renderer> renderer;
  std::chrono::nanoseconds line_time{0};
  std::string out;
  std::size_t sent = 0;
  std::size_t frames = 0;
  const auto now = std::chrono::steady_clock::now();
  m.play([&] { return m.settled(); }, [&] { return calendar_time{1'700'000'000}; },
         [&] {
           out.clear();
           renderer->render(platform::screen(), now + line_time, out);
           sent += out.size();
           frames += out.empty() ? 0 : 1;
           line_time += 20ms;
           m.machine.step(line_time);
         });
  for (auto _ : state) {
    state.PauseTiming();
    renderer.emplace(xterm(), true, 80, 25);
    line_time = {};
    sent = 0;
    frames = 0;
    m.line.push(bytes);
    m.machine.step(line_time);
    state.ResumeTiming();
    benchmark::DoNotOptimize(m.run());
  }
  const double seconds = static_cast<double>(bytes.size()) / line_bytes_per_second;
  state.counters["terminal_bytes_per_second"] = static_cast<double>(sent) / seconds;
  state.counters["bytes_per_frame"] =
      frames == 0 ? 0.0 : static_cast<double>(sent) / static_cast<double>(frames);
  state.counters["frames_per_second"] = static_cast<double>(frames) / seconds;
}
BENCHMARK(render_recording)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
