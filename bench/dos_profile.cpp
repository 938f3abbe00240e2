// The pieces of a monitor's pass on DOS, in DOSBox cycles (instructions):
// runs PROFILE.COM (dos_profile_com.cpp) on DOSBox at a fixed CPU speed and
// prints what it measured.
//
//   build/bench/dos_profile [CYCLES [PROFILE.COM]]
//
// CYCLES defaults to 20,000 a millisecond, where a tick of the timer holds
// enough calls of each piece; another build's PROFILE.COM compares.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>

#include "tests/dos/dosbox.h"

namespace {

using namespace std::chrono_literals;

int run(long cycles, const std::string& program) {
  dos::dosbox_session dos({.programs = {program}, .cycles = "fixed " + std::to_string(cycles)});
  if (dos.wait_exit(300s) != 0) {
    std::fprintf(stderr, "PROFILE.COM did not end well\n%s", dos.dosbox_output().c_str());
    return 1;
  }
  std::istringstream lines(dos.file("PROFILE.TXT"));
  std::printf("%-14s %10s %10s   (DOSBox at fixed %ld)\n", "piece", "cycles", "calls", cycles);
  int pieces = 0;
  std::string name;
  double nanoseconds = 0;
  long calls = 0;
  while (lines >> name >> nanoseconds >> calls) {
    std::printf("%-14s %10.0f %10ld\n", name.c_str(),
                nanoseconds * static_cast<double>(cycles) / 1e6, calls);
    pieces++;
  }
  if (pieces == 0) {
    std::fprintf(stderr, "PROFILE.TXT holds nothing\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3) {
    std::fprintf(stderr, "usage: %s [CYCLES [PROFILE.COM]]\n", argv[0]);
    return 2;
  }
  const long cycles = argc > 1 ? std::atol(argv[1]) : 20000;
  const std::string program = argc > 2 ? argv[2] : NMEAMON_DOS_PROFILE;
  if (cycles <= 0) {
    std::fprintf(stderr, "CYCLES must be a positive number\n");
    return 2;
  }
  try {
    return run(cycles, program);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
