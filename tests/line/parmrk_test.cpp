// Undoing the port's in-band error marks, on byte strings as the kernel
// hands them over.
#include "platform/line/parmrk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using namespace line;

// Events as text: "41" a plain 0x41, "78/P" with a parity error, "78/F"
// framing, "00/B" a break.
std::string decode(const std::string& bytes, line_error marked) {
  // One decoder takes the whole string, since a mark spans several bytes and its state must last
  // from one feed to the next; a new one per call keeps cases apart.
  parmrk_decoder decoder;
  decoder.set_marked_error(marked);
  std::string out;
  for (char c : bytes) {
    // A byte can give no event, one or two: in "\xff" "A" the 0xFF is held back, then the A yields
    // both, "ff 41".
    line_event events[2];
    int count = decoder.feed(static_cast<std::uint8_t>(c), events);
    for (int i = 0; i < count; ++i) {
      char text[8];
      std::snprintf(text, sizeof text, "%02x", events[i].value);
      if (!out.empty()) out += ' ';
      out += text;
      // Each flag is tested on its own, so a break that also carried a parity error would read
      // "00/P/B" and fail its case.
      if (events[i].errors & err_parity) out += "/P";
      if (events[i].errors & err_framing) out += "/F";
      if (events[i].errors & err_break) out += "/B";
    }
  }
  // Bytes still held at the end leave no trace here: "A\xff\0" gives just "41".
  return out;
}

struct marked_case {
  const char* legend;
  std::string bytes;
  line_error marked;  // what the port's parity setting makes of a mark
  const char* events;
};

TEST(ParmrkDecoder, MapsMarksToCharactersErrorsAndBreaks) {
  using namespace std::string_literals;
  // The s suffix keeps the NULs inside a literal, where a plain C string would end at the first.
  // Literals are split before A or B because a hex escape would swallow those letters as further
  // digits.
  const marked_case cases[] = {
      {"plain bytes pass", "AB\r\n"s, err_parity, "41 42 0d 0a"},
      {"a NUL alone is data", "\0A"s, err_parity, "00 41"},
      {"a doubled 0xFF is one 0xFF", "\xff\xff"s, err_parity, "ff"},
      {"two received 0xFF", "\xff\xff\xff\xff"s, err_parity, "ff ff"},
      {"0xFF between characters",
       "A\xff\xff"
       "B"s,
       err_parity, "41 ff 42"},
      {"parity error with parity on", "\xff\0x"s, err_parity, "78/P"},
      {"without parity a mark is framing", "\xff\0x"s, err_framing, "78/F"},
      {"a 0xFF with a parity error", "\xff\0\xff"s, err_parity, "ff/P"},
      {"a break", "\xff\0\0"s, err_parity, "00/B"},
      {"a break between characters",
       "A\xff\0\0"
       "B"s,
       err_framing, "41 00/B 42"},
      {"a mark after a doubled 0xFF", "\xff\xff\xff\0x"s, err_parity, "ff 78/P"},
      {"a stray 0xFF is kept, and what follows",
       "\xff"
       "A"s,
       err_parity, "ff 41"},
      {"an unfinished mark waits", "A\xff\0"s, err_parity, "41"},
  };
  for (const marked_case& c : cases) EXPECT_EQ(decode(c.bytes, c.marked), c.events) << c.legend;
}

}  // namespace
