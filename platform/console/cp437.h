// The PC character set: how each of the 256 byte values looks on the user's
// terminal. No byte ever reaches the terminal as a control byte or the start
// of an escape sequence.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace platform {

class glyph_table {
 public:
  // unicode: each byte as its code page 437 character in UTF-8 (0x00 a
  // blank); otherwise a printable ASCII stand-in.
  explicit glyph_table(bool unicode);

  std::string_view glyph(std::uint8_t byte) const {
    return {glyphs_[byte].text, glyphs_[byte].size};
  }
  // The smallest byte that looks the same as this one (0x00 for a blank),
  // so that a cell is redrawn only when what it shows changes.
  std::uint8_t look(std::uint8_t byte) const { return looks_[byte]; }

 private:
  struct encoded {
    char text[4];
    std::uint8_t size;
  };
  std::array<encoded, 256> glyphs_{};
  std::array<std::uint8_t, 256> looks_{};
};

// True when the user's locale (LC_ALL, LC_CTYPE, LANG) says the terminal
// speaks UTF-8. Reads the environment, not the program's current locale.
bool locale_is_utf8();

}  // namespace platform
