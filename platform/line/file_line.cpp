#include "platform/line/file_line.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/host/report.h"

namespace line {

opened<file_line> file_line::open(std::string name, const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return opened<file_line>::failed(std::string("cannot open: ") + std::strerror(errno));
  // A FIFO is opened for writing too, so that it has a writer of its own: it
  // then never reports hang-up or end of file when the last other writer goes
  // (on Linux; the open does not wait for a writer either), and the next
  // writer's bytes simply follow.
  int mode = S_ISFIFO(st.st_mode) ? O_RDWR : O_RDONLY;
  unique_fd file(::open(path.c_str(), mode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return opened<file_line>::failed(std::string("cannot open: ") + std::strerror(errno));
  return std::unique_ptr<file_line>(new file_line(std::move(name), std::move(file)));
}

file_line::file_line(std::string name, unique_fd file)
    : name_(std::move(name)), file_(std::move(file)) {}

bool file_line::wants_input() const { return file_ && buffer_.size() <= buffer_size / 2; }

void file_line::on_readable() {
  if (!file_ || buffer_.size() >= buffer_size) return;
  std::uint8_t bytes[buffer_size];
  ssize_t got = ::read(file_.get(), bytes, buffer_size - buffer_.size());
  if (got > 0) {
    buffer_.insert(buffer_.end(), bytes, bytes + got);
    if (capture_) capture_->write(bytes, static_cast<std::size_t>(got));
  } else if (got == 0) {
    file_.reset();  // the end of the recording: quiet from here on
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    std::string what = name_ + ": cannot read: " + std::strerror(errno) + "; the replay stopped";
    platform::journal(what);
    platform::report_set(name_, what);
    file_.reset();
  }
}

bool file_line::next(line_event& event) {
  if (buffer_.empty()) return false;
  event = line_event{line_event::character, buffer_.front(), err_none};
  buffer_.pop_front();
  return true;
}

}  // namespace line
