// COM1 wired to an NMEA-over-TCP server (tcp:HOST:PORT).
//
// The name is resolved once, at start-up; connecting never blocks. A refused
// or dropped connection is tried again after a back-off that doubles from one
// second to thirty, trying the host's addresses in turn. The feed goes
// through a live_feed, so a server faster than the line keeps every address
// on the screen with whole sentences, never parts of one. A server that
// speaks a protocol of its own around the sentences (gpsd) is served by a
// tcp_session.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/clock.h"
#include "platform/host/report.h"
#include "platform/line/host_line.h"
#include "platform/line/live_feed.h"
#include "platform/line/unique_fd.h"

namespace line {

// One address a name resolved to.
struct socket_address {
  sockaddr_storage address{};
  socklen_t length = 0;
};

// A protocol spoken on the connection: what to ask the server for each time
// the connection is up, and which of the received bytes are the feed's.
class tcp_session {
 public:
  virtual ~tcp_session() = default;
  // The connection is up (data came, or it answered): the request to send.
  virtual std::string on_connect() = 0;
  // Bytes from the server, in order; the feed's go to feed.take().
  // received: when they were read.
  virtual void take(live_feed& feed, const std::uint8_t* bytes, std::size_t count,
                    platform::wall_time received) = 0;
};

class tcp_line final : public host_line {
 public:
  // Resolves host and port (given as text, e.g. "::1" and "10110"); the
  // reason when the name cannot be resolved. Without a session, all the
  // server sends is the feed.
  static opened<tcp_line> open(std::string name, const std::string& host, const std::string& port,
                               platform::clock_fn clock = {},
                               std::unique_ptr<tcp_session> session = {});

  tcp_line(std::string name, std::vector<socket_address> addresses, platform::clock_fn clock,
           std::unique_ptr<tcp_session> session = {});

  std::string name() const override { return name_; }
  int fd() const override { return socket_.get(); }
  void on_readable() override;
  bool wants_input() const override { return static_cast<bool>(socket_); }
  bool wants_writable() const override { return socket_ && !connected_; }
  std::optional<std::chrono::milliseconds> timeout() const override;
  void on_timer() override;
  bool next(line_event& event) override { return feed_.next(event); }
  void set_format(const line_format& format) override { feed_.set_format(format); }
  void set_modem_control(bool, bool) override {}
  // Sent to the server when connected; lost otherwise.
  void transmit(std::uint8_t byte) override;
  link_status status() const override;
  bool is_feed() const override { return true; }
  // What the feed takes, a session's own replies left out.
  void set_capture(byte_sink* capture) override { feed_.set_capture(capture); }
  void set_sentence_tap(sentence_tap* tap) override { feed_.set_tap(tap); }

  const live_feed& feed() const { return feed_; }

 private:
  void connect_next();
  void on_disconnected(const std::string& why);
  void on_connected();
  bool answered();

  std::string name_;
  std::vector<socket_address> addresses_;
  std::size_t next_address_ = 0;
  platform::clock_fn clock_;
  std::unique_ptr<tcp_session> session_;
  live_feed feed_;
  // Each time the connection is lost or cannot be made: a server that resets
  // every connection at once is journaled once a minute.
  platform::recurring_condition down_;
  std::vector<std::uint8_t> buffer_;
  unique_fd socket_;                  // connecting or connected; none while waiting
  bool connected_ = false;            // the server answered: data came, or it is up
  bool lost_ = false;                 // down since the last connection
  platform::steady_time deadline_{};  // next attempt, or the end of the attempt
  std::chrono::seconds backoff_;
};

}  // namespace line
