// COM1 wired to a recording (a capture file, a FIFO, a Signal K or gpsfake
// log): its bytes replayed as they came.
//
// The bytes are read only as the line takes them: a small buffer is refilled
// when it has run half empty, and while it is full nobody needs to wait for
// the file, so a replay neither loses a byte nor spins. At the end of a file
// the line goes quiet. A FIFO has no end: writers may come and go, each
// one's bytes are replayed in turn.
//
// A plain capture goes at line speed. A recording with times (timed_reader.h)
// puts each sentence on the line at its moment, relative to the first, on
// the line's clock, and never sooner than the line has carried what came
// before: a burst that the line cannot carry goes at line speed and the
// sentences after it are on time again once it has caught up. Times that
// cannot be a quiet line follow the PC's clock rule: a time earlier than the
// one before (a clock set back) goes on at once and the times after it count
// from it; one more than an hour later (a day between two runs appended, a
// clock set forward, a time in the future) comes after a quiet minute, so
// that the record the quiet closes is still written. A timed capture of a
// network feed goes through the live feed's overload policy, as it did
// live.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/host/clock.h"
#include "platform/line/host_line.h"
#include "platform/line/live_feed.h"
#include "platform/line/timed_reader.h"
#include "platform/line/unique_fd.h"

namespace line {

class file_line final : public host_line {
 public:
  // Bytes read ahead of the line, at most.
  static constexpr std::size_t buffer_size = 1024;
  // The longest quiet a replay keeps; a longer one is a jump of the clock.
  static constexpr std::chrono::hours longest_quiet{1};
  // What a jump is replayed as: longer than a record's interval.
  static constexpr std::chrono::minutes quiet_after_jump{1};

  // Where the recorded times are placed on the line's clock: the moment
  // `placed` is the recorded `recorded`.
  using placing_fn =
      std::function<void(platform::wall_time recorded, platform::steady_time placed)>;

  // Opens a regular file or a FIFO; the reason when it cannot be opened.
  // clock: what paces the sentences with times, the PC's unless given.
  // placing, if set, is told the placing at the first sentence with a time
  // and again after each jump of the recorded clock (not for a gpsfake log,
  // whose times have no date): the calendar of the PC that replays it.
  static opened<file_line> open(std::string name, const std::string& path,
                                platform::clock_fn clock = {}, placing_fn placing = {});
  // Puts what was skipped into the exit report.
  ~file_line() override;
  file_line(const file_line&) = delete;
  file_line& operator=(const file_line&) = delete;

  std::string name() const override { return name_; }
  int fd() const override { return file_.get(); }
  void on_readable() override;
  bool wants_input() const override;
  std::optional<std::chrono::milliseconds> timeout() const override;
  void on_timer() override;
  bool next(line_event& event) override;
  void set_format(const line_format& format) override { feed_.set_format(format); }
  void set_modem_control(bool, bool) override {}
  // A recording does not listen.
  void transmit(std::uint8_t) override {}
  link_status status() const override;
  void set_capture(byte_sink* capture) override;
  bool is_feed() const override { return reader_.feed(); }
  bool is_replay() const override { return true; }
  void set_sentence_tap(sentence_tap* tap) override { feed_.set_tap(tap); }

  timed_reader::form form() const { return reader_.shape(); }
  const timed_reader::counts& skipped() const { return reader_.skipped(); }
  // Times that jumped, back or forward beyond longest_quiet.
  std::uint64_t clock_jumps() const { return jumps_; }
  // How far the replay is: the file's size (0 for a FIFO), the bytes read
  // from it, and the lines handed to the line so far. Read on any thread.
  std::uint64_t file_size() const { return size_; }
  std::uint64_t bytes_read() const { return read_.load(std::memory_order_relaxed); }
  std::uint64_t lines_given() const { return lines_.load(std::memory_order_relaxed); }

 private:
  file_line(std::string name, unique_fd file, std::uint64_t size, platform::clock_fn clock,
            placing_fn placing);
  platform::steady_time due(const timed_reader::mark& m, platform::steady_time now) const;
  bool pass_mark(platform::steady_time now);
  void capture_free();
  void feed_due(platform::steady_time now);
  void note_skipped();
  bool next_event(line_event& event);

  std::string name_;
  unique_fd file_;  // none once a file has been read to its end
  const std::uint64_t size_;
  std::atomic<std::uint64_t> read_{0};
  std::atomic<std::uint64_t> lines_{0};
  platform::clock_fn clock_;
  placing_fn placing_told_;
  timed_reader::output out_;
  timed_reader reader_{out_};
  std::uint64_t taken_ = 0;     // bytes of out_ gone from it since the start
  std::uint64_t captured_ = 0;  // bytes of out_ handed to the capture
  // Where the times are placed: the moment `placed_` of the line's clock is
  // the recorded `recorded_`; the last mark passed, and when it was due.
  bool placing_ = false;
  platform::steady_time placed_{};
  platform::wall_time recorded_{};
  platform::wall_time last_when_{};
  platform::steady_time last_due_{};
  std::uint64_t jumps_ = 0;
  bool told_skipping_ = false;
  live_feed feed_;  // for a network feed's capture
  byte_sink* capture_ = nullptr;
};

}  // namespace line
