// The terminal may take nothing for minutes: an ssh session on a bad link, a
// serial console held by flow control, a pty whose other side has stopped
// reading. Nothing the monitor does may wait for it. A frame is sent as far
// as the terminal takes it and the rest is kept, never cut: a cut could fall
// inside an escape sequence or a character and leave the terminal garbled.
// No new frame is made while part of one waits, so what waits is at most
// one frame (two and the termination message on the way out).
#include "platform/console/console_output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/host/clock.h"

namespace platform {

console_output::console_output(int fd, std::optional<terminal_renderer> renderer)
    : fd_(fd), renderer_(std::move(renderer)) {}

void console_output::flush(screen_model& model, time_point now, bool now_or_never) {
  if (unsent() > 0 && !now_or_never) {
    send();
    if (unsent() > 0) return;
  }
  if (!renderer_) return;
  std::size_t before = pending_.size();
  renderer_->render(model, now, pending_);
  if (pending_.size() > before) send();
}

void console_output::put_text(std::string_view text) {
  if (refused_) return;
  pending_.append(text);
  send();
}

bool console_output::finish(time_point deadline) {
  if (renderer_) {
    renderer_->finish(pending_);
    send();
  }
  while (unsent() > 0) {
    const auto left = milliseconds_until(deadline, time_point::clock::now());
    pollfd room{fd_, POLLOUT, 0};
    int ready = left.count() > 0 ? ::poll(&room, 1, static_cast<int>(left.count())) : 0;
    if (ready == 0 || (ready < 0 && errno != EINTR)) break;
    send();
  }
  bool all_sent = unsent() == 0;
  pending_.clear();
  sent_ = 0;
  return all_sent;
}

void console_output::send() {
  while (unsent() > 0 && !refused_) {
    ssize_t n = ::write(fd_, pending_.data() + sent_, unsent());
    if (n > 0) {
      sent_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The terminal has gone (hung up); the hang-up ends the program.
    gone();
  }
  if (sent_ == pending_.size()) {
    pending_.clear();
    sent_ = 0;
  }
}

void console_output::gone() {
  refused_ = true;
  renderer_.reset();
  pending_.clear();
  sent_ = 0;
}

}  // namespace platform
