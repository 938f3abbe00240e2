/*
 * One pass over the format string copies plain characters and parses each directive in the fixed
 * order of flags, width, precision, length and conversion. The parsed form and the converted
 * argument then go through one routine that does the padding, for integers, fixed-point numbers,
 * characters and strings alike. Text collects in an object that goes on counting when the buffer
 * is full, which gives the return value. Arguments must be taken from the list in order and at
 * their exact width, or the ones after them are misread.
 */
#include "platform/dos/format.h"

#include <cstdint>

#include "platform/dos/decimal.h"

namespace dos {

namespace {

// Collects the text: stores what fits, counts all of it.
class output {
 public:
  output(char* to, std::size_t size) : to_(to), size_(size) {}

  void put(char c) {
    // The test for 0 comes first because size_ - 1 would wrap to a huge number. With size 4,
    // places 0 to 2 take text and place 3 is kept for the NUL.
    if (size_ != 0 && count_ < size_ - 1) to_[count_] = c;
    ++count_;
  }
  void put(const char* text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) put(text[i]);
  }
  void repeat(char c, long n) {
    for (; n > 0; --n) put(c);
  }
  int finish() {
    // Text that was cut gets its NUL in the last place: "hello" with size 4 leaves "hel" and
    // returns 5.
    if (size_ != 0) to_[count_ < size_ ? count_ : size_ - 1] = '\0';
    return static_cast<int>(count_);
  }

