// Where a line copies the bytes it receives from its source: the raw capture
// (capture.h), or a test's record of them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace line {

class byte_sink {
 public:
  // Bytes just received, in order, a batch at a time. Never blocks.
  virtual void write(const std::uint8_t* bytes, std::size_t count) = 0;

 protected:
  ~byte_sink() = default;
};

}  // namespace line
