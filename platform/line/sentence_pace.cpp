/*
 * Counts the characters of the sentence being received and guesses from earlier ones how many are
 * still to come. take() drives the states and hands a sentence ended by its LF to learn(), which
 * fills a fixed table whose entries link by index to their successors. to_come() only reads what
 * they left.
 */
#include "platform/line/sentence_pace.h"

#include <algorithm>

namespace line {

void sentence_pace::take(std::uint8_t c) {
  busy_ = true;
  if (c == '$' || c == '!') {
    // A start cuts short whatever sentence was open.
    state_ = in_sentence;
    received_ = 1;
    current_ = none;
    return;
  }
  if (state_ == between) return;
  if (c == '\n') {
    if (state_ == in_sentence) {
      ++received_;
      learn();
    }
    state_ = between;
    return;
  }
  if (state_ == overlong) return;
  ++received_;
  if (received_ <= 1 + address_size) {
    // The start is character 1, so the address fills indexes 0 to 4 as received_ goes from 2 to 6.
    address_[received_ - 2] = c;
    if (received_ == 1 + address_size) current_ = find(address_);
  }
  if (received_ >= longest) {
    state_ = overlong;
    previous_ = none;
  }
}

std::optional<std::size_t> sentence_pace::to_come() const {
  if (!busy_ || state_ == overlong) return std::nullopt;
  if (state_ == between) return length_after(previous_);
  std::optional<std::size_t> length;
  if (current_ != none)
    length = std::max(entries_[current_].lengths[0], entries_[current_].lengths[1]);
  else if (received_ > address_size)
    length = shortest();
  else
    length = length_after(previous_);
  if (!length) return std::nullopt;
  // With lengths 40 and 38 and 12 received, 28 are to come; past 40 the unsigned difference would
  // wrap.
  return *length > received_ ? *length - received_ : 0;
}

std::optional<std::size_t> sentence_pace::length_after(std::uint8_t after) const {
  if (after != none && entries_[after].next != none) {
    const entry& next = entries_[entries_[after].next];
    return std::max(next.lengths[0], next.lengths[1]);
  }
  if (last_length_ > 0) return last_length_;
  return std::nullopt;
}

// An address not seen before: as short as any seen, so that its first
// sentence costs a wake-up more rather than a wait past its end.
std::optional<std::size_t> sentence_pace::shortest() const {
  std::optional<std::size_t> length;
  for (std::size_t i = 0; i < used_; ++i) {
    const std::size_t own = std::min(entries_[i].lengths[0], entries_[i].lengths[1]);
    length = length ? std::min(*length, own) : own;
  }
  return length;
}

std::uint8_t sentence_pace::find(const std::array<std::uint8_t, address_size>& address) const {
  for (std::size_t i = 0; i < used_; ++i)
    if (entries_[i].address == address) return static_cast<std::uint8_t>(i);
  return none;
}

// A sentence ended whole: its length goes with its address, and its address
// after the one before.
void sentence_pace::learn() {
  // The LF is counted too: "$", four characters and LF make 6, an address still incomplete.
  if (received_ <= 1 + address_size) {
    previous_ = none;
    return;
  }
  std::uint8_t at = current_;
  if (at == none) {
    if (used_ < addresses) {
      at = static_cast<std::uint8_t>(used_++);
    } else {
      at = static_cast<std::uint8_t>(oldest_);
      oldest_ = (oldest_ + 1) % addresses;
      // Links to the reused slot would otherwise lead to the new address, and a previous_ left on
      // it would link the entry to itself.
      for (entry& e : entries_)
        if (e.next == at) e.next = none;
      if (previous_ == at) previous_ = none;
    }
    // Fits the byte: take() turns overlong at 255, so at most 254 characters and the LF get here.
    const auto length = static_cast<std::uint8_t>(received_);
    entries_[at] = entry{address_, {length, length}, none};
  } else {
    entries_[at].lengths = {static_cast<std::uint8_t>(received_), entries_[at].lengths[0]};
  }
  if (previous_ != none) entries_[previous_].next = at;
  previous_ = at;
  last_length_ = received_;
}

}  // namespace line
