// A six-hour passage replayed at NMEAMON_SPEED=max, headless: how many bytes
// of timed capture the binary takes a second. The capture is made here from
// the three real recordings in turn, each sentence at 4800 baud's pace with
// a quiet of 40 to 100 s after every 4000th (about five minutes of line):
// the line busy for five hours of the six. The goal: 5 MB a second, a day of
// 4800 baud in under 10 s. Run with --benchmark_repetitions=3 for the
// median of three.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/line/tag_block.h"
#include "tests/support/recordings.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/spawned.h"

namespace {

using namespace std::chrono_literals;

constexpr auto passage_length = 6h;
constexpr int line_rate = 480;  // characters a second at 4800 baud

// Writes the passage's timed capture; its size in bytes.
std::uintmax_t write_passage(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  for (const char* name : {"sarima-v-2006-01-14.nmea", "paccup-start-2008-07-14.nmea",
                           "neutron-dance-2016-08-12.nmea"}) {
    const std::string text = support::recording(name);
    for (std::size_t from = 0; from < text.size();) {
      std::size_t end = text.find('\n', from);
      end = end == std::string::npos ? text.size() : end + 1;
      lines.push_back(text.substr(from, end - from));
      from = end;
    }
  }
  std::ofstream out(path, std::ios::binary);
  out << line::tag_block::marker << line::tag_block::line_kind << " /dev/ttyUSB0\n";
  const platform::wall_time start{std::chrono::seconds(1'700'000'000)};
  std::chrono::milliseconds at{0};
  char block[line::tag_block::longest_time_block];
  for (std::size_t n = 0; at < passage_length; n++) {
    const std::string& line = lines[n % lines.size()];
    out.write(block, static_cast<std::streamsize>(line::tag_block::write_time(start + at, block)));
    out << line;
    at += std::chrono::milliseconds(line.size() * 1000 / line_rate + 1);
    if (n % 4000 == 3999) at += std::chrono::seconds(40 + static_cast<int>(n / 4000 % 4) * 20);
  }
  out.close();
  return std::filesystem::file_size(path);
}

void SixHoursAtMax(benchmark::State& state) {
  support::scratch_folder folder;
  const std::filesystem::path capture = folder / "passage.nmea";
  const std::uintmax_t size = write_passage(capture);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ::setenv("NMEAMON_SPEED", "max", 1);
  for (auto _ : state) {
    std::filesystem::remove(folder / "nmea.log");
    support::spawned nmeamon({NMEAMON_BINARY, capture.string(), {null, null, null}, folder.path});
    const std::optional<int> status = nmeamon.wait_exit(10min);
    if (status != 0) {
      state.SkipWithError("the replay did not end with status 0");
      break;
    }
  }
  ::unsetenv("NMEAMON_SPEED");
  ::close(null);
  state.counters["capture_bytes"] = static_cast<double>(size);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

BENCHMARK(SixHoursAtMax)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
