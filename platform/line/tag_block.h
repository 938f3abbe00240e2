// The timed capture's own marks: NMEA 0183 version 4 TAG blocks that carry
// when a sentence's first byte was received, and the line that opens each
// run of a timed capture.
//
//   \c:1700000000123*5B\$GPGLL,4338.996,N,...
//   ^open ^UNIX time  ^^ exclusive or of the characters between "\" and "*"
//
// The time is in milliseconds (13 digits): seconds would put all of a 10 Hz
// instrument's sentences of a second at one moment. A block of another tool
// with 10 digits or fewer is read as seconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/host/clock.h"

namespace line::tag_block {

// The longest block, its backslashes included: the standard's bound.
inline constexpr std::size_t longest = 80;
// What write_time writes at most.
inline constexpr std::size_t longest_time_block = 24;

// The first line of each run of a timed capture, before its source's kind
// and name: "# nmeamon timed capture: feed tcp:hub:10110". A comment to the
// tools that read NMEA logs, and a line of garbage to a live reader.
inline constexpr std::string_view marker = "# nmeamon timed capture: ";
// The kinds: a network feed, whose replay goes through the overload policy
// of a live feed, or a line that carries what it gets.
inline constexpr std::string_view feed_kind = "feed";
inline constexpr std::string_view line_kind = "line";

// A UNIX time as other tools write it: milliseconds when it is too large to
// be seconds (past the year 5000 as seconds); none when it is past what the
// system's clock holds.
std::optional<platform::wall_time> unix_time(std::uint64_t value);

// Writes "\c:MILLISECONDS*hh\" into out (longest_time_block characters at
// least) and gives its length.
std::size_t write_time(platform::wall_time when, char* out);

// What a block's inside (between its backslashes) says.
enum class verdict : unsigned char {
  timed,         // well formed, with a c: time
  untimed,       // well formed, without one
  bad_checksum,  // its *hh is not the sum of what precedes it
  malformed,     // no *hh, or a c: that is not a number
};
struct reading {
  verdict said = verdict::malformed;
  platform::wall_time when{};  // for a timed one
};
reading read(std::string_view inside);

// The kind a marker line (without its line end) names: true for a feed, false
// for a line; none when it is not a marker.
std::optional<bool> marker_names_feed(std::string_view text);

}  // namespace line::tag_block
