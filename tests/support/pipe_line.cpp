/*
 * A line fed by the test through a real pipe, so that readiness shows on a descriptor. feed writes
 * to one end, on_readable moves what has come into a buffer, and next hands it out a character at
 * a time.
 */
#include "tests/support/pipe_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

pipe_line::pipe_line() {
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  read_fd_ = fds[0];
  write_fd_ = fds[1];
}

pipe_line::~pipe_line() {
  close(read_fd_);
  close(write_fd_);
}

void pipe_line::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(write_fd_, bytes.data(), bytes.size());
    // The pipe does not block, so feeding more than it holds throws instead of hanging the test.
    if (n < 0) throw std::system_error(errno, std::generic_category(), "pipe full");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void pipe_line::on_readable() {
  // Only the characters already handed out are dropped; those not yet taken stay ahead of the new
  // ones.
  waiting_.erase(0, taken_);
  taken_ = 0;
  char buffer[4096];
  ssize_t n;
  while ((n = read(read_fd_, buffer, sizeof buffer)) > 0) {
    waiting_.append(buffer, static_cast<std::size_t>(n));
  }
}

bool pipe_line::next(pc::line_event& event) {
  if (taken_ == waiting_.size()) return false;
  event = {pc::line_event::character, static_cast<std::uint8_t>(waiting_[taken_++]), 0};
  return true;
}
