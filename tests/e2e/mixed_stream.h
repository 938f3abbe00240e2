// What a bad day on the wire looks like, for the soaks: the real captures,
// line by line, taking turns, mixed with bursts of random bytes, bodies with
// a NUL in them, over-long lines, empty and short bodies, and sentences from
// 30 addresses of their own, so that the table overflows. Seeded, so a run
// can be repeated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace e2e {

class mixed_stream {
 public:
  static constexpr int own_addresses = 30;

  // captures: whole recordings, each cut into lines and replayed in turn.
  mixed_stream(std::vector<std::string> captures, std::uint32_t seed);

  // The next n bytes of the stream.
  std::string take(std::size_t n);
  // The next piece: a few capture lines or one of the faults above.
  std::string next_piece();

 private:
  std::string capture_lines(int count);
  std::string own_sentence();
  std::string garbage();

  struct capture {
    std::string bytes;
    std::size_t at = 0;
  };
  std::vector<capture> captures_;
  std::size_t turn_ = 0;
  std::uint32_t sequence_ = 0;
  std::mt19937 random_;
  std::string pending_;
};

// The three real captures.
std::vector<std::string> real_captures();

}  // namespace e2e
