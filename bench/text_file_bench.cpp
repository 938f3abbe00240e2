// What a snapshot record costs on the disk: a record of a full table (20
// sentences) appended through the text file service, which forces it to the
// disk, against the same bytes written without the sync. Run it in the
// directory where nmea.log lives: the figure is the disk's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/api/services.h"

namespace {

constexpr const char* bench_file = "nmeamon-bench.log";

const std::string& full_table() {
  static const std::string text = [] {
    std::string t = "Tue Mar 05 00:53:20 2024\n";
    for (int i = 0; i < 20; ++i)
      t += "IIVWR,045.0,R,12.3,N,06.3,M,022.8,K,and,more,fields,up,to,74,chars,*4A\n";
    return t + "\n";
  }();
  return text;
}

void record_synced(benchmark::State& state) {
  ::unlink(bench_file);
  for (auto _ : state) {
    text_file* file = file_open_append(bench_file);
    file_puts(file, full_table().c_str());
    if (!file_close(file)) state.SkipWithError("the record was not written");
  }
  ::unlink(bench_file);
}
BENCHMARK(record_synced)->UseRealTime();

void record_unsynced(benchmark::State& state) {
  ::unlink(bench_file);
  std::string crlf;
  for (char c : full_table()) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  for (auto _ : state) {
    int fd = ::open(bench_file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (::write(fd, crlf.data(), crlf.size()) != static_cast<ssize_t>(crlf.size()))
      state.SkipWithError("the record was not written");
    ::close(fd);
  }
  ::unlink(bench_file);
}
BENCHMARK(record_unsynced)->UseRealTime();

}  // namespace
