/*
 * Builds an endless byte stream by drawing one random piece after another and handing it out in
 * slices of whatever size the caller asks for. take() fills a buffer from next_piece(), which
 * picks between lines of the captures, made-up sentences and faulty input. The pieces share one
 * random generator, the turn among captures and a sequence number, so the same captures, seed and
 * calls give the same bytes again.
 */
#include "tests/e2e/mixed_stream.h"

#include <cstdio>
#include <stdexcept>
#include <utility>

#include "tests/support/recordings.h"

namespace e2e {

mixed_stream::mixed_stream(std::vector<std::string> captures, std::uint32_t seed) : random_(seed) {
  for (std::string& bytes : captures) {
    if (bytes.empty()) throw std::invalid_argument("an empty capture");
    captures_.push_back({std::move(bytes), 0});
  }
  if (captures_.empty()) throw std::invalid_argument("no capture to mix");
}

// Pieces are longer or shorter than n, so the rest of the last one waits in pending_ for the next
// call: take(3) and take(5) give the same bytes as take(8). Calling next_piece() directly moves
// the shared state on without adding to pending_.
std::string mixed_stream::take(std::size_t n) {
  while (pending_.size() < n) pending_ += next_piece();
  std::string out = pending_.substr(0, n);
  pending_.erase(0, n);
  return out;
}

std::string mixed_stream::next_piece() {
  using namespace std::string_literals;
  // Mostly real sentences; each fault now and then.
  const int roll = std::uniform_int_distribution<int>(0, 99)(random_);
  if (roll < 60) return capture_lines(std::uniform_int_distribution<int>(1, 6)(random_));
  if (roll < 78) return own_sentence();
  if (roll < 86) return garbage();
  // The s suffix keeps the whole literal; as a plain C string it would end at the NUL.
  if (roll < 90) return "$GPNUL,12\0,not shown*00\r\n"s;
  if (roll < 94) return "$PLONG," + std::string(200, 'x') + "*00\r\n";
  if (roll < 97) return "$\r\n";
  return "$AB\r\n";
}

std::string mixed_stream::capture_lines(int count) {
  capture& from = captures_[turn_++ % captures_.size()];
  std::string out;
  for (int i = 0; i < count; i++) {
    std::size_t end = from.bytes.find('\n', from.at);
    end = (end == std::string::npos) ? from.bytes.size() : end + 1;
    // The line goes out with its own line end. A last line without LF runs to the end of the
    // capture, and reading then starts again at 0.
    out.append(from.bytes, from.at, end - from.at);
    from.at = (end >= from.bytes.size()) ? 0 : end;
  }
  return out;
}

std::string mixed_stream::own_sentence() {
  // "Q07XX,1234,A*hh": addresses Q00XX to Q29XX, with a valid checksum.
  const int address = std::uniform_int_distribution<int>(0, own_addresses - 1)(random_);
  char body[32];
  std::snprintf(body, sizeof body, "Q%02dXX,%u,A", address, static_cast<unsigned>(sequence_++));
  unsigned sum = 0;
  // XOR of the characters between "$" and "*": "Q07XX,0,A" gives 27, so the sentence is
  // "$Q07XX,0,A*27".
  for (const char* c = body; *c != '\0'; c++) sum ^= static_cast<unsigned char>(*c);
  char sentence[48];
  std::snprintf(sentence, sizeof sentence, "$%s*%02X\r\n", body, sum);
  return sentence;
}

std::string mixed_stream::garbage() {
  // Any byte at all, "$", CR, LF and NUL included.
  const int length = std::uniform_int_distribution<int>(1, 40)(random_);
  std::string out;
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < length; i++) out += static_cast<char>(byte(random_));
  return out;
}

std::vector<std::string> real_captures() {
  return {support::recording("paccup-start-2008-07-14.nmea"),
          support::recording("sarima-v-2006-01-14.nmea"),
          support::recording("neutron-dance-2016-08-12.nmea")};
}

}  // namespace e2e
