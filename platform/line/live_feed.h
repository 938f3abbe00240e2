// What a network feed sends, on its way to a line that carries less.
//
// A hub may send faster than 4800 baud carries. Its bytes are taken as they
// come and kept for the line, at most about one second of line time of them;
// what would go beyond that is dropped a whole line at a time (a sentence
// from its "$" or "!" to the end of its line, or a line of other bytes), never
// part of one. What reaches the line is thus a stream of whole lines that lags
// the feed by about a second at most.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/line/host_line.h"

namespace line {

class live_feed {
 public:
  // name: the NMEAMON_COM1 value, for the exit report and the journal.
  explicit live_feed(std::string name);

  // The line's format sets how much may wait: one second of line time.
  void set_format(const line_format& format);

  // Bytes as they come from the feed; each batch goes to the capture first.
  void take(const std::uint8_t* bytes, std::size_t count);
  void set_capture(byte_sink* capture) { capture_ = capture; }
  // The feed broke off (a connection dropped): a line it left unfinished can
  // never be whole and is discarded.
  void cut();

  // The next character for the line, if one is waiting.
  bool next(line_event& event);

  std::size_t waiting() const { return waiting_.size(); }
  // The most that may wait.
  std::size_t limit() const { return limit_; }
  // Sentences dropped since the start.
  std::uint64_t dropped() const { return dropped_; }
  // Bytes taken from the feed since the start, kept or not.
  std::uint64_t bytes_taken() const { return bytes_taken_; }

 private:
  void end_line();
  void count_drop();

  std::string name_;
  unsigned baud_ = 4800;
  std::size_t limit_ = 0;
  std::deque<std::uint8_t> waiting_;  // whole lines, for the line
  std::vector<std::uint8_t> line_;    // the line being received
  bool line_holds_sentence_ = false;  // a "$" or "!" came in it
  bool line_too_long_ = false;        // it outgrew the limit and cannot be kept
  std::uint64_t dropped_ = 0;
  std::uint64_t bytes_taken_ = 0;
  byte_sink* capture_ = nullptr;
};

}  // namespace line
