// What a network feed sends, on its way to a line that carries less.
//
// A hub may send far faster than 4800 baud carries, and of some addresses far
// more often than of others. What waits for the line is therefore the latest
// sentence of each address, served in turn: a newer sentence of an address
// already waiting replaces it in its place, a new address joins the end of the
// turn, and a sentence already on its way to the line is finished whole. So
// every address of the feed reaches the line once a turn, however fast it
// comes and however long its sentences; with 20 addresses of 82 bytes a turn
// takes about 3.5 s at 4800 baud.
//
// A sentence runs from its "$" or "!" to the next CR or LF and goes to the
// line with CR LF after it; the host's sentence lexer cuts them. Bytes that
// cannot be part of one (other lines, a line longer than any sentence, a
// sentence cut by a new start or by a dropped connection) are discarded as
// they come and counted. At most 32 addresses
// wait at once; a sentence of a further address while they all do is dropped
// and counted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/line/host_line.h"
#include "platform/line/sentence_lexer.h"

namespace line {

class live_feed {
 public:
  // A sentence from its "$" to its checksum, line end left out; longer ones
  // than this are no sentence.
  static constexpr std::size_t longest_sentence = sentence_lexer::longest_sentence;
  // Addresses that may wait for the line at once.
  static constexpr std::size_t most_waiting = 32;
  // A line stops taking in at one readiness once this many sentences have
  // begun (whole or not: a start cut short by the next costs as much): at
  // the delivery's 25 readings a second, 25,000 sentences a second, far
  // beyond any real hub, so that a flood of short sentences costs about 2%
  // of a core, and a flood of starts no more. What it sends beyond that
  // waits in the kernel (tcp) or is dropped there (udp).
  static constexpr std::uint64_t sentences_at_a_time = 1000;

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
  void take(const std::uint8_t* bytes, std::size_t count,
            sentence_lexer::replies replies = sentence_lexer::replies::none);
  void set_capture(byte_sink* capture) { capture_ = capture; }
  // The feed ended a line without a line end (a datagram's end): a sentence
  // open there is whole.
  void end_line();
  // The feed broke off (a connection dropped): a sentence it left unfinished
  // can never be whole and is discarded.
  void cut();

  // The next character for the line, if one is waiting.
  bool next(line_event& event);

  // Sentences waiting for the line, the one on its way not counted.
  std::size_t waiting() const { return count_; }
  // Sentences replaced by a newer one of their address while they waited.
  std::uint64_t replaced() const { return replaced_; }
  // Sentences dropped: their address found no room to wait.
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

  void finish_sentence(std::span<const std::uint8_t> bytes);
  void note_discarded();
  static void store(std::span<const std::uint8_t> from, sentence& to);
  static void copy(const sentence& from, sentence& to);
  void report_counts() const;

  std::string name_;
  unsigned baud_ = 4800;
  sentence_lexer lexer_;

  // The waiting sentences, one per address, in their turn: a ring of
  // most_waiting slots from first_.
  std::array<sentence, most_waiting> waiting_;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  // The sentence on its way to the line, and how much of it has gone.
  sentence on_line_;
  std::size_t sent_ = 0;

  std::uint64_t replaced_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t bytes_taken_ = 0;
  bool told_discarding_ = false;
  byte_sink* capture_ = nullptr;
};

}  // namespace line
