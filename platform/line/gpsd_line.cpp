#include "platform/line/gpsd_line.h"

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
  // feed in one piece.
  std::size_t run = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t byte = bytes[i];
    switch (state_) {
      case line_start:
        if (byte == '{') {
          feed.take(bytes + run, i - run);
          state_ = gpsd_reply;
        } else if (byte != '\r' && byte != '\n') {
          state_ = device_line;
        }
        break;
      case device_line:
        if (byte == '\r' || byte == '\n') state_ = line_start;
        break;
      case gpsd_reply:
        // gpsd ends its lines with CR LF; the LF is the end.
        if (byte == '\n') {
          state_ = line_start;
          run = i + 1;
        }
        break;
    }
  }
  if (state_ != gpsd_reply) feed.take(bytes + run, count - run);
}

}  // namespace line
