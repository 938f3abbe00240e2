// What a live feed costs per byte taken from the network, before the line:
// a hub's whole sentences of 15 addresses (framed, each replacing the last of
// its address), an endless line, NUL bytes, nothing but "!" or "$" (each a
// start the next one cuts), and gpsd's stream of short device lines that end
// in LF alone, in reads of 64 KiB.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "platform/line/live_feed.h"
#include "tests/support/busy_hub.h"

namespace {

constexpr std::size_t read_size = std::size_t{64} * 1024;

std::string busy_hub_bytes() {
  std::string s;
  for (std::uint64_t n = 0; s.size() < read_size; ++n) s += support::busy_hub::sentence(n);
  s.resize(read_size);
  return s;
}

void take_reads(benchmark::State& state, const std::string& read,
                line::sentence_lexer::replies replies = line::sentence_lexer::replies::none) {
  line::live_feed feed("bench");
  for (auto _ : state) {
    feed.take(reinterpret_cast<const std::uint8_t*>(read.data()), read.size(), replies);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * read.size()));
  state.counters["scanned_per_byte"] =
      static_cast<double>(feed.scanned()) / static_cast<double>(feed.bytes_taken());
}

void BM_live_feed_busy_hub(benchmark::State& state) { take_reads(state, busy_hub_bytes()); }
void BM_live_feed_endless_line(benchmark::State& state) {
  take_reads(state, "$GPGGA," + std::string(read_size - 7, 'x'));
}
void BM_live_feed_nul_flood(benchmark::State& state) {
  take_reads(state, std::string(read_size, '\0'));
}

void BM_live_feed_bang_flood(benchmark::State& state) {
  take_reads(state, std::string(read_size, '!'));
}
void BM_live_feed_dollar_flood(benchmark::State& state) {
  take_reads(state, std::string(read_size, '$'));
}
void BM_live_feed_gpsd_lf_lines(benchmark::State& state) {
  std::string s;
  for (std::uint64_t n = 0; s.size() < read_size; ++n) {
    std::string sentence = support::busy_hub::sentence(n);
    sentence.erase(sentence.size() - 2, 1);  // the CR
    s += sentence;
  }
  s.resize(read_size);
  take_reads(state, s, line::sentence_lexer::replies::gpsd);
}

BENCHMARK(BM_live_feed_busy_hub);
BENCHMARK(BM_live_feed_endless_line);
BENCHMARK(BM_live_feed_nul_flood);
BENCHMARK(BM_live_feed_bang_flood);
BENCHMARK(BM_live_feed_dollar_flood);
BENCHMARK(BM_live_feed_gpsd_lf_lines);

}  // namespace
