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

std::string plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + (n == 1 ? one : many);
}

}  // namespace

live_feed::live_feed(std::string name) : name_(std::move(name)) {}

live_feed::~live_feed() { report_counts(); }

void live_feed::take(const std::uint8_t* bytes, std::size_t count,
                     sentence_lexer::replies replies) {
  bytes_taken_ += count;
  // The capture gets the runs between the peer's replies.
  const std::uint8_t* run = lexer_.in_reply() ? nullptr : bytes;
  auto capture_run = [&](const std::uint8_t* to) {
    if (capture_ && run && to > run) capture_->write(run, static_cast<std::size_t>(to - run));
  };
  sentence_lexer::read r(bytes, count, replies);
  for (;;) {
    switch (lexer_.lex(r)) {
      case sentence_lexer::token::end_of_read:
        capture_run(r.at());
        note_discarded();
        return;
      case sentence_lexer::token::sentence:
        finish_sentence(lexer_.sentence());
        break;
      case sentence_lexer::token::reply_begins:
        capture_run(r.at());
        run = nullptr;
        break;
      case sentence_lexer::token::reply_ends:
        run = r.at();
        break;
    }
  }
}

void live_feed::note_discarded() {
  if (told_discarding_ || lexer_.discarded() == 0) return;
  platform::journal(name_ + ": discarding bytes that cannot be part of a sentence");
  told_discarding_ = true;
}

void live_feed::end_line() {
  if (lexer_.end_line()) finish_sentence(lexer_.sentence());
}

void live_feed::cut() {
  lexer_.reset();
  note_discarded();
}

void live_feed::finish_sentence(std::span<const std::uint8_t> bytes) {
  const std::size_t key = std::min(address_size, bytes.size());
  std::size_t at = first_;
  for (std::size_t i = 0; i < count_; ++i, at = at + 1 == most_waiting ? 0 : at + 1) {
    sentence& slot = waiting_[at];
    if (std::min(address_size, slot.size - 2) == key &&
        std::memcmp(slot.bytes.data(), bytes.data(), key) == 0) {
      // The newer one takes the older one's place in the turn.
      if (replaced_ == 0)
        platform::journal(name_ +
                          ": replacing waiting sentences with newer ones; the feed sends more "
                          "than " +
                          std::to_string(baud_) + " baud carries");
      ++replaced_;
      store(bytes, slot);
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
  store(bytes, waiting_[at]);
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

void live_feed::store(std::span<const std::uint8_t> from, sentence& to) {
  std::memcpy(to.bytes.data(), from.data(), from.size());
  to.bytes[from.size()] = '\r';
  to.bytes[from.size() + 1] = '\n';
  to.size = from.size() + 2;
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
  if (discarded() > 0)
    platform::report_set(name_ + " discarded",
                         name_ + ": " + plural(discarded(), " byte", " bytes") +
                             " discarded that could not be part of a sentence");
}

}  // namespace line
