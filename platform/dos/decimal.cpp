// Exact conversions between doubles and decimal text.
//
// A double is m * 2^e with an integer m of at most 53 bits, so its exact
// decimal value is finite: the integer part has at most 309 digits and the
// fraction at most 1074. Both directions work on that exact value with
// integers of up to a few thousand bits, and round once, at the end, to
// nearest with halves to even. Nothing here uses the FPU.

#include "platform/dos/decimal.h"

#include <cstring>

namespace dos {

namespace {

constexpr std::uint32_t ten_to_9 = 1000000000;

int bits_in(std::uint32_t word) {
  int n = 0;
  while (word != 0) {
    ++n;
    word >>= 1;
  }
  return n;
}

// An unsigned integer of up to Limbs 32-bit limbs, least significant first;
// the callers size it for the largest value they make.
template <int Limbs>
class big {
 public:
  explicit big(std::uint64_t value = 0) {
    while (value != 0) {
      limb_[size_++] = static_cast<std::uint32_t>(value);
      value >>= 32;
    }
  }

  bool is_zero() const { return size_ == 0; }
  int bit_length() const { return size_ == 0 ? 0 : (size_ - 1) * 32 + bits_in(limb_[size_ - 1]); }
  bool bit(int i) const { return i / 32 < size_ && ((limb_[i / 32] >> (i % 32)) & 1) != 0; }
  // Whether any bit below bit i is set.
  bool any_below(int i) const {
    for (int w = 0; w < size_ && w * 32 < i; ++w) {
      const int bits = i - w * 32;
      const std::uint32_t mask = bits >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << bits) - 1;
      if ((limb_[w] & mask) != 0) return true;
    }
    return false;
  }
  // The 64 bits from bit `low` up.
  std::uint64_t bits_from(int low) const {
    std::uint64_t value = 0;
    for (int i = 63; i >= 0; --i) value = (value << 1) | (bit(low + i) ? 1 : 0);
    return value;
  }

  // this = this * factor + addend.
  void multiply_add(std::uint32_t factor, std::uint32_t addend) {
    std::uint64_t carry = addend;
    for (int i = 0; i < size_; ++i) {
      const std::uint64_t t = std::uint64_t{limb_[i]} * factor + carry;
      limb_[i] = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    if (carry != 0) limb_[size_++] = static_cast<std::uint32_t>(carry);
  }
  // this = this / divisor; returns the remainder.
  std::uint32_t divide(std::uint32_t divisor) {
    std::uint64_t rest = 0;
    for (int i = size_ - 1; i >= 0; --i) {
      const std::uint64_t t = (rest << 32) | limb_[i];
      limb_[i] = static_cast<std::uint32_t>(t / divisor);
      rest = t % divisor;
    }
    trim();
    return static_cast<std::uint32_t>(rest);
  }
  // Takes the bits from bit k up (a small number) off this and returns them.
  std::uint32_t take_from(int k) {
    std::uint32_t high = 0;
    for (int i = bit_length() - 1; i >= k; --i) high = (high << 1) | (bit(i) ? 1 : 0);
    if (k / 32 < size_) {
      limb_[k / 32] &= (std::uint32_t{1} << (k % 32)) - 1;
      size_ = k / 32 + 1;
      trim();
    }
    return high;
  }

  void shift_left(int bits) {
    if (size_ == 0 || bits == 0) return;
    const int words = bits / 32;
    const int rest = bits % 32;
    int top = size_ + words;
    limb_[top] = 0;
    for (int i = size_ - 1; i >= 0; --i) {
      const std::uint64_t t = std::uint64_t{limb_[i]} << rest;
      limb_[i + words + 1] |= static_cast<std::uint32_t>(t >> 32);
      limb_[i + words] = static_cast<std::uint32_t>(t);
    }
    for (int i = 0; i < words; ++i) limb_[i] = 0;
    size_ = top + 1;
    trim();
  }
  void shift_right_one() {
    for (int i = 0; i < size_; ++i) {
      limb_[i] >>= 1;
      if (i + 1 < size_) limb_[i] |= limb_[i + 1] << 31;
    }
    trim();
  }

  bool at_least(const big& other) const {
    if (size_ != other.size_) return size_ > other.size_;
    for (int i = size_ - 1; i >= 0; --i) {
      if (limb_[i] != other.limb_[i]) return limb_[i] > other.limb_[i];
    }
    return true;
  }
  // this = this - other, for other <= this.
  void subtract(const big& other) {
    std::uint32_t borrow = 0;
    for (int i = 0; i < size_; ++i) {
      const std::uint64_t sub = std::uint64_t{i < other.size_ ? other.limb_[i] : 0} + borrow;
      borrow = limb_[i] < sub ? 1 : 0;
      limb_[i] = static_cast<std::uint32_t>(limb_[i] - sub);
    }
    trim();
  }

 private:
  void trim() {
    while (size_ > 0 && limb_[size_ - 1] == 0) --size_;
  }

  // One limb more than the largest value, for a carry out of the top.
  std::uint32_t limb_[Limbs + 1];
  int size_ = 0;
};

// ---- Double to fixed-point text ----

// The integer part is below 2^1024, the fraction's numerator below 2^1078
// (1074 bits, times ten before each digit is taken off).
using format_big = big<35>;

constexpr std::uint64_t mantissa_bits = 52;
constexpr std::uint64_t mantissa_mask = (std::uint64_t{1} << mantissa_bits) - 1;
constexpr int exponent_field = 0x7FF;
constexpr int exponent_bias = 1075;  // of the integer mantissa m: value = m * 2^(e - 1075)

void put_word(fixed_text& out, const char* word) {
  for (; *word != '\0'; ++word) out.text[out.length++] = *word;
}

// Adds one unit in the last digit of text[first..length), carrying through
// nines; a carry out of the first digit puts a "1" before it.
void round_up(fixed_text& out, int first) {
  for (int i = out.length - 1; i >= first; --i) {
    if (out.text[i] == '.') continue;
    if (out.text[i] != '9') {
      ++out.text[i];
      return;
    }
    out.text[i] = '0';
  }
  std::memmove(out.text + first + 1, out.text + first,
               static_cast<std::size_t>(out.length - first));
  out.text[first] = '1';
  ++out.length;
}

}  // namespace

void format_fixed(double value, int precision, bool point, fixed_text& out) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int exponent = static_cast<int>((bits >> mantissa_bits) & exponent_field);
  const std::uint64_t fraction = bits & mantissa_mask;
  if (precision < 0) precision = 0;

