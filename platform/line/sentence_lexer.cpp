#include "platform/line/sentence_lexer.h"

#include <algorithm>
#include <cstring>

namespace line {

namespace {

// What a scan may stop at, a bit each.
constexpr std::uint8_t line_end = 1;  // CR or LF
constexpr std::uint8_t start = 2;     // "$" or "!"
constexpr std::uint8_t star = 4;      // "*", before the checksum

constexpr std::array<std::uint8_t, 256> classes = [] {
  std::array<std::uint8_t, 256> c{};
  c['\r'] = c['\n'] = line_end;
  c['$'] = c['!'] = start;
  c['*'] = star;
  return c;
}();

// A state's step took bytes and has nothing to tell: lex() goes on while
// the read has bytes left.
constexpr sentence_lexer::token more = sentence_lexer::token::end_of_read;

// Between sentences, from `from` to the next start (or, where replies may
// come, a "{" that begins a line): where it stopped; the line ends passed
// are counted, and whether the next byte begins a line is kept. Made for
// each case, so that a feed without replies pays nothing for them.
template <bool replies_may_come>
const std::uint8_t* ground_scan(const std::uint8_t* from, const std::uint8_t* end, bool& line_start,
                                std::size_t& line_ends) {
  const std::uint8_t* p = from;
  bool at_line_start = line_start;
  std::size_t ends = 0;
  for (; p != end; ++p) {
    const std::uint8_t b = *p;
    const std::uint8_t c = classes[b];
    if ((c & start) != 0 || (replies_may_come && at_line_start && b == '{')) break;
    if constexpr (replies_may_come) at_line_start = (c & line_end) != 0;
    ends += c & line_end;
  }
  line_start = at_line_start;
  line_ends = ends;
  return p;
}

// The value of an upper- or lower-case hex digit, or -1.
int hex_value(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

sentence_lexer::token sentence_lexer::lex(read& r) {
  while (r.at_ != r.end_) {
    token t = more;
    switch (state_) {
      case ground:
        t = in_ground(r);
        break;
      case reply:
        t = in_reply(r);
        break;
      default:
        t = in_sentence(r);
        break;
    }
    if (t != more) return t;
  }
  return token::end_of_read;
}

void sentence_lexer::take(std::uint8_t byte) {
  read r(&byte, 1);
  while (lex(r) != token::end_of_read) {
  }
}

// Between sentences: up to the next start, every other byte discarded but
// the line ends. Where replies may come, a "{" that begins a line begins one.
sentence_lexer::token sentence_lexer::in_ground(read& r) {
  const std::uint8_t* const from = r.at_;
  std::size_t line_ends = 0;
  const std::uint8_t* const p = r.replies_ == replies::gpsd
                                    ? ground_scan<true>(from, r.end_, line_start_, line_ends)
                                    : ground_scan<false>(from, r.end_, line_start_, line_ends);
  const auto passed = static_cast<std::size_t>(p - from);
  scanned_ += passed + (p != r.end_ ? 1 : 0);
  discarded_ += passed - line_ends;
  r.at_ = p;
  if (p == r.end_) return more;
  if (*p == '{') {
    state_ = reply;
    reply_size_ = 0;
    return token::reply_begins;
  }
  ++r.at_;
  begin_sentence(*p);
  return more;
}

// In a sentence: its body and tail in one scan up to the next byte that
// matters there, or to the most it may hold; a checksum digit at a time.
sentence_lexer::token sentence_lexer::in_sentence(read& r) {
  if (state_ == body || state_ == tail) {
    const std::uint8_t stops = state_ == body ? line_end | start | star : line_end | start;
    const std::uint8_t* const from = r.at_;
    const auto left = static_cast<std::size_t>(r.end_ - from);
    const std::size_t room = longest_ == any_length ? left : std::min(left, longest_ - size_);
    const std::uint8_t* const window = from + room;
    const std::uint8_t* p = from;
    std::uint8_t sum = sum_;
    for (; p != window; ++p) {
      const std::uint8_t b = *p;
      if ((classes[b] & stops) != 0) break;
      sum ^= b;
    }
    sum_ = sum;
    scanned_ += static_cast<std::size_t>(p - from) + (p != r.end_ ? 1 : 0);
    keep(from, static_cast<std::size_t>(p - from));
    r.at_ = p;
    if (p == r.end_) return more;
  } else {
    ++scanned_;
  }
  return on_stop(r);
}

// The byte a sentence's scan stopped at, or a checksum digit.
sentence_lexer::token sentence_lexer::on_stop(read& r) {
  const std::uint8_t b = *r.at_;
  const std::uint8_t c = classes[b];
  if ((c & line_end) != 0) {
    // A line end where a digit should be is a sum that does not match.
    if (state_ == first_hex || state_ == second_hex) ++bad_checksums_;
    ++r.at_;
    state_ = ground;
    line_start_ = true;
    ++sentences_;
    return token::sentence;
  }
  if ((c & start) != 0) {
    // A new start cuts the sentence short.
    cut_sentence();
    ++r.at_;
    begin_sentence(b);
    return more;
  }
  if (full()) {
    // Outgrown: no sentence. The byte is the ground's, up to the next start.
    cut_sentence();
    state_ = ground;
    line_start_ = false;
    return more;
  }
  keep(r.at_, 1);
  ++r.at_;
  switch (state_) {
    case body:  // the "*"
      state_ = first_hex;
      break;
    case first_hex: {
      const int v = hex_value(b);
      if (v < 0) {
        ++bad_checksums_;
        state_ = tail;
      } else {
        given_ = static_cast<std::uint8_t>(v << 4);
        state_ = second_hex;
      }
      break;
    }
    case second_hex: {
      const int v = hex_value(b);
      if (v < 0 || (given_ | v) != sum_) ++bad_checksums_;
      state_ = tail;
      break;
    }
    default:
      break;
  }
  return more;
}

// gpsd's own line, up to and with its LF (gpsd ends them with CR LF).
sentence_lexer::token sentence_lexer::in_reply(read& r) {
  const auto* lf = static_cast<const std::uint8_t*>(
      std::memchr(r.at_, '\n', static_cast<std::size_t>(r.end_ - r.at_)));
  const std::uint8_t* const stop = lf ? lf + 1 : r.end_;
  const auto n = static_cast<std::size_t>(stop - r.at_);
  scanned_ += n;
  // What goes beyond the longest reply is no reply but garbage.
  const std::size_t kept = reply_size_ < longest_reply ? longest_reply - reply_size_ : 0;
  if (n > kept) discarded_ += n - kept;
  reply_size_ += n;
  r.at_ = stop;
  if (!lf) return more;
  state_ = ground;
  line_start_ = true;
  return token::reply_ends;
}

bool sentence_lexer::end_line() {
  line_start_ = true;
  if (state_ == ground || state_ == reply) return false;
  state_ = ground;
  ++sentences_;
  return true;
}

void sentence_lexer::reset() {
  if (state_ != ground && state_ != reply) cut_sentence();
  state_ = ground;
  line_start_ = true;
}

void sentence_lexer::begin_sentence(std::uint8_t first) {
  ++starts_;
  state_ = body;
  size_ = 0;
  sum_ = 0;
  keep(&first, 1);
}

void sentence_lexer::cut_sentence() { discarded_ += size_; }

void sentence_lexer::keep(const std::uint8_t* from, std::size_t count) {
  if (longest_ != any_length && count > 0) std::memcpy(buffer_.data() + size_, from, count);
  size_ += count;
}

}  // namespace line
