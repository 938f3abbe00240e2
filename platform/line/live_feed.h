// What a network feed sends, on its way to a line that carries less.
//
// A hub may send far faster than 4800 baud carries, and of some addresses far
// more often than of others. What waits for the line is therefore the latest
// sentence of each address: a newer sentence of an address already waiting
// replaces it in its place, and a sentence already on its way to the line is
// finished whole. While all that waits would reach the line within a second
// the sentences go in the order they came. Beyond that, each waiting address
// is due one turn after its last: N times its own sentence's time on the
// line, for N addresses waiting, so that they share the line's time equally
// (one whose sentences are short goes more often than one whose sentences
// are long). The one due first goes; one that has had its turn goes again
// no sooner than a quarter of a second before it is due while another may
// go, and a new one may go at once, due a turn after it came. So with 20
// addresses of 82 bytes each reaches the line about every 3.4 s at 4800
// baud, with 256 about every 44 s.
//
// A sentence runs from its "$" or "!" to the next CR or LF and goes to the
// line with CR LF after it. The monitor shows "$" sentences only, so "!"
// sentences (AIS, mostly) get only the line's time that is left when no "$"
// address waits: they wait in the order they came, the oldest given up for a
// newer one when too many wait. Bytes that cannot be part of a sentence
// (other lines, a line longer than any sentence, a sentence cut by a new
// start or by a dropped connection) are discarded as they come and counted.
// At most 256 addresses wait at once; a sentence of a further address while
// they all do is skipped too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/host/clock.h"
#include "platform/line/host_line.h"
#include "platform/line/sentence_lexer.h"
#include "platform/line/sentence_tap.h"

namespace line {

class live_feed {
 public:
  // A sentence from its "$" to its checksum, line end left out; longer ones
  // than this are no sentence.
  static constexpr std::size_t longest_sentence = sentence_lexer::longest_sentence;
  // "$" addresses that may wait for the line at once.
  static constexpr std::size_t most_addresses = 256;
  // "!" sentences that may wait for the line's time left.
  static constexpr std::size_t most_encapsulated = 32;
  // A line stops taking in at one readiness once this many sentences have
  // begun (whole or not: a start cut short by the next costs as much): the
  // delivery reads once a slice at most, so 25,000 sentences a second, far
  // beyond any real hub, so that a flood of short sentences costs about 2%
  // of a core, and a flood of starts no more. What it sends beyond that
  // waits in the kernel (tcp) or is dropped there (udp).
  static constexpr std::uint64_t sentences_a_second = 25'000;
  static constexpr std::uint64_t sentences_at_a_time =
      sentences_a_second * platform::slice / std::chrono::seconds(1);

  // name: the NMEAMON_COM1 value, for the exit report and the journal.
  explicit live_feed(std::string name);
  // Puts the counts into the exit report (printed after the line is closed).
  ~live_feed();
  live_feed(const live_feed&) = delete;
  live_feed& operator=(const live_feed&) = delete;

  // The line's speed, for the journal's words.
  void set_format(const line_format& format) { baud_ = format.baud; }

  // Bytes as they come from the feed; each batch goes to the capture first,
  // a peer's own replies (gpsd's, with replies::gpsd) left out of both the
  // capture and the line.
  // received: when they were read, for a timed capture.
  void take(const std::uint8_t* bytes, std::size_t count, platform::wall_time received,
            sentence_lexer::replies replies = sentence_lexer::replies::none);
  // The same, received now.
  void take(const std::uint8_t* bytes, std::size_t count,
            sentence_lexer::replies replies = sentence_lexer::replies::none) {
    take(bytes, count, std::chrono::system_clock::now(), replies);
  }
  void set_capture(byte_sink* capture) { capture_ = capture; }
  // Where the bytes taken and every whole sentence go as well, before the
  // overload policy; null for none.
  void set_tap(sentence_tap* tap) { tap_ = tap; }
  // The feed ended a line without a line end (a datagram's end): a sentence
  // open there is whole.
  void end_line();
  // The feed broke off (a connection dropped): a sentence it left unfinished
  // can never be whole and is discarded.
  void cut();

