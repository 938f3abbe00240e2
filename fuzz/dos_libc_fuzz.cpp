// The DOS program's own strtod and snprintf against the C library's.
//
// The first byte chooses what the rest is: decimal text (its bytes mapped
// onto the characters a plain decimal number is made of, since the program
// reads no other forms) for strtod, which must give the same double and
// stop at the same character; or a double's bits with flags, a width and a
// precision for a %f conversion, or an integer with the same for a %d, %u or
// %x one, which must give the same text and length. Any difference aborts
// with both results.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos/decimal.h"
#include "tests/dos/format_compare.h"

namespace {

using dos_compare::format_by;
using dos_compare::formatter;

[[noreturn]] void differ(const char* what, const std::string& input, const std::string& ours,
                         const std::string& theirs) {
  std::fprintf(stderr, "%s differs for \"%s\":\n  ours:   %s\n  theirs: %s\n", what, input.c_str(),
               ours.c_str(), theirs.c_str());
  std::abort();
}

void check_parse(const std::uint8_t* data, std::size_t size) {
  static const char alphabet[] = "0123456789.eE+- 0";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text += alphabet[data[i] % (sizeof alphabet - 1)];

  const char* our_end = nullptr;
  const double ours = dos::parse_decimal(text.c_str(), &our_end);
  char* their_end = nullptr;
  const double theirs = std::strtod(text.c_str(), &their_end);
  std::uint64_t our_bits;
  std::uint64_t their_bits;
  std::memcpy(&our_bits, &ours, sizeof ours);
  std::memcpy(&their_bits, &theirs, sizeof theirs);
  if (our_bits != their_bits || our_end != their_end) {
    char a[64];
    char b[64];
    std::snprintf(a, sizeof a, "%a after %td", ours, our_end - text.c_str());
    std::snprintf(b, sizeof b, "%a after %td", theirs, their_end - text.c_str());
    differ("strtod", text, a, b);
  }
}

// "%" with the flags of the bits of one byte, a width and a precision (or
// none), and the conversion.
std::string directive(std::uint8_t flags, std::uint8_t width, std::uint8_t precision,
                      const char* conversion) {
  std::string d = "%";
  const char flag_chars[] = "-+ #0";
  for (int i = 0; i < 5; ++i) {
    if ((flags >> i & 1) != 0) d += flag_chars[i];
  }
  if (width % 4 != 0) d += std::to_string(width / 4);
  if ((flags & 0x80) == 0) d += "." + std::to_string(precision);
  return d + conversion;
}

void check_format(const std::uint8_t* data, std::size_t size, bool fixed) {
  std::uint8_t bytes[12] = {};
  std::memcpy(bytes, data, size < sizeof bytes ? size : sizeof bytes);
  const std::uint8_t flags = bytes[8];
  const std::uint8_t width = bytes[9];
  // Precisions up to 255 in one case out of eight, else up to 31.
  const std::uint8_t precision = (bytes[10] & 0xE0) == 0 ? bytes[11] : bytes[10] & 0x1F;
  // The buffer: large enough, or cut.
  const std::size_t buffer = (flags & 0x40) != 0 ? 2000 : bytes[11] % 48;
  std::string format;
  std::string ours;
  std::string theirs;
  if (fixed) {
    double value;
    std::memcpy(&value, bytes, sizeof value);
    format = directive(flags, width, precision, (bytes[10] & 1) != 0 ? "F" : "f");
    ours = format_by(formatter::dos, buffer, format.c_str(), value);
    theirs = format_by(formatter::c_library, buffer, format.c_str(), value);
  } else {
    long long value;
    std::memcpy(&value, bytes, sizeof value);
    static const char* const conversions[] = {"d", "i", "u", "x", "X", "lld", "llu", "hd", "hhx"};
    const char* conversion = conversions[bytes[10] % (sizeof conversions / sizeof *conversions)];
    format = directive(flags, width, precision, conversion);
    if (std::strncmp(conversion, "ll", 2) == 0) {
      ours = format_by(formatter::dos, buffer, format.c_str(), value);
      theirs = format_by(formatter::c_library, buffer, format.c_str(), value);
    } else {
      const int narrow = static_cast<int>(value);
      ours = format_by(formatter::dos, buffer, format.c_str(), narrow);
      theirs = format_by(formatter::c_library, buffer, format.c_str(), narrow);
    }
  }
  if (ours != theirs) differ("snprintf", format, ours, theirs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  switch (data[0] % 3) {
    case 0:
      check_parse(data + 1, size - 1);
      break;
    case 1:
      check_format(data + 1, size - 1, true);
      break;
    default:
      check_format(data + 1, size - 1, false);
      break;
  }
  return 0;
}
