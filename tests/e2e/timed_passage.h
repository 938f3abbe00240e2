// A passage with quiet stretches of 40 s and more, made from a real
// recording, and what the monitor logs of it on the virtual line clock:
// live, and replayed from its timed capture through the file line. The
// replays of the tests are measured against these.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/e2e/checks.h"

namespace e2e {

using std::chrono::milliseconds;

struct timed_line {
  milliseconds at;  // line time its first byte went on the wire
  std::string text;
};

// The first `count` lines of a recording given timing of their own: at line
// speed in bursts of a dozen a second, and after every fortieth a quiet of
// 40 to 100 s.
std::vector<timed_line> passage(const std::string& recording,
                                std::size_t count = std::numeric_limits<std::size_t>::max());

// The capture's first time, in UNIX milliseconds.
inline constexpr std::int64_t capture_start_ms = 1'700'000'000'000;

// Writes the timed capture of a live run of the passage: each line as a
// read once a slice would have taken it, at that read's time. Throws
// std::runtime_error when the file cannot be made.
void write_timed_capture(const std::vector<timed_line>& lines, const std::string& path);

// nmea.log of the passage live, in-process on the virtual line clock, its
// calendar the capture's times; and of its capture's replay there, by the
// file line, on a host whose own calendar reads 2033. Both end by a key two
// seconds after the last line. Throws std::runtime_error when the capture
// cannot be opened.
std::string live_log(const std::vector<timed_line>& lines);
std::string replayed_log(const std::string& capture_path, milliseconds end);

// A date line's time, in seconds, read as UTC.
std::int64_t seconds_of(const std::string& date);

// How b's records differ from a's: a line if there are not as many, one
// for each record with other bodies, and one for each date line more than
// a second off; none when they hold the same. And what a test prints of
// them: "156 records, 0 with other bodies, 2 with a date line a second off".
faults records_differ(const parsed_log& a, const parsed_log& b);
std::string records_compared(const parsed_log& a, const parsed_log& b);

}  // namespace e2e