  // The next character for the line, if one is waiting.
  bool next(line_event& event);

  // Sentences waiting for the line, the one on its way not counted.
  std::size_t waiting() const { return waiting_addresses_ + encapsulated_count_; }
  // Sentences the overload policy kept off the line, of the three kinds
  // below together: what the status line and the exit report call skipped.
  std::uint64_t skipped() const { return replaced_ + encapsulated_skipped_ + dropped_; }
  // "$" sentences replaced by a newer one of their address while they waited.
  std::uint64_t replaced() const { return replaced_; }
  // "!" sentences given up for newer ones while the "$" sentences took the
  // line's time.
  std::uint64_t encapsulated_skipped() const { return encapsulated_skipped_; }
  // "$" sentences whose address found no room to wait.
  std::uint64_t dropped() const { return dropped_; }
  // Bytes discarded that could not be part of a sentence.
  std::uint64_t discarded() const { return lexer_.discarded(); }
  // Bytes taken from the feed since the start, kept or not.
  std::uint64_t bytes_taken() const { return bytes_taken_; }
  // Whole sentences taken from the feed since the start.
  std::uint64_t sentences() const { return lexer_.sentences(); }
  // Sentences begun since the start, whole or not: what a line bounds.
  std::uint64_t starts() const { return lexer_.starts(); }
  // Bytes the framing looked at since the start, each time it did.
  std::uint64_t scanned() const { return lexer_.scanned(); }

 private:
  // A sentence with its line end, ready for the line.
  struct sentence {
    std::array<std::uint8_t, longest_sentence + 2> bytes;
    std::size_t size = 0;
  };
  // A "$" address: its latest sentence while it waits, and its turns. One
  // served stays known until its place is needed, so that one that comes
  // back at once is due a turn after its last, not at once.
  struct address_turn {
    sentence latest;
    std::uint64_t last = 0;   // line time of its last turn, or when it came
    std::uint64_t order = 0;  // when it began to wait, for a tie
    bool waiting = false;
    bool had_turn = false;
  };

  // Where an address waits: at a place of turns_ (most_addresses for none),
  // known when it is the address's own from before.
  struct place {
    std::size_t at;
    bool known;
  };

  void finish_sentence(std::span<const std::uint8_t> bytes);
  void wait_encapsulated(std::span<const std::uint8_t> bytes);
  place place_for(std::uint64_t key) const;
  bool take_next();
  void serve_address();
  void count_skipped(std::uint64_t& count, const std::string& what);
  void note_discarded();
  static void store(std::span<const std::uint8_t> from, sentence& to);
  void report_counts() const;

  std::string name_;
  unsigned baud_ = 4800;
  sentence_lexer lexer_;

  // The known "$" addresses: their keys (the address packed, for a quick
  // search) and turns, known_ of them in use.
  std::array<std::uint64_t, most_addresses> keys_{};
  std::array<address_turn, most_addresses> turns_{};
  std::size_t known_ = 0;
  std::size_t waiting_addresses_ = 0;
  std::size_t waiting_bytes_ = 0;  // of their sentences
  // The line's time: the bytes handed to it since the start.
  std::uint64_t line_time_ = 0;
  std::uint64_t arrivals_ = 0;

  // The waiting "!" sentences, in the order they came: a ring from
  // encapsulated_first_.
  std::array<sentence, most_encapsulated> encapsulated_{};
  std::size_t encapsulated_first_ = 0;
  std::size_t encapsulated_count_ = 0;

  // The sentence on its way to the line, and how much of it has gone.
  sentence on_line_;
  std::size_t sent_ = 0;

  std::uint64_t replaced_ = 0;
  std::uint64_t encapsulated_skipped_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t bytes_taken_ = 0;
  bool told_discarding_ = false;
  byte_sink* capture_ = nullptr;
  sentence_tap* tap_ = nullptr;
};

}  // namespace line
