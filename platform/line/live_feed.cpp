#include "platform/line/live_feed.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/report.h"

namespace line {

namespace {

// A sentence's address: its start and the five characters after it
// ("$IIDBT"), as the monitor keeps one row for each.
constexpr std::size_t address_size = 6;

// The first of two bytes in [from, to), or to. Searched with memchr, so that
// a flood of bytes that are neither costs little.
const std::uint8_t* find_either(const std::uint8_t* from, const std::uint8_t* to, std::uint8_t a,
                                std::uint8_t b) {
  const void* at_a = std::memchr(from, a, static_cast<std::size_t>(to - from));
  const std::uint8_t* end = at_a ? static_cast<const std::uint8_t*>(at_a) : to;
  const void* at_b = std::memchr(from, b, static_cast<std::size_t>(end - from));
  return at_b ? static_cast<const std::uint8_t*>(at_b) : end;
}

std::size_t line_ends_in(const std::uint8_t* from, const std::uint8_t* to) {
  std::size_t n = 0;
  for (; from != to; ++from) n += static_cast<std::size_t>((*from == '\r') | (*from == '\n'));
  return n;
}

std::string plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + (n == 1 ? one : many);
}

}  // namespace

live_feed::live_feed(std::string name) : name_(std::move(name)) {}

live_feed::~live_feed() { report_counts(); }

void live_feed::take(const std::uint8_t* bytes, std::size_t count) {
  if (capture_ && count > 0) capture_->write(bytes, count);
  bytes_taken_ += count;
  const std::uint8_t* at = bytes;
  const std::uint8_t* const end = bytes + count;
  while (at != end) {
    if (!open_) {
      // Between sentences: everything up to the next "$" or "!" is
      // discarded.
      const std::uint8_t* start = find_either(at, end, '$', '!');
      skip(at, start);
      if (start == end) return;
      receiving_.bytes[0] = *start;
      receiving_.size = 1;
      open_ = true;
      at = start + 1;
      continue;
    }
    // In a sentence: up to its line end, a new start, or the most a sentence
    // can hold.
    const std::size_t room = longest_sentence - receiving_.size;
    const std::uint8_t* window = at + std::min(room + 1, static_cast<std::size_t>(end - at));
    const std::uint8_t* stop = find_either(at, window, '\r', '\n');
    stop = find_either(at, stop, '$', '!');
    const std::size_t run = std::min(static_cast<std::size_t>(stop - at), room);
    std::memcpy(receiving_.bytes.data() + receiving_.size, at, run);
    receiving_.size += run;
    at += run;
    if (at == end) return;
    if (*at == '\r' || *at == '\n') {
      // The LF of a CR LF pair is then an empty line: no loss.
      finish_sentence();
      ++at;
    } else {
      // A new start cuts the sentence short, and a sentence that outgrew
      // its room is none: either way it is discarded. Past the room the
      // bytes are searched for the next start anew.
      cut();
    }
  }
}

void live_feed::skip(const std::uint8_t* from, const std::uint8_t* to) {
  if (from == to) return;
  // Line ends between sentences (an empty line) are no loss.
  count_discarded(static_cast<std::uint64_t>(to - from) - line_ends_in(from, to));
}

void live_feed::discard(std::uint64_t count) { count_discarded(count); }

void live_feed::count_discarded(std::uint64_t count) {
  if (count == 0) return;
  if (discarded_ == 0)
    platform::journal(name_ + ": discarding bytes that cannot be part of a sentence");
  discarded_ += count;
}

void live_feed::end_line() {
  if (open_) finish_sentence();
}

void live_feed::cut() {
  if (open_) count_discarded(receiving_.size);
  open_ = false;
}

void live_feed::finish_sentence() {
  open_ = false;
  ++sentences_;
  receiving_.bytes[receiving_.size++] = '\r';
  receiving_.bytes[receiving_.size++] = '\n';
  const std::size_t key = std::min(address_size, receiving_.size - 2);
  std::size_t at = first_;
  for (std::size_t i = 0; i < count_; ++i, at = at + 1 == most_waiting ? 0 : at + 1) {
    sentence& slot = waiting_[at];
    if (std::min(address_size, slot.size - 2) == key &&
        std::memcmp(slot.bytes.data(), receiving_.bytes.data(), key) == 0) {
      // The newer one takes the older one's place in the turn.
      if (replaced_ == 0)
        platform::journal(name_ +
                          ": replacing waiting sentences with newer ones; the feed sends more "
                          "than " +
                          std::to_string(baud_) + " baud carries");
      ++replaced_;
      copy(receiving_, slot);
      return;
    }
  }
  if (count_ == most_waiting) {
    if (dropped_ == 0)
      platform::journal(name_ + ": dropping sentences; more than " + std::to_string(most_waiting) +
                        " addresses wait for the line");
    ++dropped_;
    return;
  }
  copy(receiving_, waiting_[at]);
  ++count_;
}

bool live_feed::next(line_event& event) {
  if (sent_ == on_line_.size) {
    if (count_ == 0) return false;
    copy(waiting_[first_], on_line_);
    first_ = first_ + 1 == most_waiting ? 0 : first_ + 1;
    --count_;
    sent_ = 0;
  }
  event = line_event{line_event::character, on_line_.bytes[sent_++], err_none};
  return true;
}

void live_feed::copy(const sentence& from, sentence& to) {
  std::memcpy(to.bytes.data(), from.bytes.data(), from.size);
  to.size = from.size;
}

void live_feed::report_counts() const {
  const std::string why = "; the feed sends more than " + std::to_string(baud_) + " baud carries";
  if (replaced_)
    platform::report_set(name_ + " replaced",
                         name_ + ": " + plural(replaced_, " sentence", " sentences") +
                             " replaced by a newer one of the same address" + why);
  if (dropped_)
    platform::report_set(name_ + " dropped",
                         name_ + ": " + plural(dropped_, " sentence", " sentences") +
                             " dropped, more than " + std::to_string(most_waiting) +
                             " addresses waiting for the line");
  if (discarded_)
    platform::report_set(name_ + " discarded",
                         name_ + ": " + plural(discarded_, " byte", " bytes") +
                             " discarded that could not be part of a sentence");
}

}  // namespace line
