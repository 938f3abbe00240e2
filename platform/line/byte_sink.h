// Where a line copies the bytes it receives from its source: the raw capture
// (capture.h), or a test's record of them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/host/clock.h"

namespace line {

class byte_sink {
 public:
  // Bytes just received, in order, a batch at a time, and when: the time
  // of the read that took them in. Never blocks.
  virtual void write(const std::uint8_t* bytes, std::size_t count,
                     platform::wall_time received) = 0;
  // The same, received now: for a line that reads its clock no sooner.
  void write(const std::uint8_t* bytes, std::size_t count) {
    write(bytes, count, std::chrono::system_clock::now());
  }

 protected:
  ~byte_sink() = default;
};

}  // namespace line