 private:
  char* to_;
  std::size_t size_;
  std::size_t count_ = 0;
};

// The form a directive asks of its field: flags, width and precision.
struct field_form {
  bool left = false;   // -
  bool plus = false;   // +
  bool space = false;  // ' '
  bool alt = false;    // #
  bool zero = false;   // 0
  long width = 0;
  // -1 differs from an explicit 0: it selects six decimals, the whole string, or at least one
  // digit.
  long precision = -1;  // none
};

// A converted field: prefix (sign or 0x), then zeros, then the body, padded
// to the width.
void put_field(output& out, const field_form& s, const char* prefix, std::size_t prefix_len,
               long zeros, const char* body, std::size_t body_len, long trailing_zeros,
               bool zero_pad) {
  // Zero padding goes between prefix and body, spaces outside both: -42 with "%06d" has length 3
  // and pad 3, giving "-00042". Left alignment wins over zero padding.
  const long length = static_cast<long>(prefix_len + body_len) + zeros + trailing_zeros;
  const long pad = s.width > length ? s.width - length : 0;
  if (!s.left && !zero_pad) out.repeat(' ', pad);
  out.put(prefix, prefix_len);
  if (!s.left && zero_pad) out.repeat('0', pad);
  out.repeat('0', zeros);
  out.put(body, body_len);
  out.repeat('0', trailing_zeros);
  if (s.left) out.repeat(' ', pad);
}

void put_integer(output& out, const field_form& s, std::uintmax_t magnitude, bool negative,
                 bool is_signed, unsigned base, bool upper) {
  // The longest case is a 64-bit value in base 10, with 20 digits.
  char digits[24];
  std::size_t n = 0;
  const char* numerals = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Digits come out lowest first, and a magnitude of 0 yields none, so n stays 0 for the test
  // below.
  for (std::uintmax_t v = magnitude; v != 0; v /= base) digits[n++] = numerals[v % base];
  // Most significant first.
  for (std::size_t i = 0, j = n; i + 1 < j; ++i, --j) {
    const char c = digits[i];
    digits[i] = digits[j - 1];
    digits[j - 1] = c;
  }
  // A zero has one digit, unless the precision is 0.
  if (n == 0 && s.precision != 0) digits[n++] = '0';

  char prefix[2];
  std::size_t prefix_len = 0;
  if (is_signed) {
    if (negative) {
      prefix[prefix_len++] = '-';
    } else if (s.plus) {
      prefix[prefix_len++] = '+';
    } else if (s.space) {
      prefix[prefix_len++] = ' ';
    }
  } else if (s.alt && base == 16 && magnitude != 0) {
    prefix[prefix_len++] = '0';
    prefix[prefix_len++] = upper ? 'X' : 'x';
  }
  // The precision is a minimum number of digits, and giving one turns the 0 flag off: 5 with
  // "%08.3d" is five spaces and "005".
  const long zeros = s.precision > static_cast<long>(n) ? s.precision - static_cast<long>(n) : 0;
  put_field(out, s, prefix, prefix_len, zeros, digits, n, 0, s.zero && s.precision < 0);
}

void put_fixed(output& out, const field_form& s, double value, bool upper) {
  fixed_text text;
  format_fixed(value, s.precision < 0 ? 6 : static_cast<int>(s.precision), s.alt, text);
  const char* body = text.text;
  std::size_t body_len = static_cast<std::size_t>(text.length);
  char prefix = 0;
  // The sign moves from the body to the prefix, so that padding zeros follow it.
  if (*body == '-') {
    prefix = '-';
    ++body;
    --body_len;
  } else if (s.plus) {
    prefix = '+';
  } else if (s.space) {
    prefix = ' ';
  }
  // Without its sign, a value that is not finite has exactly three letters.
  char word[3];
  if (!text.finite && upper) {
    for (std::size_t i = 0; i < body_len; ++i) word[i] = static_cast<char>(body[i] - 'a' + 'A');
    body = word;
  }
  // Infinities and NaNs are padded with spaces even under the 0 flag.
  put_field(out, s, &prefix, prefix != 0 ? 1 : 0, 0, body, body_len, text.trailing_zeros,
            s.zero && text.finite);
}

// The length modifiers that tell how wide an integer argument is; intmax_t,
// size_t and ptrdiff_t are read as the standard type they are on the target
// (so some of these overloads go unused on each).
enum length_modifier { as_char, as_short, as_int, as_long, as_long_long };
// Only the argument's type matters, as it picks the overload: where size_t is unsigned int, z is
// read as an int.
[[maybe_unused]] constexpr length_modifier length_of(int) { return as_int; }
[[maybe_unused]] constexpr length_modifier length_of(unsigned) { return as_int; }
[[maybe_unused]] constexpr length_modifier length_of(long) { return as_long; }
[[maybe_unused]] constexpr length_modifier length_of(unsigned long) { return as_long; }
[[maybe_unused]] constexpr length_modifier length_of(long long) { return as_long_long; }
[[maybe_unused]] constexpr length_modifier length_of(unsigned long long) { return as_long_long; }

long read_number(const char*& p) {
  long n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Digits past the limit are skipped but still consumed. The result is at most 999999999, which
    // fits an int; no digits at all give 0, as in "%.f".
    if (n < 100000000) n = n * 10 + (*p - '0');
  }
  return n;
}

}  // namespace

