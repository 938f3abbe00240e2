// NMEAMON.COM on DOSBox at a fixed CPU speed under a full table: the
// opening lines of a real recording (whose first 21 lines bring 21
// addresses, so all 20 slots are in use from the first second on, and again
// within seconds of each record), fed to COM1 at the 4800-baud line rate,
// then a key. What the run left in memory says whether the monitor kept up:
// whether every byte went through the receive queue, and how many it had
// not yet taken when the last one came.
//
//   build/bench/dos_load CYCLES [LINES [PROGRAM [unpaced]]]
//
// CYCLES is DOSBox's fixed count of instructions a millisecond (800, or
// "fixed 800"); LINES defaults to 1,500 (about 100 s of line); PROGRAM to
// the build's NMEAMON.COM (another build's, with its map beside it, to
// compare). Paced, the lines go to COM1 as the line would bring them at
// 4800 baud; unpaced, it sends everything at once and DOSBox takes it
// at its own pace, which is faster (its figure is printed). The lowest
// CYCLES at which nothing is lost and nothing is left behind is the figure
// the README gives; run several at once, one DOSBox each:
//
//   for c in 500 600 700 800; do build/bench/dos_load $c & done; wait

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "serial/serial.h"
#include "tests/dos/dosbox.h"
#include "tests/dos/program_memory.h"
#include "tests/support/recordings.h"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

constexpr double line_bytes_a_second = 4800.0 / 10;  // 8N1: ten bits a byte
constexpr int default_lines = 1500;

std::string opening_lines(const std::string& name, int count) {
  const std::string all = support::recording(name);
  std::size_t end = 0;
  for (int line = 0; line < count && end < all.size(); line++) end = all.find('\n', end) + 1;
  return all.substr(0, end);
}

int run(const std::string& cycles, int lines, const std::string& program, bool paced) {
  const std::string stream = opening_lines("sarima-v-2006-01-14.nmea", lines);
  dos::dosbox_session dos(
      {.programs = {program, NMEAMON_DOS_SCRDUMP}, .cycles = "fixed " + cycles});
  if (!dos.wait_connected(120s)) {
    std::fprintf(stderr, "the monitor never raised DTR on COM1\n%s", dos.dosbox_output().c_str());
    return 1;
  }
  const auto start = clock_type::now();
  if (paced) {
    dos.send_paced(stream, line_bytes_a_second);
  } else {
    dos.send(stream);
  }
  const auto limit =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(
          2.0 * static_cast<double>(stream.size()) / line_bytes_a_second));
  if (!dos.wait_taken(limit + 30s)) {
    std::fprintf(stderr, "DOSBox never took every byte\n");
    return 1;
  }
  const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  dos.key("q");
  if (dos.wait_exit(60s) != 0) {
    std::fprintf(stderr, "DOSBox did not end after the key\n%s", dos.dosbox_output().c_str());
    return 1;
  }
  const dos::program_memory memory(dos.file("MEMORY.BIN"), program, NMEAMON_DOS_SCRDUMP);
  if (!memory.problem().empty()) {
    std::fprintf(stderr, "%s\n", memory.problem().c_str());
    return 1;
  }
  const dos::queue_account queue = dos::account_for_stream(memory, stream, queue_size);
  std::printf(
      "cycles %s, %s: %d lines, %zu bytes taken in %.1f s (%.0f bytes/s); %s; %d bytes left in "
      "the queue at the key; overruns %d\n",
      cycles.c_str(), paced ? "paced" : "unpaced", lines, stream.size(), seconds,
      static_cast<double>(stream.size()) / seconds,
      queue.whole ? "every byte through the queue" : "BYTES LOST at the queue", queue.backlog,
      memory.word("char_overrun"));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 5) {
    std::fprintf(stderr, "usage: %s CYCLES [LINES [PROGRAM [unpaced]]]\n", argv[0]);
    return 2;
  }
  std::string cycles = argv[1];
  if (cycles.rfind("fixed ", 0) == 0) cycles.erase(0, 6);
  const int lines = argc > 2 ? std::atoi(argv[2]) : default_lines;
  const std::string program = argc > 3 ? argv[3] : NMEAMON_DOS_MONITOR;
  const bool paced = !(argc > 4 && std::string(argv[4]) == "unpaced");
  if (lines <= 0) {
    std::fprintf(stderr, "LINES must be a positive number\n");
    return 2;
  }
  try {
    return run(cycles, lines, program, paced);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
