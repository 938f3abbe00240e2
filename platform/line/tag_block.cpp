/*
 * Writes and reads the TAG block that carries a sentence's receive time, and recognises the line
 * that opens a timed capture. Writing and reading share one checksum, an exclusive or over the
 * text between the opening backslash and the star. read() checks the form, then the checksum, and
 * only then looks for the time, which unix_time turns from seconds or milliseconds into a clock
 * value. Nothing here keeps state between calls.
 */
#include "platform/line/tag_block.h"

#include <charconv>
#include <cstdint>

namespace line::tag_block {

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

std::uint8_t sum_of(std::string_view text) {
  std::uint8_t sum = 0;
  for (char c : text) sum ^= static_cast<std::uint8_t>(c);
  return sum;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Beyond this a c: value is milliseconds: as seconds it would be past the
// year 5000.
constexpr std::uint64_t largest_seconds = 99'999'999'999;
// The latest time the system's clock holds, about, in milliseconds (the
// year 2255): a later one is not a time.
constexpr std::uint64_t latest_ms = 9'000'000'000'000;

}  // namespace

std::optional<platform::wall_time> unix_time(std::uint64_t value) {
  // The product cannot overflow, since only values up to 99'999'999'999 are multiplied. 1700000000
  // becomes 1700000000000 ms; 10000000000 becomes 10000000000000, past latest_ms, and gives none.
  const std::uint64_t ms = value > largest_seconds ? value : value * 1000;
  if (ms > latest_ms) return std::nullopt;
  return platform::wall_time(std::chrono::milliseconds(static_cast<std::int64_t>(ms)));
}

std::size_t write_time(platform::wall_time when, char* out) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch());
  const std::uint64_t value = ms.count() > 0 ? static_cast<std::uint64_t>(ms.count()) : 0;
  char* at = out;
  *at++ = '\\';
  *at++ = 'c';
  *at++ = ':';
  at = std::to_chars(at, out + longest_time_block, value).ptr;
  // Summed before the star is written, and from out + 1, so neither the opening backslash nor the
  // star counts.
  const std::uint8_t sum =
      sum_of(std::string_view(out + 1, static_cast<std::size_t>(at - out - 1)));
  *at++ = '*';
  *at++ = hex_digits[sum >> 4];
  *at++ = hex_digits[sum & 0xF];
  *at++ = '\\';
  return static_cast<std::size_t>(at - out);
}

reading read(std::string_view inside) {
  const std::size_t star = inside.rfind('*');
  // The last star must have exactly two characters after it, which also keeps both reads below in
  // range.
  if (star == std::string_view::npos || star + 3 != inside.size()) return {};
  const int high = hex_value(inside[star + 1]);
  const int low = hex_value(inside[star + 2]);
  if (high < 0 || low < 0) return {};
  const std::string_view fields = inside.substr(0, star);
  if (sum_of(fields) != high * 16 + low) return {verdict::bad_checksum};
  // The parameters, "key:value" between commas; c: is the time.
  for (std::size_t at = 0; at <= fields.size();) {
    std::size_t comma = fields.find(',', at);
    if (comma == std::string_view::npos) comma = fields.size();
    const std::string_view field = fields.substr(at, comma - at);
    if (field.starts_with("c:")) {
      const std::string_view digits = field.substr(2);
      std::uint64_t value = 0;
      auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      // A c: must be digits to its end: an empty one, trailing characters or a number past 64 bits
      // make the whole block malformed. The first c: decides.
      if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return {};
      const std::optional<platform::wall_time> when = unix_time(value);
      if (!when) return {};
      return {verdict::timed, *when};
    }
    at = comma + 1;
  }
  return {verdict::untimed};
}

std::optional<bool> marker_names_feed(std::string_view text) {
  if (!text.starts_with(marker)) return std::nullopt;
  const std::string_view kind = text.substr(marker.size());
  if (kind.starts_with(feed_kind)) return true;
  if (kind.starts_with(line_kind)) return false;
  return std::nullopt;
}

}  // namespace line::tag_block
