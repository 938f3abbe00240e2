// The DOS program's own snprintf, strtod and 64-bit division, against the C
// library and the processor on Linux: hard cases in tables, then many
// random ones.

#include <gtest/gtest.h>

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "platform/dos/decimal.h"
#include "platform/dos/divide64.h"
#include "platform/dos/format.h"
#include "tests/dos/format_compare.h"

namespace {

using dos_compare::format_by;
using dos_compare::formatter;

// Both formatters on the same arguments, into a buffer of the same size.
#define EXPECT_FORMATS_ALIKE(size, ...)                         \
  EXPECT_EQ(format_by(formatter::dos, size, __VA_ARGS__),       \
            format_by(formatter::c_library, size, __VA_ARGS__)) \
      << #__VA_ARGS__

// ---- %f ----

// Values where rounding from the exact binary value matters, and the ends
// of the range.
const double hard_values[] = {0.0,
                              -0.0,
                              5.0,
                              12.34,
                              41.3,
                              44.5,
                              45.5,
                              0.5,
                              1.5,
                              2.5,
                              -2.5,
                              0.05,
                              0.15,
                              0.25,
                              0.35,
                              0.45,
                              0.95,
                              9.95,
                              9.96,
                              99.95,
                              999.5,
                              0.04999999999999999,
                              0.05000000000000001,
                              -0.04,
                              -0.05,
                              0.125,
                              0.375,
                              1e15 + 0.5,
                              4503599627370495.5,
                              9007199254740993.0,
                              1.0 / 3,
                              2.0 / 3,
                              0.1,
                              314.5,
                              315.49999999999994,
                              359.99999999999994,
                              1e21,
                              1e23,
                              1.7976931348623157e308,
                              2.2250738585072014e-308,
                              4.9406564584124654e-324,
                              1e-320,
                              123456789.125,
                              0.000123456789,
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN(),
                              -std::numeric_limits<double>::quiet_NaN()};

// A closing bar makes padding on the right visible. In "%-+012.1f|" the minus cancels the zero
// padding, so 5.0 gives "+5.0" and eight spaces, and "%#.0f" must keep the point: "5.".
const char* const fixed_formats[] = {"%3.1f", "%3.0f",  "%.1f",   "%f",      "%.0f",      "%.2f",
                                     "%.17f", "%.30f",  "%+8.3f", "%-9.2f|", "%08.2f",    "% .1f",
                                     "%#.0f", "%#3.0f", "%F",     "%12.4F",  "%-+012.1f|"};

// The largest values also test the cut at 64 bytes: DBL_MAX through "%f" returns a length of 309 +
// 1 + 6 = 316 while only 63 characters are stored. With "%.0f" exact halves go to the even
// neighbour, 0.5 to "0" and 2.5 to "2", whereas 0.15 lies just below its half in binary and gives
// "0.1" with "%.1f".
TEST(DosFormat, FixedPointAsTheCLibrary) {
  for (const char* format : fixed_formats) {
    for (double value : hard_values) EXPECT_FORMATS_ALIKE(64, format, value);
  }
}

// The longest result is a sign, 309 digits, a point and 1080 decimals, 1391 characters, so 2000
// bytes cut nothing and the last digit is compared too.
TEST(DosFormat, EveryDigitOfTheExtremes) {
  // The whole exact expansion: 309 integer digits, and 1074 decimals of the
  // smallest subnormal, and beyond them only zeros.
  for (double value :
       {1.7976931348623157e308, -1e308, 4.9406564584124654e-324, 2.2250738585072009e-308, 0.1}) {
    // "%.1073f" drops just the last digit of the smallest subnormal, whose expansion ends in 25:
    // an exact tie, which stays at the even 2.
    for (const char* format : {"%.0f", "%.1074f", "%.1080f", "%.767f", "%.1073f"}) {
      EXPECT_FORMATS_ALIKE(2000, format, value);
    }
  }
}

TEST(DosFormat, ReadoutLinesAsTheCLibrary) {
  // 1e30 has 31 digits before its point, so the 39 characters that fit end right after that point;
  // the rest still counts in the returned length. 12.25 is exact in binary and gives "12.2", the
  // even digit.
  for (double feet : {41.3, 0.0, -0.0, 0.05, 12.25, 1234.5, 1e30})
    for (double metres : {12.6, 0.04, 99.95})
      EXPECT_FORMATS_ALIKE(40, "Depth: %3.1f feet, %3.1f metres", feet, metres);
  // A float passed as a variable argument arrives as a double, so 44.5f is still an exact tie: "
  // 44" in the first line, while 360 - 44.5 = 315.5 gives "316" in the second.
  for (float angle : {45.0f, 0.0f, 180.0f, 44.5f, 359.5f, 0.5f, 3.4e38f, 1e-40f}) {
    EXPECT_FORMATS_ALIKE(40, "Apparent wind Angle: %3.0f degrees ", angle);
    EXPECT_FORMATS_ALIKE(40, "Port (%3.0f Rel)", 360.0f - angle);
  }
}

// ---- Integers, characters, strings ----

TEST(DosFormat, IntegersAsTheCLibrary) {
  // Zero matters for "%.0d", which prints no digit for it, and for "%#x", which then leaves out
  // the 0x. The smallest int has no positive counterpart, so negating it as an int would overflow.
  const int ints[] = {0,
                      7,
                      -5,
                      20,
                      12345,
                      -12345,
                      std::numeric_limits<int>::max(),
                      std::numeric_limits<int>::min()};
  const char* const int_formats[] = {"%2d",  "%02d", "%4d",   "%-5d|",    "%+d", "% d",
                                     "%.3d", "%.0d", "%5.3d", "%-+7.4d|", "%i",  "%x",
                                     "%#x",  "%X",   "%#08X", "%u"};
  for (const char* format : int_formats) {
    for (int value : ints) EXPECT_FORMATS_ALIKE(32, format, value);
  }
  EXPECT_FORMATS_ALIKE(32, "%ld %lu", -1234567890L, 4000000000UL);
  // The two numbers need 20 + 1 + 16 = 37 characters, so the 32 bytes also cut the second after
  // ten of its digits.
  EXPECT_FORMATS_ALIKE(32, "%lld|%llx", std::numeric_limits<long long>::min(), ~0ULL);
  // The arguments arrive as ints and must be narrowed to the length named: 70000 - 65536 = 4464
  // for h, 300 - 256 = 44 for hh.
  EXPECT_FORMATS_ALIKE(32, "%hd %hu %hhd %hhu", 70000, 70000, 300, 300);
  EXPECT_FORMATS_ALIKE(32, "%jd %zu %td", INTMAX_C(-9), std::size_t{9}, std::ptrdiff_t{-9});
  // A negative width taken from the arguments means left alignment, so the last 42 is followed by
  // three spaces.
  EXPECT_FORMATS_ALIKE(32, "%*d|%-*d|%*d", 5, 42, 5, 42, -5, 42);
  // A negative precision counts as none given, hence "2.675000". With two decimals 2.675 gives
  // "2.67", as its binary value lies just below the half.
  EXPECT_FORMATS_ALIKE(32, "%.*f|%.*f", 2, 2.675, -1, 2.675);
}

TEST(DosFormat, CharactersAndStringsAsTheCLibrary) {
  EXPECT_FORMATS_ALIKE(32, "%c%c%3c|%-3c|", 'a', 0xE9, 'b', 'c');
  EXPECT_FORMATS_ALIKE(32, "%s|%.3s|%10s|%-10s|%.0s|", "IIDBT", "IIDBT", "IIDBT", "IIDBT", "x");
  // Percent signs inside a string argument must come out as they are; only the format is searched
  // for directives.
  EXPECT_FORMATS_ALIKE(32, "100%% %s", "50% off %d");
  EXPECT_FORMATS_ALIKE(32, "%2d sentences", 3);
}

TEST(DosFormat, CutsAtTheBufferLikeTheCLibrary) {
  // "20 sentences" has 12 characters: 13 bytes hold it with its NUL, 12 lose the last letter, 1
  // takes the NUL alone and 0 must write nothing. The returned length stays 12 throughout.
  for (std::size_t size : {0, 1, 2, 5, 12, 13, 40}) {
    EXPECT_FORMATS_ALIKE(size, "%2d sentences", 20);
    EXPECT_FORMATS_ALIKE(size, "Depth: %3.1f feet", 1e300);
  }
}

// The expected text is the returned length, a colon, then the whole buffer with # where nothing
// was written: "9:", nine characters, the NUL and six marks, 18 bytes. The explicit length keeps
// the string from ending at the NUL.
TEST(DosFormat, CopiesAConversionItDoesNotKnow) {
  // Not for the C library's comparison: it knows %e. The unknown directive
  // takes no argument, so the 7 is the %d's.
  EXPECT_EQ(format_by(formatter::dos, 16, "a%5.2eb|%d", 7), std::string("9:a%5.2eb|7\0######", 18));
}

TEST(DosFormat, RandomValuesAsTheCLibrary) {
  std::mt19937_64 random(18);
  for (int i = 0; i < 20000; ++i) {
    // Half of them any bit pattern, half of them ordinary instrument values.
    const std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (i % 2 == 0) value = static_cast<double>(random() % 200000) / 100.0 - 1000.0;
    // Up to 24 decimals: even -DBL_MAX needs only 1 + 309 + 1 + 24 = 335 characters, so the 400
    // bytes cut nothing.
    const int precision = static_cast<int>(random() % 25);
    EXPECT_FORMATS_ALIKE(400, "%.*f", precision, value);
  }
}

// ---- strtod ----

struct parsed {
  // Kept as bits, since == on doubles would hold -0.0 equal to 0.0 and a NaN unequal to itself.
  std::uint64_t bits;
  std::ptrdiff_t stop;
  bool operator==(const parsed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const parsed& p) {
  return out << std::hex << p.bits << std::dec << " after " << p.stop << " characters";
}

parsed parse_ours(const std::string& text) {
  const char* end = nullptr;
  const double value = dos::parse_decimal(text.c_str(), &end);
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return {bits, end - text.c_str()};
}

parsed parse_theirs(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return {bits, end - text.c_str()};
}

std::string zeros(int n) { return std::string(static_cast<std::size_t>(n), '0'); }

// A number ends where it last made sense: "1e+" stops after 1 character and "045.,L" after 4,
// while "-" and " " stop at 0. 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes
// to the even one, ending in 992; a lone 1 far behind the point takes it to 994. At the top,
// 1.7976931348623158e308 still rounds down to DBL_MAX, and the same with a final 9 gives infinity.
// Zeros and exponent must be weighed together: "0.", 800 zeros and "1e800" make 0.1.
TEST(DosParse, DecimalTextAsTheCLibrary) {
  const std::string texts[] = {
      // The fields of the instrument, and what stops a number.
      "0041.3,f", "0012.6,M", "045.,L", "05.20", "-0", "+0.0", "0", ".5", "5.", "1e", "1e+", "1e-5",
      "1E5,", "1.5e+x", " \t\n12", "123abc", "1,5", "00000000000000000000001.5", "-.5e-1",
      // No number at all.
      "", ".", "-", "+.e1", "e5", ",12", " ",
      // Ties and near-ties of 53 bits.
      "9007199254740993", "9007199254740995", "9007199254740993.0000000000000000000001",
      "1.00000000000000011102230246251565404236316680908203125",
      std::string("1.00000000000000011102230246251565404236316680908203125")
          .append(zeros(300))
          .append("1"),
      std::string("1.00000000000000011102230246251565404236316680908203124").append(300, '9'),
      // Beyond the 800 digits kept, after zeros that must stay.
      std::string("1.").append(zeros(900)).append("1"),
      std::string("1.").append(zeros(798)).append("5").append(zeros(100)).append("1"), "0.1",
      "0.30000000000000004", "2.675", "123456789012345678901234567890.5",
      // The ends of the range.
      "2.2250738585072011e-308", "2.2250738585072014e-308", "4.9406564584124654e-324",
      "2.4703282292062327e-324", "2.4703282292062328e-324", "1e-323", "-1e-400", "1e-10000",
      "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308", "1e309",
      "-1e100000000000", std::string("1").append(zeros(400)).append("e-400"),
      std::string("0.").append(zeros(800)).append("1e800"), std::string("1").append(zeros(308)),
      std::string("1").append(zeros(309)), std::string("0.").append(zeros(330)).append("5"),
      // Long strings of digits.
      std::string(1000, '9'), std::string("0.").append(1000, '3'),
      std::string(900, '1').append("e-1200")};
  for (const std::string& text : texts) {
    EXPECT_EQ(parse_ours(text), parse_theirs(text)) << '"' << text << '"';
  }
}

// strtod reads more of these texts, so the expected results are written out instead of compared.
TEST(DosParse, ReadsNoWordsForInfinityOrNotANumber) {
  for (const char* text : {"inf", "-infinity", "nan", "NAN(1)", "0x1p3"}) {
    const char* end = nullptr;
    const double value = dos::parse_decimal(text, &end);
    const std::size_t read = static_cast<std::size_t>(end - text);
    // The hexadecimal form stops after its "0".
    EXPECT_EQ(value, 0.0) << text;
    EXPECT_EQ(read, std::strncmp(text, "0x", 2) == 0 ? 1u : 0u) << text;
  }
}

TEST(DosParse, RandomTextAsTheCLibrary) {
  std::mt19937_64 random(1853);
  // No letter but e can occur, so no text spells the hexadecimal, infinity or NaN forms that
  // strtod alone reads. Zero stands four times, to make runs of zeros more frequent.
  const char alphabet[] = "0123456789000.eE+- ";
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    if (i % 2 == 0) {
      // A plain number: digits, maybe a point, maybe an exponent.
      text = std::to_string(random() % 100000000000ULL);
      if (random() % 2 != 0) text.insert(random() % (text.size() + 1), 1, '.');
      // The cast comes before the subtraction, which would wrap below zero in unsigned arithmetic.
      // Exponents run from -350 to 349, past both ends of the range.
      if (random() % 2 != 0)
        text.append("e").append(std::to_string(static_cast<int>(random() % 700) - 350));
    } else {
      const std::size_t length = random() % 40;
      for (std::size_t j = 0; j < length; ++j) text += alphabet[random() % (sizeof alphabet - 1)];
    }
    EXPECT_EQ(parse_ours(text), parse_theirs(text)) << '"' << text << '"';
  }
}

TEST(DosParse, FormattedBackGivesTheSameDouble) {
  // A double's exact expansion (all 1074 decimals) reads back as that
  // double.
  std::mt19937_64 random(31);
  for (int i = 0; i < 2000; ++i) {
    const std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    // Infinity and NaN have no decimal expansion to read back.
    if (!std::isfinite(value)) continue;
    dos::fixed_text text;
    // Every finite double is a whole multiple of 2^-1074, so 1074 decimals leave nothing to round.
    dos::format_fixed(value, 1074, false, text);
    const double back = dos::parse_decimal(text.text, nullptr);
    std::uint64_t back_bits;
    std::memcpy(&back_bits, &back, sizeof back);
    EXPECT_EQ(back_bits, bits) << text.text;
  }
}

// ---- 64-bit division ----

TEST(DosDivide, AsTheProcessor) {
  const std::uint64_t top = std::uint64_t{1} << 63;
  // A divisor above 2^63 has its top bit set, so a signed comparison would misjudge it: (top + 5)
  // / (top + 1) is 1, remainder 4, and top / (top + 1) is 0, remainder top.
  const std::uint64_t unsigned_cases[][2] = {{0, 1},
                                             {86400, 86400},
                                             {1766534400, 86400},
                                             {~0ULL, 1},
                                             {~0ULL, ~0ULL},
                                             {~0ULL - 1, ~0ULL},
                                             {top, top + 1},
                                             {top + 5, top + 1},
                                             {~0ULL, top + 1},
                                             {~0ULL, 3},
                                             {1ULL << 32, 7},
                                             {0xFFFFFFFFULL, 0xFFFFFFFFULL},
                                             {12345678901234567ULL, 1ULL << 40}};
  for (const auto& c : unsigned_cases) {
    std::uint64_t r = 0;
    EXPECT_EQ(dos::divide_u64(c[0], c[1], &r), c[0] / c[1]) << c[0] << " / " << c[1];
    EXPECT_EQ(r, c[0] % c[1]) << c[0] << " % " << c[1];
  }
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  // Quotients truncate toward zero and the remainder takes the dividend's sign: -7 / 2 is -3,
  // remainder -1, and 7 / -2 is -3, remainder 1. Do not add min over -1: its quotient 2^63 does
  // not fit, and the expected division itself would be undefined.
  const std::int64_t signed_cases[][2] = {{-7, 2},       {7, -2},         {-7, -2},
                                          {min, 1},      {min, 2},        {min, -2},
                                          {min + 1, -1}, {-86399, 86400}, {1766534400, 7}};
  for (const auto& c : signed_cases) {
    std::int64_t r = 0;
    EXPECT_EQ(dos::divide_s64(c[0], c[1], &r), c[0] / c[1]) << c[0] << " / " << c[1];
    EXPECT_EQ(r, c[0] % c[1]) << c[0] << " % " << c[1];
  }
  std::mt19937_64 random(64);
  for (int i = 0; i < 100000; ++i) {
    // Shifting by 0 to 63 spreads the numbers over all lengths; unshifted, nearly all quotients
    // would be tiny.
    const std::uint64_t n = random() >> (random() % 64);
    // Setting the low bit keeps the divisor from being zero but also makes it odd; even divisors
    // come from the table above.
    const std::uint64_t d = (random() >> (random() % 64)) | 1;
    std::uint64_t r = 0;
    // ASSERT ends the test at the first wrong pair, so a broken routine does not report up to
    // 100000 times.
    ASSERT_EQ(dos::divide_u64(n, d, &r), n / d) << n << " / " << d;
    ASSERT_EQ(r, n % d) << n << " % " << d;
  }
}

// C++ leaves division by zero undefined and an x86 processor faults on it, so there is no result
// to compare with.
TEST(DosDivide, ByZeroGivesAllOnesAndTheDividend) {
  std::uint64_t r = 0;
  EXPECT_EQ(dos::divide_u64(1234, 0, &r), ~std::uint64_t{0});
  EXPECT_EQ(r, 1234u);
}

}  // namespace
