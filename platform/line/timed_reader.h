// A recording's bytes as a replay puts them on the line, with the moment
// each sentence was received where the recording says it: the one place that
// knows the forms of timed logs. It takes the file a read at a time and
// gives the bytes for the line, and a mark where a sentence with a time
// begins; the file line places the marks on its clock.
//
// The form is told from the file's first line:
//   "# nmeamon timed capture: KIND NAME"   nmeamon's timed capture: each
//        sentence after its TAG block, which is taken off (tag_block.h)
//   "1700000000123;N;$GPGLL,..."           a Signal K server's data log:
//        the sentences of the N (NMEA 0183) lines with their times, in
//        milliseconds; its other lines are skipped
//   "# ..."                                gpsfake's log: its comment lines
//        skipped, each sentence at the time of day of its UTC field (GGA,
//        RMC, GLL, GNS, ZDA, GST, GBS), those without one right after the
//        one before
//   anything else                          a plain capture: every byte as it
//        is, at line speed; a marker line at the start of a line begins a
//        timed run appended to it
//
// In a timed capture, the block right before a "$" or "!" is the
// capture's own. One with a bad checksum, or without a time, is taken off
// and its sentence has no time; one that never closes (a line end or a
// start first, or longer than a block may be) is no block: its bytes go
// on as they came. A source's own blocks, before the capture's, go on as
// they came too, as any bytes between sentences. Each of these is counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "platform/host/clock.h"

namespace line {

class timed_reader {
 public:
  enum class form : std::uint8_t { undecided, plain, timed, signalk, gpsfake };

  // Where a sentence with a time begins: at the at'th byte given to the
  // line since the start.
  struct mark {
    std::uint64_t at = 0;
    platform::wall_time when{};
  };
  // What is ready for the line: bytes, and the marks among them in order.
  struct output {
    std::deque<std::uint8_t> bytes;
    std::deque<mark> marks;
    std::uint64_t total = 0;  // bytes ever appended
  };

  // What was skipped or mended, for the journal and the exit report.
  struct counts {
    std::uint64_t bad_blocks = 0;              // bad checksum or no time: taken off
    std::uint64_t unterminated_blocks = 0;     // never closed: kept as bytes
    std::uint64_t skipped_lines = 0;           // Signal K's lines of other kinds
    std::uint64_t lines_without_sentence = 0;  // Signal K's N lines without one
    std::uint64_t comment_lines = 0;           // gpsfake's
  };

  explicit timed_reader(output& out) : out_(out) {}

  // The file's next bytes.
  void take(const std::uint8_t* bytes, std::size_t count);
  // The end of the file: what is held goes on as it is.
  void end();

  form shape() const { return form_; }
  // A timed capture of a network feed (its first marker line says so).
  bool feed() const { return feed_; }
  const counts& skipped() const { return counts_; }

  // Longest line held to be told (the first, a marker, a gpsfake line).
  static constexpr std::size_t longest_held = 256;

 private:
  enum state_t : std::uint8_t {
    first_line,   // the file's first line, held until its form is told
    ground,       // plain, or timed between blocks and starts
    hash_line,    // a line that may be a marker, held
    block,        // a block, held up to its closing "\"
    after_block,  // after its "\": whose block it is
    sk_time,      // Signal K: the digits of the time
    sk_kind,      // its kind's letter
    sk_semicolon,
    sk_first,     // the first byte after "N;": a sentence's start?
    sk_sentence,  // the sentence, to the line end
    skip_line,    // a line skipped, to its LF
    gf_line,      // gpsfake: a line, held to read its time
    gf_rest,      // the rest of one too long to hold, as it comes
  };

  void step(std::uint8_t byte);
  void decide_form();
  void replay_held();
  void emit(std::uint8_t byte);
  void emit_held();
  void mark_here(platform::wall_time when);
  void end_hash_line();
  void end_block_as_bytes();
  void end_gpsfake_line();
  void begin_line();
  void skip_rest(std::uint8_t byte, std::uint64_t& count);

  output& out_;
  form form_ = form::undecided;
  bool feed_ = false;
  state_t state_ = first_line;
  bool line_start_ = true;
  std::string held_;
  std::uint64_t number_ = 0;  // Signal K's time so far
  std::size_t digits_ = 0;
  std::uint8_t kind_ = 0;                // Signal K's line kind
  std::uint64_t* skip_count_ = nullptr;  // what the line skipped counts as
  // gpsfake's clock: the day (of 1970) a time of day is on, and the last.
  std::int64_t gf_day_ = 0;
  std::int64_t gf_last_ms_ = -1;
  counts counts_;
};

}  // namespace line
