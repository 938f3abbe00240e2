#include "platform/line/tcp_line.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/host/report.h"

namespace line {

namespace {

constexpr std::chrono::seconds first_backoff{1};
constexpr std::chrono::seconds longest_backoff{30};
// How long an attempt may go unanswered before the next address is tried.
constexpr std::chrono::seconds connect_time{10};
// A server that vanishes without closing (a hub switched off) is noticed by
// keep-alive probes: idle seconds, seconds between probes, probes.
constexpr int keepalive_idle = 10;
constexpr int keepalive_interval = 5;
constexpr int keepalive_probes = 3;
// What one readiness takes in at most: 8 reads of 64 KiB, and the delivery
// reads once a slice at most (platform::slice), thousands of times what any
// real hub sends.
// Copying a flood out of the kernel is the cost that counts: at this bound
// it stays near 1% of a core.
constexpr std::size_t read_size = std::size_t{64} * 1024;
constexpr int reads_per_call = 8;

void keep_alive(int fd) {
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &keepalive_idle, sizeof keepalive_idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &keepalive_interval, sizeof keepalive_interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &keepalive_probes, sizeof keepalive_probes);
}

}  // namespace

opened<tcp_line> tcp_line::open(std::string name, const std::string& host, const std::string& port,
                                platform::clock_fn clock, std::unique_ptr<tcp_session> session) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (status != 0)
    return opened<tcp_line>::failed(
        "cannot resolve " + host + ": " +
        (status == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(status)));
  std::vector<socket_address> addresses;
  for (addrinfo* a = found; a; a = a->ai_next) {
    socket_address one;
    one.length = a->ai_addrlen;
    std::memcpy(&one.address, a->ai_addr, a->ai_addrlen);
    addresses.push_back(one);
  }
  ::freeaddrinfo(found);
  return std::make_unique<tcp_line>(std::move(name), std::move(addresses), std::move(clock),
                                    std::move(session));
}

tcp_line::tcp_line(std::string name, std::vector<socket_address> addresses,
                   platform::clock_fn clock, std::unique_ptr<tcp_session> session)
    : name_(std::move(name)),
      addresses_(std::move(addresses)),
      clock_(platform::or_steady_clock(std::move(clock))),
      session_(std::move(session)),
      feed_(name_),
      down_(name_ + " down", name_ + ": connection down", clock_),
      buffer_(read_size),
      backoff_(first_backoff) {
  connect_next();
}

void tcp_line::connect_next() {
  const socket_address& to = addresses_[next_address_];
  next_address_ = (next_address_ + 1) % addresses_.size();
  unique_fd s(::socket(to.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!s) {
    on_disconnected(std::strerror(errno));
    return;
  }
  keep_alive(s.get());
  if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&to.address), to.length) != 0 &&
      errno != EINPROGRESS) {
    on_disconnected(std::strerror(errno));
    return;
  }
  // The answer comes as writability (up) or readability (data, or the
  // refusal): on_readable looks which.
  socket_ = std::move(s);
  connected_ = false;
  deadline_ = clock_() + connect_time;
}

void tcp_line::on_disconnected(const std::string& why) {
  socket_.reset();
  feed_.cut();
  if (!lost_) {
    down_.happened(name_ + (connected_ ? ": connection lost (" : ": cannot connect (") + why +
                   "); trying again");
    lost_ = true;
  }
  connected_ = false;
  deadline_ = clock_() + backoff_;
  backoff_ = std::min(backoff_ * 2, longest_backoff);
}

void tcp_line::on_connected() {
  connected_ = true;
  backoff_ = first_backoff;
  if (lost_) down_.over(name_ + ": connected");
  lost_ = false;
  if (!session_) return;
  // A few dozen bytes into a fresh connection's empty send buffer: all of
  // them go, or the connection is broken.
  std::string request = session_->on_connect();
  if (request.empty()) return;
  ssize_t sent = ::send(socket_.get(), request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent < 0)
    on_disconnected(std::string("cannot send the request: ") + std::strerror(errno));
  else if (static_cast<std::size_t>(sent) != request.size())
    on_disconnected("the request was cut short");
}

void tcp_line::on_readable() {
  // Bounded, in bytes and in sentences: the delivery reads once a slice
  // (platform::slice) at most, so a peer that sends without end costs a bounded share of
  // a core, and one faster than that is held back by the connection's own
  // flow control.
  if (socket_ && !connected_ && !answered()) return;
  const std::uint64_t starts_before = feed_.starts();
  // What this call reads came since the delivery last looked: one time for
  // it all.
  const platform::wall_time received = std::chrono::system_clock::now();
  for (int i = 0; i < reads_per_call && socket_; ++i) {
    if (feed_.starts() - starts_before >= live_feed::sentences_at_a_time) return;
    ssize_t got = ::read(socket_.get(), buffer_.data(), buffer_.size());
    if (got > 0) {
      if (session_)
        session_->take(feed_, buffer_.data(), static_cast<std::size_t>(got), received);
      else
        feed_.take(buffer_.data(), static_cast<std::size_t>(got), received);
      if (static_cast<std::size_t>(got) < buffer_.size()) return;  // all there was
    } else if (got == 0) {
      on_disconnected("closed by the server");
    } else {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        on_disconnected(std::strerror(errno));
      return;
    }
  }
}

// Whether the attempt under way has been answered: the connection is up
// (then noted so), or was refused or failed (then closed). Neither while it
// is still being made.
bool tcp_line::answered() {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(socket_.get(), reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
    on_connected();
    return static_cast<bool>(socket_);  // the request could not be sent
  }
  int error = 0;
  length = sizeof error;
  if (::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error != 0) on_disconnected(std::strerror(error));
  return false;
}

std::optional<std::chrono::milliseconds> tcp_line::timeout() const {
  if (socket_ && connected_) return std::nullopt;
  return platform::milliseconds_until(deadline_, clock_());
}

void tcp_line::on_timer() {
  if (socket_ && connected_) return;
  if (clock_() < deadline_) return;
  if (!socket_) {
    connect_next();
    return;
  }
  // The attempt has had its time: unanswered, it is given up.
  if (!answered() && socket_) on_disconnected("no answer");
}

link_status tcp_line::status() const {
  link_status s;
  if (!socket_)
    s.state = link_state::retrying;
  else
    s.state = connected_ ? link_state::connected : link_state::connecting;
  s.retry_at = deadline_;
  s.sentences_skipped = feed_.skipped();
  return s;
}

void tcp_line::transmit(std::uint8_t byte) {
  if (socket_) ::send(socket_.get(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace line
