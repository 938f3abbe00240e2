#include "platform/line/capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/host/report.h"
#include "platform/host/text_file.h"
#include "platform/line/log_file.h"
#include "platform/line/tag_block.h"

namespace line {

namespace {

// Opens path to append to. A FIFO is opened for reading too (on Linux), so
// that the open neither waits for a reader nor fails without one, and a
// reader that goes away raises no SIGPIPE: the FIFO just fills.
unique_fd open_for_append(const std::string& path, int& error) {
  struct stat st {};
  int mode = O_WRONLY | O_CREAT | O_APPEND;
  if (::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) mode = O_RDWR;
  unique_fd file(::open(path.c_str(), mode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (!file) error = errno;
  return file;
}

std::string bytes_text(std::uint64_t count) { return platform::plural(count, " byte", " bytes"); }

// Whether a file ends a line (or is empty, or no file): a marker line must
// begin one.
bool ends_a_line(const std::string& path) {
  unique_fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
    return true;
  char last = 0;
  return ::pread(file.get(), &last, 1, st.st_size - 1) != 1 || last == '\n';
}

}  // namespace

opened_capture capture::open(const std::string& path, platform::clock_fn clock, form shape,
                             const capture_source& from) {
  int error = 0;
  unique_fd file = open_for_append(path, error);
  if (!file) return opened_capture::failed(std::string("cannot open: ") + std::strerror(error));
  // The line's bytes on a terminal would be control sequences to it.
  if (::isatty(file.get())) return opened_capture::failed("a terminal: expected a file or a FIFO");
  std::unique_ptr<capture> made(new capture(path, std::move(file), std::move(clock), shape));
  if (shape == form::timed) {
    made->marker_ = std::string(tag_block::marker) +
                    std::string(from.feed ? tag_block::feed_kind : tag_block::line_kind) + " " +
                    from.name + "\r\n";
    made->marker_due_ = true;
    made->marker_starts_line_ = ends_a_line(path);
  }
  return made;
}

capture::capture(std::string path, unique_fd file, platform::clock_fn clock, form shape)
    : path_(std::move(path)),
      file_(std::move(file)),
      clock_(platform::or_steady_clock(std::move(clock))),
      form_(shape) {
  struct stat st {};
  if (::fstat(file_.get(), &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
  buffer_.reserve(buffer_size);
  next_check_ = clock_() + check_interval;
}

capture::~capture() { close(); }

// Timed, a block goes before each "$" and "!": whatever the source sends
// between sentences is kept as it came, and a start that another cuts short
// is a sentence's start as the readers see it. The block is the same for
// all the read's sentences, so it is made once, at the first.
void capture::write(const std::uint8_t* bytes, std::size_t count, platform::wall_time received) {
  if (form_ == form::plain) {
    append(bytes, count);
    return;
  }
  if (marker_due_ && count > 0 && !closed_) begin_run();
  char block[tag_block::longest_time_block];
  std::size_t block_size = 0;
  const std::uint8_t* end = bytes + count;
  const std::uint8_t* from = bytes;
  for (const std::uint8_t* at = bytes; at < end; ++at) {
    if (*at != '$' && *at != '!') continue;
    append(from, static_cast<std::size_t>(at - from));
    if (block_size == 0) block_size = tag_block::write_time(received, block);
    append(reinterpret_cast<const std::uint8_t*>(block), block_size);
    from = at;
  }
  append(from, static_cast<std::size_t>(end - from));
}

void capture::append(const std::uint8_t* bytes, std::size_t count) {
  if (closed_ || count == 0) return;
  while (count > 0) {
    if (buffer_.size() >= buffer_size) {
      // Full (a marker line for a new file may go beyond): the file takes
      // what it will now, unless it just refused.
      const platform::steady_time now = clock_();
      if (now >= retry_at_) drain(now);
      if (buffer_.size() >= buffer_size) break;
    }
    if (buffer_.empty()) first_pending_ = clock_();
    const std::size_t taken = std::min(count, buffer_size - buffer_.size());
    buffer_.insert(buffer_.end(), bytes, bytes + taken);
    bytes += taken;
    count -= taken;
  }
  if (count > 0) lose(count);
}

void capture::before_wait(std::optional<std::chrono::nanoseconds> wait) {
  if (closed_ || buffer_.empty()) return;
  const platform::steady_time now = clock_();
  if (now < retry_at_) return;
  const platform::steady_time deadline = first_pending_ + longest_wait;
  if (now >= deadline || !wait || now + *wait > deadline) drain(now);
}

void capture::close() {
  if (closed_) return;
  closed_ = true;
  if (!buffer_.empty()) drain(clock_());
  if (!buffer_.empty()) {
    // Said in the exit report, not in the journal as well.
    lost_ += buffer_.size();
    lost_reason_ = failure_;
    buffer_.clear();
  }
  if (lost_ > 0)
    platform::report_set("capture " + path_,
                         path_ + ": " + bytes_text(lost_) + " not captured (" + lost_reason_ + ")");
  file_.reset();
}

bool capture::is_file_of(int fd) const {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

// Writes what the file takes now; what it refuses stays pending, and the file
// is tried again check_interval later.
void capture::drain(platform::steady_time now) {
  reopen_if_moved(now);
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(file_.get(), buffer_.data() + done, buffer_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int error = n < 0 ? errno : EIO;
    failure_ = error == EAGAIN || error == EWOULDBLOCK ? std::string("the FIFO took no more")
                                                       : std::string(std::strerror(error));
    retry_at_ = now + check_interval;
    break;
  }
  if (done == buffer_.size()) failure_.clear();
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(done));
}

void capture::reopen_if_moved(platform::steady_time now) {
  if (now < next_check_) return;
  next_check_ = now + check_interval;
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) return;
  int error = 0;
  unique_fd fresh = open_for_append(path_, error);
  if (!fresh) {
    if (!moved_told_)
      platform::journal(path_ + ": moved away, and cannot be opened anew (" + std::strerror(error) +
                        "); writing on to the moved file");
    moved_told_ = true;
    return;
  }
  if (::fstat(fresh.get(), &st) != 0) return;
  file_ = std::move(fresh);
  device_ = st.st_dev;
  inode_ = st.st_ino;
  moved_told_ = false;
  if (form_ == form::timed) {
    // The bytes pending follow the marker, in the new file.
    marker_starts_line_ = ends_a_line(path_);
    begin_run();
  }
}

// A timed capture's file begins each run, and a new file after a move,
// with the marker line, before the first bytes; on a line of its own when
// bytes precede it.
void capture::begin_run() {
  marker_due_ = false;
  std::string text = marker_starts_line_ ? "" : "\r\n";
  text += marker_;
  if (buffer_.empty()) first_pending_ = clock_();
  buffer_.insert(buffer_.begin(), text.begin(), text.end());
}

void capture::lose(std::size_t count) {
  if (lost_ == 0)
    platform::journal(path_ + ": bytes not captured (" + failure_ +
                      "); the exit report gives their count");
  lost_ += count;
  lost_reason_ = failure_;
}

opened_capture open_capture(const char* value, const char* form_value, int com1_fd,
                            const capture_source& from) {
  capture::form shape = capture::form::timed;
  if (form_value != nullptr && std::strcmp(form_value, "plain") == 0)
    shape = capture::form::plain;
  else if (form_value != nullptr && std::strcmp(form_value, "timed") != 0)
    return opened_capture::failed(std::string("NMEAMON_CAPTURE_FORM=") + form_value +
                                  ": expected timed (each sentence with its time, the default) "
                                  "or plain (the bytes alone)");
  if (value == nullptr) return std::unique_ptr<capture>();
  if (*value == '\0')
    return opened_capture::failed(
        "NMEAMON_CAPTURE is empty: expected a file to append COM1's bytes to");
  const std::string named = std::string("NMEAMON_CAPTURE=") + value + ": ";
  // Looked at before the file is opened, which would create it.
  if (is_the_log(value))
    return opened_capture::failed(named + "that is " + platform::log_name +
                                  ", where the records go: a capture needs a file of its own");
  opened_capture opened = capture::open(value, {}, shape, from);
  if (!opened) return opened_capture::failed(named + opened.error());
  if (com1_fd >= 0 && opened.value()->is_file_of(com1_fd))
    return opened_capture::failed(named +
                                  "the file NMEAMON_COM1 reads: a replay cannot capture itself");
  return opened;
}

}  // namespace line
