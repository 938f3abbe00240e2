// What a live feed costs per byte taken from the network, before the line:
// a hub's whole sentences of 15 addresses (framed, each replacing the last of
// its address), an endless line, and NUL bytes, in reads of 64 KiB.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "platform/line/live_feed.h"
#include "tests/support/busy_hub.h"

namespace {

constexpr std::size_t read_size = std::size_t{64} * 1024;

std::string busy_hub_bytes() {
  std::string s;
  for (std::uint64_t n = 0; s.size() < read_size; ++n) s += busy_hub::sentence(n);
  s.resize(read_size);
  return s;
}

void take_reads(benchmark::State& state, const std::string& read) {
  line::live_feed feed("bench");
  for (auto _ : state) {
    feed.take(reinterpret_cast<const std::uint8_t*>(read.data()), read.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * read.size()));
}

void BM_live_feed_busy_hub(benchmark::State& state) { take_reads(state, busy_hub_bytes()); }
void BM_live_feed_endless_line(benchmark::State& state) {
  take_reads(state, "$GPGGA," + std::string(read_size - 7, 'x'));
}
void BM_live_feed_nul_flood(benchmark::State& state) {
  take_reads(state, std::string(read_size, '\0'));
}

BENCHMARK(BM_live_feed_busy_hub);
BENCHMARK(BM_live_feed_endless_line);
BENCHMARK(BM_live_feed_nul_flood);

}  // namespace
