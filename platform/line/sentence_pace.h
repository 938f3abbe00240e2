// How far a serial line is into the sentence it is receiving, and how long
// that sentence will probably be: what lets the delivery wake once a
// sentence instead of once a slice.
//
// Instruments send the same sentences over and over, in the same order and
// of nearly the same length: each address (the five characters after "$" or
// "!", talker and type) is remembered with its last two lengths and the
// address that came after it. A sentence whose address has not come yet is
// taken to be the one that followed the last sentence the last time; one
// whose address is known, as long as the longer of its last two; one of an
// address not seen before, as short as the shortest seen. Nothing is
// guessed before a sentence was seen whole, nor while a line runs past the
// longest length guessed, nor once a look at the line found it quiet: then
// the delivery goes by the line's time alone, and a quiet line is waited on
// with no time-out.
//
// It counts to the line feed, the character whose coming ends the wait,
// and looks at nothing else of a sentence: cutting sentences out of a
// stream and checking them is the host's sentence lexer's (sentence_lexer.h).
// A character at a time, as the line decodes them; no heap, fixed size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace line {

class sentence_pace {
 public:
  // Addresses remembered; a new one beyond these takes the place of the
  // oldest.
  static constexpr std::size_t addresses = 32;
  // Lines longer than this (with the line end) are not guessed at.
  static constexpr std::size_t longest = 255;

  // A character received.
  void take(std::uint8_t c);
  // A look at the line found nothing: it is quiet, and nothing is expected
  // until a character comes.
  void quiet() { busy_ = false; }

  // Characters still to come before the sentence being received is whole,
  // or, between sentences, the length of the next one; zero when the one
  // being received is already longer than it was. None when nothing can
  // be guessed or the line is quiet.
  std::optional<std::size_t> to_come() const;

 private:
  static constexpr std::size_t address_size = 5;
  static constexpr std::uint8_t none = 0xFF;
  struct entry {
    std::array<std::uint8_t, address_size> address{};
    std::array<std::uint8_t, 2> lengths{};  // the last two, the latest first
    std::uint8_t next = none;               // the address that came after it
  };

  // The length of the sentence after entry `after` (none: unknown).
  std::optional<std::size_t> length_after(std::uint8_t after) const;
  std::optional<std::size_t> shortest() const;
  std::uint8_t find(const std::array<std::uint8_t, address_size>& address) const;
  void learn();

  std::array<entry, addresses> entries_{};
  std::size_t used_ = 0;
  std::size_t oldest_ = 0;        // the next to be taken once all are used
  std::uint8_t previous_ = none;  // the last sentence's entry
  std::size_t last_length_ = 0;   // the last sentence's, of whatever address
  enum state_t : std::uint8_t { between, in_sentence, overlong } state_ = between;
  std::size_t received_ = 0;  // of the sentence, from its start
  std::array<std::uint8_t, address_size> address_{};
  std::uint8_t current_ = none;  // the entry of its address, once it has come
  bool busy_ = false;
};

}  // namespace line
