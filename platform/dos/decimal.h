// Exact conversions between doubles and decimal text, for the DOS program's
// snprintf and strtod: both round correctly (from the exact value, halves to
// even), as the C library on Linux does. Plain C++ without a C library, so
// that the very same code is also built and tested on Linux.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dos {

// The fixed-point text of a double with a given number of decimals, without
// padding: an optional "-", the integer digits, and "." and the decimals
// when there are any. An infinity is "inf", a NaN "nan" (with "-" when its
// sign is set).
struct fixed_text {
  // Decimals beyond the first 1075 are always 0: a double's exact value has
  // no more. They are counted in trailing_zeros, not stored.
  static constexpr int max_decimals = 1075;
  static constexpr int capacity = 1 + 309 + 1 + max_decimals + 1;

  char text[capacity];
  int length = 0;          // characters in text, not counting its NUL
  int trailing_zeros = 0;  // zeros that follow text
  bool finite = true;      // false for "inf" and "nan"
};

// precision is the number of decimals (negative counts as 0); with point, a
// "." follows the integer digits even when there are no decimals.
void format_fixed(double value, int precision, bool point, fixed_text& out);

// Decimal text to the nearest double, halves to even: white space, an
// optional sign, digits with an optional point and fraction, and an optional
// exponent; no hexadecimal forms and no words for infinity or not-a-number.
// Sets *end (when end is not null) to the first character not read, or to
// text when it holds no number (the result is then 0). Beyond the range of a
// double the result is an infinity, or a zero of the right sign below it.
double parse_decimal(const char* text, const char** end);

}  // namespace dos
