#include "platform/line/udp_line.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/host/clock.h"

namespace line {

namespace {

// The largest datagram there is, so none arrives cut short.
constexpr std::size_t largest_datagram = 65536;
// Datagrams taken at one readiness, so one call stays short under a flood:
// the delivery reads once a slice at most (platform::slice), so at most this
// many a slice; the kernel drops what a flood sends beyond.
constexpr int datagrams_per_call = 64;

// A socket bound to the port on every interface; none, with the error, when
// the port cannot be had.
unique_fd bind_all(std::uint16_t port, int& error) {
  // IPv6 with IPv4 mapped into it takes both at once.
  unique_fd s(::socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (s) {
    int off = 0;
    ::setsockopt(s.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    any.sin6_port = htons(port);
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) == 0) return s;
  }
  error = errno;
  if (error != EAFNOSUPPORT && error != EADDRNOTAVAIL) return unique_fd();
  // A host without IPv6.
  s.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (s) {
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(port);
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) == 0) return s;
  }
  error = errno;
  return unique_fd();
}

}  // namespace

opened<udp_line> udp_line::open(std::string name, std::uint16_t port) {
  int error = 0;
  unique_fd s = bind_all(port, error);
  if (!s)
    return opened<udp_line>::failed("cannot bind port " + std::to_string(port) + ": " +
                                    std::strerror(error));
  return std::unique_ptr<udp_line>(new udp_line(std::move(name), std::move(s)));
}

udp_line::udp_line(std::string name, unique_fd socket)
    : name_(std::move(name)),
      socket_(std::move(socket)),
      feed_(name_),
      datagram_(largest_datagram) {}

void udp_line::on_readable() {
  const std::uint64_t starts_before = feed_.starts();
  // The datagrams this call takes came since the delivery last looked.
  const platform::wall_time received = std::chrono::system_clock::now();
  for (int i = 0; i < datagrams_per_call; ++i) {
    if (feed_.starts() - starts_before >= live_feed::sentences_at_a_time) return;
    ssize_t got = ::recv(socket_.get(), datagram_.data(), datagram_.size(), 0);
    if (got < 0) return;  // none left (errors of earlier sends are no concern here)
    feed_.take(datagram_.data(), static_cast<std::size_t>(got), received);
    // The datagram's end ends its line: so it does in the capture too.
    static constexpr std::uint8_t line_end[] = {'\r', '\n'};
    if (capture_ && got > 0 && datagram_[got - 1] != '\r' && datagram_[got - 1] != '\n')
      capture_->write(line_end, sizeof line_end, received);
    // A sentence is never continued by another datagram.
    feed_.end_line();
  }
}

void udp_line::set_capture(byte_sink* capture) {
  capture_ = capture;
  feed_.set_capture(capture);
}

}  // namespace line
