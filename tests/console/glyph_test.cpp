// What each byte looks like on the terminal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "platform/console/cp437.h"
#include "tests/support/terminal_emulator.h"

namespace {

using platform::glyph_table;
using support::utf8;

struct telling_byte {
  std::uint8_t byte;
  const char* unicode;  // the PC glyph, in UTF-8
  const char* ascii;    // the stand-in
  const char* legend;
};

const telling_byte telling_bytes[] = {
    {0x00, " ", " ", "NUL is a blank"},
    {0x1B, "\u2190", "<", "ESC is the left arrow, never an escape"},
    {0x09, "\u25CB", "o", "tab is the circle, never a tab"},
    {0x0D, "\u266A", "*", "CR (when it is a cell) is the note"},
    {0x7F, "\u2302", "^", "DEL is the house"},
    {0x82, "\u00E9", "e", "0x82 is e acute"},
    {0x9B, "\u00A2", "c", "0x9B is the cent sign, never a CSI"},
    {0xB3, "\u2502", "|", "0xB3 is a box line"},
    {0xFF, "\u00A0", " ", "0xFF is a no-break space"},
    {'A', "A", "A", "ASCII is itself"},
};

TEST(Glyphs, TellingBytesShowAsTheirPcCharacters) {
  glyph_table unicode(true), ascii(false);
  for (const auto& t : telling_bytes) {
    SCOPED_TRACE(t.legend);
    EXPECT_EQ(unicode.glyph(t.byte), t.unicode);
    EXPECT_EQ(ascii.glyph(t.byte), t.ascii);
  }
}

// Every byte is one printable character: no C0 control, no DEL, no C1
// control, and in ASCII nothing above 0x7E.
TEST(Glyphs, NoByteIsAControl) {
  glyph_table unicode(true), ascii(false);
  std::set<std::string> distinct;
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string_view glyph = unicode.glyph(static_cast<std::uint8_t>(b));
    const char32_t u = support::code_point(glyph);
    EXPECT_TRUE(u >= 0xA0 || (u >= 0x20 && u < 0x7F)) << std::hex << static_cast<std::uint32_t>(u);
    EXPECT_EQ(glyph, utf8(u)) << "one character, as UTF-8 writes it";
    distinct.insert(std::string(unicode.glyph(static_cast<std::uint8_t>(b))));

    std::string_view stand_in = ascii.glyph(static_cast<std::uint8_t>(b));
    ASSERT_EQ(stand_in.size(), 1u);
    EXPECT_GE(stand_in[0], 0x20);
    EXPECT_LT(stand_in[0], 0x7F);
  }
  // 0x00, 0x20 and 0xFF all look blank; every other byte has a glyph of
  // its own.
  EXPECT_EQ(distinct.size(), 255u);
}

TEST(Glyphs, ACellIsRedrawnOnlyWhenItsLookChanges) {
  glyph_table unicode(true), ascii(false);
  EXPECT_EQ(unicode.look(0x20), unicode.look(0x00));
  EXPECT_NE(unicode.look(0xFF), unicode.look(0x20));  // U+00A0 is not U+0020
  EXPECT_NE(unicode.look(0x82), unicode.look('e'));
  EXPECT_EQ(ascii.look(0x82), ascii.look('e'));
  EXPECT_EQ(ascii.look(0xFF), ascii.look(0x20));
}

struct locale_case {
  const char* lc_all;
  bool utf8;
};

TEST(Glyphs, TheLocaleDecidesUnicodeOrAscii) {
  const locale_case cases[] = {
      {"C.UTF-8", true},
      {"C", false},
      {"POSIX", false},
      // Not installed here: the name tells.
      {"xx_NOWHERE.UTF-8", true},
      {"xx_NOWHERE.utf8@euro", true},
      {"xx_NOWHERE.ISO-8859-1", false},
      {"xx_NOWHERE", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lc_all);
    ::setenv("LC_ALL", c.lc_all, 1);
    EXPECT_EQ(platform::locale_is_utf8(), c.utf8);
  }
}

}  // namespace
