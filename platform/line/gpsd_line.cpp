#include "platform/line/gpsd_line.h"

#include <cstring>
#include <utility>

namespace line {

std::unique_ptr<tcp_line> open_gpsd(std::string name, const std::string& host,
                                    const std::string& port, std::string& reason, clock_fn clock) {
  return tcp_line::open(std::move(name), host, port, reason, std::move(clock),
                        std::make_unique<gpsd_session>());
}

std::string gpsd_session::on_connect() {
  // A new connection begins with a new line; the last one's end was lost.
  state_ = line_start;
  return gpsd_watch_request;
}

void gpsd_session::take(live_feed& feed, const std::uint8_t* bytes, std::size_t count) {
  // The device bytes come in runs between gpsd's lines; each run goes to the
  // feed in one piece. Within a line only its end is looked for, with
  // memchr, so that a line that never ends costs little.
  const std::uint8_t* at = bytes;
  const std::uint8_t* const end = bytes + count;
  const std::uint8_t* run = bytes;
  while (at != end) {
    switch (state_) {
      case line_start:
        if (*at == '{') {
          feed.take(run, static_cast<std::size_t>(at - run));
          state_ = gpsd_reply;
          reply_size_ = 1;  // the brace
        } else if (*at != '\r' && *at != '\n') {
          state_ = device_line;
        }
        ++at;
        break;
      case device_line: {
        const auto* cr = static_cast<const std::uint8_t*>(
            std::memchr(at, '\r', static_cast<std::size_t>(end - at)));
        const std::uint8_t* stop = cr ? cr : end;
        const auto* lf = static_cast<const std::uint8_t*>(
            std::memchr(at, '\n', static_cast<std::size_t>(stop - at)));
        if (lf) stop = lf;
        if (stop == end) {
          at = end;
        } else {
          state_ = line_start;
          at = stop + 1;
        }
        break;
      }
      case gpsd_reply: {
        // gpsd ends its lines with CR LF; the LF is the end.
        const auto* lf = static_cast<const std::uint8_t*>(
            std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        const std::uint8_t* stop = lf ? lf + 1 : end;
        const std::size_t n = static_cast<std::size_t>(stop - at);
        // What goes beyond the longest reply is no reply but garbage.
        const std::size_t kept = reply_size_ < longest_reply ? longest_reply - reply_size_ : 0;
        if (n > kept) feed.discard(n - kept);
        reply_size_ += n;
        at = stop;
        if (lf) {
          state_ = line_start;
          run = at;
        }
        break;
      }
    }
  }
  if (state_ != gpsd_reply) feed.take(run, static_cast<std::size_t>(end - run));
}

}  // namespace line
