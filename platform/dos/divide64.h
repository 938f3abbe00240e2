// 64-bit division for the DOS program: a 386 divides at most 64 bits by 32,
// so the compiler calls helpers for the rest (calendar time is 64-bit).
// Plain C++, also built and tested on Linux.
#pragma once

#include <cstdint>

namespace dos {

// n divided by d, the remainder in *remainder when it is not null. A zero
// divisor gives a quotient of all ones and the dividend as the remainder
// (the helpers' callers never divide by zero).
std::uint64_t divide_u64(std::uint64_t n, std::uint64_t d, std::uint64_t* remainder);

// Truncating signed division, remainder with the dividend's sign, as C++
// divides.
std::int64_t divide_s64(std::int64_t n, std::int64_t d, std::int64_t* remainder);

}  // namespace dos
