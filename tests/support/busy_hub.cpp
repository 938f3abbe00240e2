/*
 * Builds numbered sentences with checksums and tells whether a displayed body is one of them,
 * whole. A running number is split into an address and that address's count, and the count is
 * padded with zeros to fill the sentence. Recognition goes the other way: it reads the count back,
 * builds the sentence again and compares. No state is kept, so a number always gives the same
 * sentence.
 */
#include "tests/support/busy_hub.h"

#include <cstdio>

namespace support::busy_hub {

namespace {

constexpr std::size_t shortest = 14;
constexpr std::size_t longest = 82;
// "$", the address, ",", then "*HH" and CR LF around the count's digits.
constexpr std::size_t framing = 1 + 5 + 1 + 3 + 2;

std::string checksummed(const std::string& body) {
  unsigned sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X", sum);
  return body + tail;
}

}  // namespace

std::string address(int i) { return std::string("PNMA") + static_cast<char>('A' + i); }

std::size_t length(int i) {
  // The division rounds down: address 1 gets 14 + 68 / 14 = 18 bytes, and address 14 gets 14 + 952
  // / 14 = 82.
  return shortest + static_cast<std::size_t>(i) * (longest - shortest) / (addresses - 1);
}

std::string sentence_of(std::string_view address5, std::size_t length, std::uint64_t k) {
  std::string digits(length - framing, '0');
  // Fills from the right and stops at the field's width, so in a 14-byte sentence count 107 is
  // sent as 07.
  for (std::size_t at = digits.size(); at > 0 && k > 0; k /= 10) digits[--at] += k % 10;
  std::string out(1, '$');
  out += checksummed(std::string(address5) + "," + digits);
  out += "\r\n";
  return out;
}

std::string sentence(std::uint64_t n) {
  const int i = static_cast<int>(n % addresses);
  return sentence_of(address(i), length(i), n / addresses);
}

int whole_body_of(std::string_view body) {
  for (int i = 0; i < addresses; ++i) {
    if (!body.starts_with(address(i))) continue;
    const std::size_t digits = length(i) - framing;
    std::string_view rest = body.substr(std::min<std::size_t>(6, body.size()));
    if (body.size() < 6 || body[5] != ',') return -1;
    for (std::size_t at = 0; at < digits && at < rest.size(); ++at)
      if (rest[at] < '0' || rest[at] > '9') return -1;
    // The whole of it when it fits the row, else the row's width of it.
    const std::size_t full = length(i) - 3;
    // Only address 14 is cut (82 - 3 = 79 characters); its checksum is out of sight, so digits and
    // width decide.
    if (full > shown_body) return body.size() == shown_body ? i : -1;
    if (body.size() != full) return -1;
    std::uint64_t k = 0;
    for (std::size_t at = 0; at < digits; ++at) k = k * 10 + static_cast<unsigned>(rest[at] - '0');
    const std::string expected = sentence_of(address(i), length(i), k);
    return expected.substr(1, full) == body ? i : -1;
  }
  return -1;
}

}  // namespace support::busy_hub