  out.length = 0;
  out.trailing_zeros = 0;
  out.finite = exponent != exponent_field;
  if (negative) out.text[out.length++] = '-';
  if (!out.finite) {
    put_word(out, fraction == 0 ? "inf" : "nan");
    out.text[out.length] = '\0';
    return;
  }

  // value = m * 2^e2 exactly.
  const std::uint64_t m = exponent == 0 ? fraction : fraction | (std::uint64_t{1} << mantissa_bits);
  const int e2 = (exponent == 0 ? 1 : exponent) - exponent_bias;
  // Integer part, and the fraction as numerator over 2^k.
  format_big integer;
  format_big numerator;
  int k = 0;
  if (e2 >= 0) {
    integer = format_big(m);
    integer.shift_left(e2);
  } else {
    k = -e2;
    if (k < 64) {
      integer = format_big(m >> k);
      numerator = format_big(m & ((std::uint64_t{1} << k) - 1));
    } else {
      numerator = format_big(m);
    }
  }

  // Integer digits, nine at a time from the right, then reversed.
  const int first = out.length;
  if (integer.is_zero()) out.text[out.length++] = '0';
  while (!integer.is_zero()) {
    std::uint32_t chunk = integer.divide(ten_to_9);
    for (int i = 0; i < 9 && (chunk != 0 || !integer.is_zero()); ++i) {
      out.text[out.length++] = static_cast<char>('0' + chunk % 10);
      chunk /= 10;
    }
  }
  for (int i = first, j = out.length - 1; i < j; ++i, --j) {
    const char c = out.text[i];
    out.text[i] = out.text[j];
    out.text[j] = c;
  }

  if (precision > 0 || point) out.text[out.length++] = '.';
  const int stored = precision < fixed_text::max_decimals ? precision : fixed_text::max_decimals;
  for (int i = 0; i < stored; ++i) {
    numerator.multiply_add(10, 0);
    out.text[out.length++] = static_cast<char>('0' + numerator.take_from(k));
  }
  out.trailing_zeros = precision - stored;

  // What is left is below one unit of the last digit: more than half rounds
  // up, exactly half rounds to the even digit.
  if (k > 0 && numerator.bit(k - 1)) {
    const bool above_half = numerator.any_below(k - 1);
    char last = out.text[out.length - 1];
    if (last == '.') last = out.text[out.length - 2];
    if (above_half || (last - '0') % 2 != 0) round_up(out, first);
  }
  out.text[out.length] = '\0';
}

// ---- Decimal text to double ----

