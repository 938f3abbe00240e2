#include "platform/line/live_feed.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

#include "platform/host/report.h"

namespace line {

namespace {

// A sentence's address: its start and the five characters after it
// ("$IIDBT"), as the monitor keeps one row for each.
constexpr std::size_t address_size = 6;

// The address packed into one word, its length in the top byte (a sentence
// may be shorter than an address).
std::uint64_t address_key(std::span<const std::uint8_t> bytes) {
  const std::size_t n = std::min(address_size, bytes.size());
  std::uint64_t key = static_cast<std::uint64_t>(n) << 56;
  for (std::size_t i = 0; i < n; ++i) key |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  return key;
}

}  // namespace

live_feed::live_feed(std::string name) : name_(std::move(name)) {}

live_feed::~live_feed() { report_counts(); }

void live_feed::take(const std::uint8_t* bytes, std::size_t count, platform::wall_time received,
                     sentence_lexer::replies replies) {
  bytes_taken_ += count;
  if (tap_) tap_->received(count);
  // The capture gets the runs between the peer's replies.
  const std::uint8_t* run = lexer_.in_reply() ? nullptr : bytes;
  auto capture_run = [&](const std::uint8_t* to) {
    if (capture_ && run && to > run)
      capture_->write(run, static_cast<std::size_t>(to - run), received);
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
  if (tap_) tap_->sentence(bytes);
  if (bytes[0] == '!') {
    wait_encapsulated(bytes);
    return;
  }
  const std::uint64_t key = address_key(bytes);
  const place found = place_for(key);
  if (found.at == most_addresses) {
    count_skipped(dropped_,
                  "sentences of addresses beyond " + std::to_string(most_addresses) + " waiting");
    return;
  }
  address_turn& turn = turns_[found.at];
  if (turn.waiting) {
    // The newer one takes the older one's place.
    count_skipped(replaced_, "sentences, each replaced by a newer one of its address");
    waiting_bytes_ -= turn.latest.size;
  } else {
    if (!found.known) {
      turn.last = line_time_;
      turn.had_turn = false;
    }
    keys_[found.at] = key;
    turn.order = ++arrivals_;
    turn.waiting = true;
    ++waiting_addresses_;
    known_ = std::max(known_, found.at + 1);
  }
  store(bytes, turn.latest);
  waiting_bytes_ += turn.latest.size;
}

// The place of the address: its own if it is known, else a new one, else
// that of the known address not waiting whose last turn is the oldest; none
// (most_addresses) when every place holds a waiting address.
live_feed::place live_feed::place_for(std::uint64_t key) const {
  for (std::size_t i = 0; i < known_; ++i)
    if (keys_[i] == key) return {i, true};
  if (known_ < most_addresses) return {known_, false};
  std::size_t free = most_addresses;
  for (std::size_t i = 0; i < known_; ++i)
    if (!turns_[i].waiting && (free == most_addresses || turns_[i].last < turns_[free].last))
      free = i;
  return {free, false};
}

void live_feed::wait_encapsulated(std::span<const std::uint8_t> bytes) {
  if (encapsulated_count_ == most_encapsulated) {
    // The oldest is given up for the newest.
    count_skipped(encapsulated_skipped_,
                  "AIS sentences (!), the $ sentences taking the line's time");
    encapsulated_first_ = (encapsulated_first_ + 1) % most_encapsulated;
    --encapsulated_count_;
  }
  store(bytes, encapsulated_[(encapsulated_first_ + encapsulated_count_) % most_encapsulated]);
  ++encapsulated_count_;
}

// One more sentence skipped of a kind; the first of each kind is told.
void live_feed::count_skipped(std::uint64_t& count, const std::string& what) {
  if (count++ == 0)
    platform::journal(name_ + ": skipping " + what + "; the feed sends more than " +
                      std::to_string(baud_) + " baud carries");
}

bool live_feed::next(line_event& event) {
  if (sent_ == on_line_.size && !take_next()) return false;
  event = line_event{line_event::character, on_line_.bytes[sent_++], err_none};
  return true;
}

// The next sentence for the line: a "$" address's while any waits, else the
// oldest "!" sentence.
bool live_feed::take_next() {
  if (waiting_addresses_ > 0) {
    serve_address();
  } else if (encapsulated_count_ > 0) {
    on_line_ = encapsulated_[encapsulated_first_];
    encapsulated_first_ = (encapsulated_first_ + 1) % most_encapsulated;
    --encapsulated_count_;
  } else {
    return false;
  }
  line_time_ += on_line_.size;
  sent_ = 0;
  return true;
}

// The address whose turn it is, as live_feed.h tells: the first that came
// while the line is not overloaded, else the one due first of those that
// may go (the first that came of those due together).
void live_feed::serve_address() {
  const bool in_order = waiting_bytes_ <= baud_ / 10;
  // How early one that has had its turn may go again: a quarter second.
  const std::uint64_t lead = baud_ / 40;
  auto rank = [&](const address_turn& t) {
    const std::uint64_t due = t.last + waiting_addresses_ * t.latest.size;
    const bool may_go = !t.had_turn || due <= line_time_ + lead;
    return in_order ? std::tuple(false, std::uint64_t{0}, t.order)
                    : std::tuple(!may_go, due, t.order);
  };
  std::size_t chosen = known_;
  for (std::size_t i = 0; i < known_; ++i)
    if (turns_[i].waiting && (chosen == known_ || rank(turns_[i]) < rank(turns_[chosen])))
      chosen = i;
  address_turn& turn = turns_[chosen];
  on_line_ = turn.latest;
  turn.waiting = false;
  turn.had_turn = true;
  turn.last = line_time_;
  --waiting_addresses_;
  waiting_bytes_ -= on_line_.size;
}

void live_feed::store(std::span<const std::uint8_t> from, sentence& to) {
  std::memcpy(to.bytes.data(), from.data(), from.size());
  to.bytes[from.size()] = '\r';
  to.bytes[from.size() + 1] = '\n';
  to.size = from.size() + 2;
}

void live_feed::report_counts() const {
  if (skipped() > 0) {
    const std::string no_room = "beyond " + std::to_string(most_addresses) + " addresses waiting";
    struct {
      std::uint64_t count;
      const char* what;
    } const kinds[] = {
        {replaced_, "replaced by a newer one of their address"},
        {encapsulated_skipped_, "AIS (!), the $ sentences taking the line's time"},
        {dropped_, no_room.c_str()},
    };
    std::string why;
    for (const auto& kind : kinds) {
      if (kind.count == 0) continue;
      if (!why.empty()) why += ", ";
      if (kind.count != skipped()) why += std::to_string(kind.count) + " ";
      why += kind.what;
    }
    platform::report_set(name_ + " skipped",
                         name_ + ": " + platform::plural(skipped(), " sentence", " sentences") +
                             " skipped, the feed sending more than " + std::to_string(baud_) +
                             " baud carries: " + why);
  }
  if (discarded() > 0)
    platform::report_set(name_ + " discarded",
                         name_ + ": " + platform::plural(discarded(), " byte", " bytes") +
                             " discarded that could not be part of a sentence");
}

}  // namespace line
