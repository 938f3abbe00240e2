// COM1 wired to NMEA datagrams (udp:PORT), as hubs and plotters broadcast
// them. The port is bound on every interface, IPv6 and IPv4 alike where the
// host has both; each datagram's bytes go in order through a live_feed, and
// the datagram's end ends any sentence it left open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/line/host_line.h"
#include "platform/line/live_feed.h"
#include "platform/line/unique_fd.h"

namespace line {

class udp_line final : public host_line {
 public:
  // Binds the port; the reason when it cannot be bound.
  static opened<udp_line> open(std::string name, std::uint16_t port);

  std::string name() const override { return name_; }
  int fd() const override { return socket_.get(); }
  void on_readable() override;
  bool wants_input() const override { return true; }
  bool next(line_event& event) override { return feed_.next(event); }
  void set_format(const line_format& format) override { feed_.set_format(format); }
  void set_modem_control(bool, bool) override {}
  // Nobody listens on the other side.
  void transmit(std::uint8_t) override {}
  link_status status() const override { return {link_state::listening, {}, feed_.skipped()}; }
  bool is_feed() const override { return true; }
  void set_capture(byte_sink* capture) override;
  void set_sentence_tap(sentence_tap* tap) override { feed_.set_tap(tap); }

  const live_feed& feed() const { return feed_; }

 private:
  udp_line(std::string name, unique_fd socket);

  std::string name_;
  unique_fd socket_;
  live_feed feed_;
  std::vector<std::uint8_t> datagram_;
  byte_sink* capture_ = nullptr;
};

}  // namespace line
