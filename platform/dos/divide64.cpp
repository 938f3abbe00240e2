#include "platform/dos/divide64.h"

namespace dos {

std::uint64_t divide_u64(std::uint64_t n, std::uint64_t d, std::uint64_t* remainder) {
  std::uint64_t q = 0;
  std::uint64_t r = 0;
  if (d == 0) {
    q = ~std::uint64_t{0};
    r = n;
  } else if ((n >> 32) == 0 && (d >> 32) == 0) {
    // Both fit 32 bits: one division the 386 does itself.
    const auto n32 = static_cast<std::uint32_t>(n);
    const auto d32 = static_cast<std::uint32_t>(d);
    q = n32 / d32;
    r = n32 % d32;
  } else {
    // Shift and subtract, one quotient bit at a time. The remainder stays
    // below d, but shifted it can need a 65th bit: then it exceeds d for
    // sure, and the subtraction wraps back to the right value.
    for (int bit = 63; bit >= 0; --bit) {
      const bool carry = (r >> 63) != 0;
      r = (r << 1) | ((n >> bit) & 1);
      if (carry || r >= d) {
        r -= d;
        q |= std::uint64_t{1} << bit;
      }
    }
  }
  if (remainder != nullptr) *remainder = r;
  return q;
}

std::int64_t divide_s64(std::int64_t n, std::int64_t d, std::int64_t* remainder) {
  const bool n_negative = n < 0;
  const bool d_negative = d < 0;
  // Magnitudes as unsigned, so that the most negative value has one too.
  const std::uint64_t un = n_negative ? ~static_cast<std::uint64_t>(n) + 1 : n;
  const std::uint64_t ud = d_negative ? ~static_cast<std::uint64_t>(d) + 1 : d;
  std::uint64_t ur = 0;
  std::uint64_t uq = divide_u64(un, ud, &ur);
  if (n_negative != d_negative) uq = ~uq + 1;
  if (n_negative) ur = ~ur + 1;
  if (remainder != nullptr) *remainder = static_cast<std::int64_t>(ur);
  return static_cast<std::int64_t>(uq);
}

}  // namespace dos
