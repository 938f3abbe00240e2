// The raw capture (NMEAMON_CAPTURE=FILE): every byte COM1's source sends,
// appended to a file as it was received, so that NMEAMON_COM1=FILE replays
// the passage.
//
// Timed (the default form), each sentence carries the moment its first byte
// was received, as a TAG block right before its "$" or "!" (tag_block.h),
// and each run begins with a marker line that names the source's kind, so
// that a replay places the sentences as they came. Everything else is as
// the source sent it: without the blocks and the marker lines (and the line
// end put before a marker where the file ended mid-line) the file is the
// plain form, byte for byte (NMEAMON_CAPTURE_FORM=plain), for a tool that
// cannot skip them.
//
// The program must never wait for the file. Bytes are kept in a bounded
// buffer and written in batches on a descriptor that does not block: a FIFO
// whose reader has stopped or a full disk leaves them in the buffer, and what
// the buffer cannot hold is counted (the exit report, and the journal once)
// instead of waited for. A failed write is tried again a second later, not
// sooner, so a file that takes nothing costs one system call a second.
//
// Pending bytes are written within a second of their arrival, at the
// delivery's wake-ups: at the first one after they have waited
// longest_wait, or at the last one before it sleeps beyond that. So a capture
// arms no timer of its own, and a quiet line costs nothing. What is left at
// exit is written when the capture is closed.
//
// A capture moved away (logrotate without copytruncate) is noticed when it is
// next written, at most once a second, by comparing the path's device and
// inode with the open file's; the path is then opened anew. Until that
// succeeds, the bytes go on to the moved file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/clock.h"
#include "platform/host/result.h"
#include "platform/line/byte_sink.h"
#include "platform/line/unique_fd.h"

namespace line {

class capture;
// What a timed capture's marker line names: the source, and whether it is
// a network feed.
struct capture_source {
  std::string name;
  bool feed = false;
};
// What opening a capture gives: the capture, or none and why not.
using opened_capture = platform::result<std::unique_ptr<capture>>;

class capture final : public byte_sink {
 public:
  enum class form : std::uint8_t { timed, plain };

  // Bytes held for the file, at most: at 4800 baud nine minutes of line, and
  // a fast network feed's batches are written as they fill it.
  static constexpr std::size_t buffer_size = std::size_t{256} * 1024;
  // How long a byte may wait for the file: the delivery's wake-up that finds
  // it waiting this long comes a slice later at most, still within a second.
  static constexpr std::chrono::milliseconds longest_wait{900};
  static_assert(longest_wait + platform::slice < std::chrono::seconds(1));
  // How often the path is compared with the open file, and how soon a failed
  // write is tried again.
  static constexpr std::chrono::seconds check_interval{1};

  // Opens path to append to, creating it when missing; a FIFO is opened
  // without waiting for a reader. None, with the reason, when it cannot be.
  // A timed capture begins with its marker line, on a line of its own.
  static opened_capture open(const std::string& path, platform::clock_fn clock = {},
                             form shape = form::plain, const capture_source& from = {});
  // Closes it, as close() does.
  ~capture();
  capture(const capture&) = delete;
  capture& operator=(const capture&) = delete;

  // From the line: bytes just received. They are written when they have
  // waited long enough, or at once when the buffer is full.
  using byte_sink::write;
  void write(const std::uint8_t* bytes, std::size_t count, platform::wall_time received) override;
  // From the delivery at each wake-up, before it waits again: wait is how
  // long it will sleep, none for until the line wakes it.
  void before_wait(std::optional<std::chrono::nanoseconds> wait);
  // Writes what is pending, without waiting; what the file does not take is
  // lost. The losses, if any, go into the exit report. Called once, at exit.
  void close();

  // Whether the descriptor (COM1's own) is the capture's file: a replay
  // cannot append to itself.
  bool is_file_of(int fd) const;

  const std::string& path() const { return path_; }
  // Bytes waiting for the file.
  std::size_t pending() const { return buffer_.size() - written_; }
  // Bytes that the file did not take and the buffer could not hold.
  std::uint64_t lost() const { return lost_; }

 private:
  capture(std::string path, unique_fd file, platform::clock_fn clock, form shape);
  void append(const std::uint8_t* bytes, std::size_t count);
  void begin_run();
  void drain(platform::steady_time now);
  void reopen_if_moved(platform::steady_time now);
  void lose(std::size_t count);

  std::string path_;
  unique_fd file_;
  dev_t device_ = 0;  // of the open file
  ino_t inode_ = 0;
  platform::clock_fn clock_;
  form form_;
  std::string marker_;              // a timed capture's marker line, with its line end
  bool marker_due_ = false;         // before the next bytes
  bool marker_starts_line_ = true;  // the file ends a line where it goes

  // Pending bytes are buffer_[written_...]; the first of them came at
  // first_pending_.
  std::vector<std::uint8_t> buffer_;
  std::size_t written_ = 0;
  platform::steady_time first_pending_{};

  platform::steady_time next_check_{};  // of the path
  platform::steady_time retry_at_{};    // no write before this, after a failed one
  std::string failure_;                 // why the last write failed; empty once one worked
  std::uint64_t lost_ = 0;
  std::string lost_reason_;  // the failure when bytes were last lost
  bool moved_told_ = false;  // the journal heard that the path cannot be made anew
  bool closed_ = false;
};

// What NMEAMON_CAPTURE and NMEAMON_CAPTURE_FORM (timed, the default, or
// plain) ask for, read once at start-up: a null capture when the first is
// not set; none when they cannot be used, with one line that names the
// value and the reason, e.g. "NMEAMON_CAPTURE=/tmp: cannot open: Is a
// directory". com1_fd is COM1's descriptor (-1 for none), which the capture
// must not be; nor may it be the log (see log_file.h).
opened_capture open_capture(const char* value, const char* form_value, int com1_fd,
                            const capture_source& from);

}  // namespace line