int format_text(char* to, std::size_t size, const char* format, std::va_list args) {
  output out(to, size);
  const char* p = format;
  while (*p != '\0') {
    if (*p != '%') {
      out.put(*p++);
      continue;
    }
    // Kept at the "%", so that an unknown directive can be copied whole.
    const char* directive = p++;
    field_form s;
    for (;; ++p) {
      if (*p == '-') {
        s.left = true;
      } else if (*p == '+') {
        s.plus = true;
      } else if (*p == ' ') {
        s.space = true;
      } else if (*p == '#') {
        s.alt = true;
      } else if (*p == '0') {
        // A leading 0 is always taken as a flag: "%08d" is the flag and then width 8.
        s.zero = true;
      } else {
        break;
      }
    }
    if (*p == '*') {
      ++p;
      const int w = va_arg(args, int);
      if (w < 0) {
        // A negative width argument means left alignment: -8 acts as "%-8".
        s.left = true;
        s.width = -static_cast<long>(w);
      } else {
        s.width = w;
      }
    } else {
      s.width = read_number(p);
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
        const int prec = va_arg(args, int);
        s.precision = prec < 0 ? -1 : prec;
      } else {
        s.precision = read_number(p);
      }
    }
    // Length: how wide the integer argument is.
    length_modifier length = as_int;
    if (*p == 'h') {
      ++p;
      length = as_short;
      if (*p == 'h') {
        ++p;
        length = as_char;
      }
    } else if (*p == 'l') {
      ++p;
      length = as_long;
      if (*p == 'l') {
        ++p;
        length = as_long_long;
      }
    } else if (*p == 'j') {
      ++p;
      length = length_of(std::intmax_t{});
    } else if (*p == 'z' || *p == 't') {
      ++p;
      // Only the width is settled here; the conversion letter decides whether the argument is
      // signed.
      length = length_of(std::size_t{});
    }

    const char conversion = *p;
    // The final NUL is not stepped over, or the loop would run past the string. A format ending in
    // "%5" is copied as it stands.
    if (conversion != '\0') ++p;
    switch (conversion) {
      case 'd':
      case 'i': {
        std::intmax_t v = 0;
        switch (length) {
          case as_char: {
            // The low byte, sign-extended, by a comparison: GCC 12.2 for
            // 32-bit ARM (armhf) miscompiles the arithmetic form here,
            // ((x & 0xFF) ^ 0x80) - 0x80, stepping its va_arg over two
            // arguments, so that every conversion after it takes the
            // wrong one. (A cast to signed char, the other cure, is what
            // clang-tidy takes for a misused char.)
            const int low = va_arg(args, int) & 0xFF;
            v = low < 0x80 ? low : low - 0x100;
            break;
          }
          case as_short:
            // Arguments shorter than int arrive promoted, so an int is fetched and then narrowed:
            // 40000 becomes -25536.
            v = static_cast<short>(va_arg(args, int));
            break;
          case as_int:
            v = va_arg(args, int);
            break;
          case as_long:
            v = va_arg(args, long);
            break;
          case as_long_long:
            v = va_arg(args, long long);
            break;
        }
        // Negating in unsigned arithmetic gives the most negative value a magnitude too.
        const std::uintmax_t magnitude =
            v < 0 ? ~static_cast<std::uintmax_t>(v) + 1 : static_cast<std::uintmax_t>(v);
        put_integer(out, s, magnitude, v < 0, true, 10, false);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        std::uintmax_t v = 0;
        switch (length) {
          case as_char:
            v = static_cast<unsigned char>(va_arg(args, unsigned));
            break;
          case as_short:
            v = static_cast<unsigned short>(va_arg(args, unsigned));
            break;
          case as_int:
            v = va_arg(args, unsigned);
            break;
          case as_long:
            v = va_arg(args, unsigned long);
            break;
          case as_long_long:
            v = va_arg(args, unsigned long long);
            break;
        }
        put_integer(out, s, v, false, false, conversion == 'u' ? 10 : 16, conversion == 'X');
        break;
      }
      case 'c': {
        const char c = static_cast<char>(va_arg(args, int));
        // The length is passed as 1, so a NUL character is also written and counted.
        put_field(out, s, nullptr, 0, 0, &c, 1, 0, false);
        break;
      }
      case 's': {
        const char* text = va_arg(args, const char*);
        // The substitute obeys the precision like any string: "%.3s" gives "(nu".
        if (text == nullptr) text = "(null)";
        std::size_t n = 0;
        while (text[n] != '\0' && (s.precision < 0 || static_cast<long>(n) < s.precision)) ++n;
        put_field(out, s, nullptr, 0, 0, text, n, 0, false);
        break;
      }
      case 'f':
      case 'F':
        put_fixed(out, s, va_arg(args, double), conversion == 'F');
        break;
      case '%':
        out.put('%');
        break;
      default:
        // Not a conversion of ours: the directive as it stands.
        out.put(directive, static_cast<std::size_t>(p - directive));
        break;
    }
  }
  return out.finish();
}

}  // namespace dos
