// What the capture costs a sentence, timed against plain: a real recording
// handed over in reads of a slice's bytes at 4800 baud (19) and of a busy
// hub's (1024), the buffer written out to /dev/null once a pass; and what
// reading a timed capture back costs a byte, the replay's side.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/line/capture.h"
#include "platform/line/timed_reader.h"
#include "tests/support/recordings.h"

namespace {

const std::string& recording() {
  static const std::string text = support::recording("neutron-dance-2016-08-12.nmea");
  return text;
}

std::int64_t sentences_in(const std::string& text) {
  std::int64_t n = 0;
  for (char c : text) n += c == '$' || c == '!';
  return n;
}

void write_capture(benchmark::State& state, line::capture::form form) {
  const std::size_t read_size = static_cast<std::size_t>(state.range(0));
  auto opened = line::capture::open("/dev/null", {}, form, {"bench", false});
  if (!opened) {
    state.SkipWithError(opened.error().c_str());
    return;
  }
  line::capture& capture = *opened.value();
  const std::string& text = recording();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  platform::wall_time received = std::chrono::system_clock::now();
  for (auto _ : state) {
    for (std::size_t at = 0; at < text.size(); at += read_size) {
      capture.write(bytes + at, std::min(read_size, text.size() - at), received);
      received += std::chrono::milliseconds(40);
    }
    capture.before_wait(std::nullopt);
  }
  state.SetItemsProcessed(state.iterations() * sentences_in(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void capture_plain(benchmark::State& state) { write_capture(state, line::capture::form::plain); }
void capture_timed(benchmark::State& state) { write_capture(state, line::capture::form::timed); }
BENCHMARK(capture_plain)->Arg(19)->Arg(1024);
BENCHMARK(capture_timed)->Arg(19)->Arg(1024);

// The recording as a timed capture, a sentence a read, then read back in
// the replay's reads of 1 KiB.
void read_timed(benchmark::State& state) {
  std::string file = "# nmeamon timed capture: line bench\r\n";
  const std::string& text = recording();
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = text.find_first_of("$!", at + 1);
    const std::size_t end = start == std::string::npos ? text.size() : start;
    file += "\\c:1700000000123*6F\\" + text.substr(at, end - at);
    at = end;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
  for (auto _ : state) {
    line::timed_reader::output out;
    line::timed_reader reader(out);
    for (std::size_t at = 0; at < file.size(); at += 1024) {
      reader.take(bytes + at, std::min<std::size_t>(1024, file.size() - at));
      out.bytes.clear();
      out.marks.clear();
    }
    reader.end();
    benchmark::DoNotOptimize(out.total);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
}
BENCHMARK(read_timed);

}  // namespace
