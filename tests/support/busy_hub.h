// A hub busier than the line, for the tests of the live feeds' fair
// overload policy: 15 addresses ("PNMAA" to "PNMAO") whose sentences run from
// 14 to 82 bytes, sent in turn. Each sentence carries its address's own count
// in a field of digits as wide as its length allows, and a valid checksum, so
// that a row or a logged body tells whether it is a whole sentence.
//
//   $PNMAA,07*HH CR LF            the shortest: 14 bytes, count 7
//   $PNMAO,000...0042*HH CR LF    the longest: 82 bytes, count 42
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace support::busy_hub {

constexpr int addresses = 15;
// The monitor keeps 74 characters of a body.
constexpr std::size_t shown_body = 74;

// "PNMAA" for address 0.
std::string address(int i);
// Bytes of address i's sentences, "$" and CR LF included.
std::size_t length(int i);
// A sentence of the given address and length (at least 14), with count k.
std::string sentence_of(std::string_view address5, std::size_t length, std::uint64_t k);
// The n-th sentence the hub sends (from 0): address n % 15, its (n / 15)-th.
std::string sentence(std::uint64_t n);
// The address a body (a sentence without "$" and line end, cut to 74
// characters as a row shows it) is a whole sentence of, or -1.
int whole_body_of(std::string_view body);

}  // namespace support::busy_hub
