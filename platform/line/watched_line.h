// COM1's line as the status line sees it: a host line passed through
// unchanged, whose characters, checksums and link are counted and noted on
// the way to the UART.
//
// The figures are written where the line is called, always under the
// machine's lock (by the delivery, on either thread), and read by the main
// thread, which draws them: each is an atomic of its own with one writer at
// a time, so a count is a load and a store, not a locked read-modify-write.
// A change of the link wakes the main thread (on_change), since nothing else
// may happen then; counts are seen at the next wake-up, which the characters
// that moved them bring anyway.
//
// It also feeds a sentence tap (the instrument panel's) with what the source
// sent: a network feed's live feed frames for it, before its overload policy
// (a network line, or the replay of a network feed's timed capture); for the
// others (a serial port, a plain recording, the built-in instrument), whose
// characters all reach the UART, the watched line frames them itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/line/host_line.h"
#include "platform/line/sentence_lexer.h"

namespace line {

struct line_figures {
  // Characters handed to the UART since the start.
  std::atomic<std::uint64_t> characters{0};
  // Sentences whose checksum (the two hex digits after "*") is not the
  // exclusive or of the bytes between "$" or "!" and "*". A sentence without
  // "*" has none and is not counted.
  std::atomic<std::uint64_t> bad_checksums{0};
  // Sentences the overload policy kept off the line (a live feed's skipped).
  std::atomic<std::uint64_t> sentences_skipped{0};
  // The link: a link_state, and the next attempt's time while retrying
  // (written before the state, read after it).
  std::atomic<platform::steady_time> retry_at{};
  std::atomic<std::uint8_t> state{static_cast<std::uint8_t>(link_state::listening)};
  // Calendar seconds since when the link has been down (retrying,
  // connecting again, or the device gone), and whether it was ever up.
  std::atomic<std::int64_t> down_since{0};
  std::atomic<bool> was_connected{false};

  link_state link() const { return static_cast<link_state>(state.load(std::memory_order_acquire)); }
  platform::steady_time next_attempt() const { return retry_at.load(std::memory_order_relaxed); }
};

// The exit report's line for a link that was down at the end, e.g.
// "tcp:hub:10110: no connection since 14:02:11"; empty while it was up.
std::string link_down_report(const std::string& wiring, const line_figures& figures);

// The checksum check of one stream of characters, a byte at a time, by the
// host's sentence lexer: sentences arrive split and with garbage between
// them, and may be of any length.
class checksum_check {
 public:
  // Takes one character; true when it completes a sentence whose checksum
  // does not match (the second hex digit, or whatever stands in its place).
  bool take(std::uint8_t byte) {
    const std::uint64_t before = lexer_.bad_checksums();
    lexer_.take(byte);
    return lexer_.bad_checksums() != before;
  }
  // Bytes the check looked at, each time it did.
  std::uint64_t scanned() const { return lexer_.scanned(); }

 private:
  sentence_lexer lexer_{sentence_lexer::any_length};
};

class watched_line final : public host_line {
 public:
  using wall_clock_fn = std::function<std::int64_t()>;

  // inner: the line itself, which must outlive this. wall_clock: calendar
  // seconds, the system's unless given.
  watched_line(host_line& inner, line_figures& figures, std::function<void()> on_change,
               wall_clock_fn wall_clock = {});

  std::string name() const override { return inner_.name(); }
  int fd() const override { return inner_.fd(); }
  void on_readable() override;
  bool wants_input() const override { return inner_.wants_input(); }
  bool wants_writable() const override { return inner_.wants_writable(); }
  std::optional<std::chrono::milliseconds> timeout() const override { return inner_.timeout(); }
  void on_timer() override;
  std::optional<pc::sentence_ahead> sentence_end() const override { return inner_.sentence_end(); }
  bool next(line_event& event) override;
  void set_format(const line_format& format) override { inner_.set_format(format); }
  void set_modem_control(bool dtr, bool rts) override { inner_.set_modem_control(dtr, rts); }
  void transmit(std::uint8_t byte) override { inner_.transmit(byte); }
  link_status status() const override { return inner_.status(); }
  void set_capture(byte_sink* capture) override { inner_.set_capture(capture); }
  bool is_feed() const override { return inner_.is_feed(); }

  // Feeds `tap` (null for none) with what the source sends; set before the
  // delivery starts.
  void set_sentence_tap(sentence_tap* tap) override;

 private:
  // Notes the inner line's link and skipped count where they changed.
  void look();
  void frame(std::uint8_t byte);

  host_line& inner_;
  line_figures& figures_;
  std::function<void()> on_change_;
  wall_clock_fn wall_clock_;
  checksum_check check_;
  // The tap, for which it frames the characters of a line that is no
  // network feed.
  sentence_tap* tap_ = nullptr;
  sentence_lexer framing_;
  // What was last noted, the delivery's own copies (under the lock).
  std::uint64_t characters_ = 0;
  std::uint64_t bad_checksums_ = 0;
  link_status noted_;
};

}  // namespace line
