// Where a line hands what its source sent, for the instrument panel: the
// bytes as they come, and every whole sentence as the host's sentence lexer
// frames it, before a fast feed's overload policy keeps any off the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace line {

class sentence_tap {
 public:
  // Bytes just received from the source.
  virtual void received(std::size_t count) = 0;
  // A whole sentence, from its "$" or "!" to before its line end, of at
  // most sentence_lexer::longest_sentence bytes. Never blocks.
  virtual void sentence(std::span<const std::uint8_t> text) = 0;

 protected:
  ~sentence_tap() = default;
};

}  // namespace line