namespace {

// Significant digits kept: a number halfway between two doubles has at most
// 767, so the digits beyond 800 only tell whether they are all zero.
constexpr int max_digits = 800;
// Decimal exponents beyond these are an infinity or a zero whatever the
// digits: 10^309 is above the largest double, and 10^-325 below half the
// smallest.
constexpr int overflow_point = 310;
constexpr int underflow_point = -325;
constexpr int exponent_cap = 100000;

// Digits times ten to a power, or divided by one: up to 801 digits and a
// divisor of 10^1126 with 63 bits more for the quotient.
using parse_big = big<124>;

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// value * 2^b rounded to a double, for value = q + (sticky ? a part of one
// below 1 : 0) with the top bit of q set.
double round_to_double(std::uint64_t q, int b, bool sticky, bool negative) {
  constexpr int min_exponent = -1022;  // of a normal double's leading bit
  constexpr int max_exponent = 1023;
  const int leading = b + 63;  // the exponent of q's top bit
  int shift = 11;              // bits of q below the 53 kept
  if (leading < min_exponent) shift += min_exponent - leading;

  std::uint64_t mantissa = 0;
  if (shift < 64) {
    mantissa = q >> shift;
    const std::uint64_t rest = q & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    if (rest > half || (rest == half && (sticky || (mantissa & 1) != 0))) ++mantissa;
  } else if (shift == 64) {
    // Below the smallest subnormal: half of it or more.
    const std::uint64_t half = std::uint64_t{1} << 63;
    if (q > half || (q == half && sticky)) mantissa = 1;
  }

  std::uint64_t bits = 0;
  if (leading < min_exponent) {
    // Subnormal; a carry into bit 52 makes it the smallest normal, which
    // is the same bit pattern.
    bits = mantissa;
  } else {
    int exponent = leading;
    if (mantissa >> (mantissa_bits + 1) != 0) {
      mantissa >>= 1;
      ++exponent;
    }
    if (exponent > max_exponent) {
      bits = std::uint64_t{exponent_field} << mantissa_bits;
    } else {
      bits = (static_cast<std::uint64_t>(exponent + 1023) << mantissa_bits) |
             (mantissa & mantissa_mask);
    }
  }
  if (negative) bits |= std::uint64_t{1} << 63;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

double signed_zero(bool negative) { return round_to_double(1, -2000, false, negative); }

}  // namespace

double parse_decimal(const char* text, const char** end) {
  const char* p = text;
  while (is_space(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';

  // value = 0.d1 d2 ... dn * 10^point, without leading zeros.
  char digits[max_digits + 1];
  int n = 0;
  bool more = false;  // a non-zero digit beyond the kept ones
  std::int32_t point = 0;
  bool any = false;
  for (; is_digit(*p); ++p) {
    any = true;
    if (n == 0 && *p == '0') continue;
    if (n < max_digits) {
      digits[n++] = *p;
    } else if (*p != '0') {
      more = true;
    }
    ++point;
  }
  if (*p == '.') {
    const char* fraction = p + 1;
    if (is_digit(*fraction) || any) {
      p = fraction;
      for (; is_digit(*p); ++p) {
        any = true;
        if (n == 0 && *p == '0') {
          --point;
          continue;
        }
        if (n < max_digits) {
          digits[n++] = *p;
        } else if (*p != '0') {
          more = true;
        }
      }
    }
  }
  if (!any) {
    if (end != nullptr) *end = text;
    return 0.0;
  }
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    bool exponent_negative = false;
    if (*q == '+' || *q == '-') exponent_negative = *q++ == '-';
    if (is_digit(*q)) {
      std::int32_t exponent = 0;
      for (; is_digit(*q); ++q) {
        if (exponent < exponent_cap) exponent = exponent * 10 + (*q - '0');
      }
      point += exponent_negative ? -exponent : exponent;
      p = q;
    }
  }
  if (end != nullptr) *end = p;

  if (more) {
    // Digits beyond the kept ones that are not all zero: a 1 after the last
    // kept digit stands for them, on the same side of every halfway point.
    digits[n++] = '1';
  } else {
    while (n > 0 && digits[n - 1] == '0') --n;
    if (n == 0) return signed_zero(negative);
  }
  if (point > overflow_point) return round_to_double(1, 2000, false, negative);
  if (point < underflow_point) return signed_zero(negative);

  parse_big value;
  for (int i = 0; i < n; ++i) value.multiply_add(10, static_cast<std::uint32_t>(digits[i] - '0'));
  const int power = point - n;  // value * 10^power is the number

  std::uint64_t q = 0;
  int b = 0;
  bool sticky = false;
  if (power >= 0) {
    for (int i = 0; i < power; ++i) value.multiply_add(10, 0);
    const int length = value.bit_length();
    if (length <= 64) {
      q = value.bits_from(0) << (64 - length);
      b = length - 64;
    } else {
      q = value.bits_from(length - 64);
      b = length - 64;
      sticky = value.any_below(length - 64);
    }
  } else {
    parse_big divisor(1);
    for (int i = 0; i < -power; ++i) divisor.multiply_add(10, 0);
    // Scale so that the quotient has 63 or 64 bits: value * 2^shift / divisor.
    const int shift = divisor.bit_length() - value.bit_length() + 63;
    if (shift >= 0) {
      value.shift_left(shift);
    } else {
      divisor.shift_left(-shift);
    }
    b = -shift;
    divisor.shift_left(63);
    for (int i = 63; i >= 0; --i) {
      if (value.at_least(divisor)) {
        value.subtract(divisor);
        q |= std::uint64_t{1} << i;
      }
      divisor.shift_right_one();
    }
    sticky = !value.is_zero();
    if ((q >> 63) == 0) {
      q <<= 1;
      --b;
    }
  }
  return round_to_double(q, b, sticky, negative);
}

}  // namespace dos
