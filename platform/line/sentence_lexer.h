// The host's one sentence lexer: NMEA 0183 as a host reads it, cut into
// sentences.
//
// Bytes come split anywhere, with garbage between the sentences: the tail
// of one whose start was lost, other lines, NUL floods, a start ("$" or "!")
// that the next start cuts short, a line that never ends. A small state
// machine takes them a read at a time and keeps the sentence it is in. Each
// step is a bounded scan that stops at the bytes its state cares about (a
// line end, a start, the checksum's "*"), and every byte is looked at once,
// or twice at most where a scan stops on it and the next state looks again,
// whatever comes: a search that began again from the same place for each of
// several markers would be quadratic on a flood of one of them. The bytes
// looked at are counted, so that a test holds the lexer to that.
//
//   $GPGLL,4338.996,N,00718.000,E,113833.00,A,A*66 CR LF
//   ^start ^body ...                             ^* ^^ checksum, then the line end
//
// Every path of the host that cuts bytes into sentences uses it, each with
// its own rules: a live feed's framing (whole sentences of at most 256
// bytes), gpsd's raw stream (its devices' lines as a feed's, and its own
// replies, lines that begin with "{", kept apart), and the checksum check of
// the characters on their way to the UART (a sentence of any length).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace line {

class sentence_lexer {
 public:
  // A sentence from its "$" or "!" to its checksum, line end left out, as a
  // feed keeps it; a longer one is no sentence.
  static constexpr std::size_t longest_sentence = 256;
  // For a lexer that keeps no sentence and holds none too long.
  static constexpr std::size_t any_length = 0;
  // Longer than gpsd's longest reply (a DEVICES or SKY object of a few KB);
  // what a reply holds beyond this is garbage.
  static constexpr std::size_t longest_reply = std::size_t{64} * 1024;

  // Lines that begin with "{" are the peer's own replies (gpsd's raw mode)
  // or garbage like any other line.
  enum class replies : std::uint8_t { none, gpsd };

  // One read's bytes, as the lexer goes through them.
  class read {
   public:
    read(const std::uint8_t* bytes, std::size_t count, replies kind = replies::none)
        : at_(bytes), end_(bytes + count), replies_(kind) {}
    // Where the lexer stopped.
    const std::uint8_t* at() const { return at_; }

   private:
    friend class sentence_lexer;
    const std::uint8_t* at_;
    const std::uint8_t* end_;
    replies replies_;
  };

  // What lex() stopped at.
  enum class token : std::uint8_t {
    end_of_read,   // every byte of the read is taken
    sentence,      // a sentence ended at its line end: sentence() holds it
    reply_begins,  // a reply begins at the read's at(): its "{"
    reply_ends,    // a reply ended just before at(), with its LF
  };

  // longest: the longest sentence kept, or any_length to keep none and hold
  // none too long (the checksum check, which reads the bytes as they pass).
  explicit sentence_lexer(std::size_t longest = longest_sentence) : longest_(longest) {}

  // Takes bytes of the read up to the next token.
  token lex(read& r);
  // Takes one byte (the checksum check's way).
  void take(std::uint8_t byte);
  // The line ended without a line end (a datagram's end): true when a
  // sentence was open there, which is then whole.
  bool end_line();
  // The stream broke off (a connection dropped): a sentence left open can
  // never be whole and is discarded; what comes next begins a line.
  void reset();

  // The sentence that ended, from its start, without its line end (none
  // for a lexer of any_length, which keeps none).
  std::span<const std::uint8_t> sentence() const {
    return {buffer_.data(), longest_ == any_length ? 0 : size_};
  }

  // In a reply, which the next read goes on with.
  bool in_reply() const { return state_ == reply; }

  // Bytes looked at, each time they were.
  std::uint64_t scanned() const { return scanned_; }
  // Sentences begun: whole, cut short or outgrown.
  std::uint64_t starts() const { return starts_; }
  // Whole sentences.
  std::uint64_t sentences() const { return sentences_; }
  // Bytes that could not be part of a sentence: other lines (line ends
  // between sentences are no loss), sentences cut short or too long, what
  // a reply holds beyond the longest.
  std::uint64_t discarded() const { return discarded_; }
  // Sentences whose checksum (the two hex digits after "*") is not the
  // exclusive or of the bytes between the start and "*"; one without "*"
  // has none and is not counted.
  std::uint64_t bad_checksums() const { return bad_checksums_; }

 private:
  enum state_t : std::uint8_t {
    ground,      // between sentences, up to the next start
    body,        // in a sentence, summing its bytes up to "*"
    first_hex,   // after "*"
    second_hex,  // after the first digit
    tail,        // after the checksum, up to the line end
    reply,       // a reply, up to and with its LF
  };

  token in_ground(read& r);
  token in_sentence(read& r);
  token on_stop(read& r);
  token in_reply(read& r);
  void begin_sentence(std::uint8_t first);
  void cut_sentence();
  void keep(const std::uint8_t* from, std::size_t count);
  bool full() const { return longest_ != any_length && size_ == longest_; }

  std::size_t longest_;
  state_t state_ = ground;
  // The next byte begins a line: a reply may begin there.
  bool line_start_ = true;
  std::array<std::uint8_t, longest_sentence> buffer_{};
  std::size_t size_ = 0;        // of the sentence, kept or not
  std::uint8_t sum_ = 0;        // of its body so far
  std::uint8_t given_ = 0;      // its checksum's first digit
  std::size_t reply_size_ = 0;  // of the reply, so far

  std::uint64_t scanned_ = 0;
  std::uint64_t starts_ = 0;
  std::uint64_t sentences_ = 0;
  std::uint64_t discarded_ = 0;
  std::uint64_t bad_checksums_ = 0;
};

}  // namespace line
