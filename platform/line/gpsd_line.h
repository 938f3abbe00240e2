// COM1 wired to gpsd (gpsd:HOST[:PORT]), for a boat where gpsd already owns
// the instruments' serial port.
//
// The line is a tcp_line to gpsd's port (2947 unless given): the same
// non-blocking connect, back-off and fair overload policy. On every
// connection it asks gpsd to watch in raw mode, so that gpsd passes on each
// device's NMEA sentences as they were received; gpsd's own replies (JSON
// objects, one a line) are kept off the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host/clock.h"
#include "platform/line/tcp_line.h"

namespace line {

// gpsd's registered port.
constexpr char gpsd_port[] = "2947";
// Sent on every connection: start watching, sentences as received.
constexpr char gpsd_watch_request[] = "?WATCH={\"enable\":true,\"raw\":1}\n";

// Resolves host and port as tcp_line::open does; the reason when the name
// cannot be resolved.
opened<tcp_line> open_gpsd(std::string name, const std::string& host, const std::string& port,
                           platform::clock_fn clock = {});

// What gpsd sends in raw mode: the devices' lines as received, and between
// them lines of its own that begin with "{" (the VERSION greeting, DEVICES,
// WATCH, ERROR). Reads split lines anywhere, so a line's kind is decided by
// its first byte and held to its end: the feed's lexer tells them apart
// (replies::gpsd). A reply longer than any gpsd sends (a peer that never
// ends one) is discarded beyond that length, and counted. Each connection
// begins with a line, as the feed's cut() at the last one's loss leaves it.
class gpsd_session final : public tcp_session {
 public:
  std::string on_connect() override { return gpsd_watch_request; }
  void take(live_feed& feed, const std::uint8_t* bytes, std::size_t count,
            platform::wall_time received) override {
    feed.take(bytes, count, received, sentence_lexer::replies::gpsd);
  }
};

}  // namespace line
