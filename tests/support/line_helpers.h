// Helpers for the tests of what COM1 is wired to: a clock the test moves, a
// pty, and the delivery thread's part played by hand.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/clock.h"
#include "platform/line/host_line.h"
#include "platform/line/unique_fd.h"
#include "tests/support/nobody.h"
#include "tests/support/pty.h"
#include "tests/support/recordings.h"

namespace support {

using namespace std::chrono_literals;

// What a sentence tap is handed: the bytes received and each whole sentence.
struct recording_tap final : line::sentence_tap {
  void received(std::size_t count) override { bytes += count; }
  void sentence(std::span<const std::uint8_t> text) override {
    sentences.emplace_back(text.begin(), text.end());
  }
  std::size_t bytes = 0;
  std::vector<std::string> sentences;
};

// A clock that moves only when the test says so.
struct virtual_clock {
  platform::steady_time now{std::chrono::hours(1)};
  platform::clock_fn fn() {
    return [this] { return now; };
  }
  void advance(std::chrono::nanoseconds by) { now += by; }
};

// Waits, with a bound, for a descriptor to be ready for `events`.
inline bool ready(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, timeout_ms) == 1;
}

// Waits, with a bound, for a descriptor to become readable.
inline bool readable(int fd, int timeout_ms) { return ready(fd, POLLIN, timeout_ms); }

// Takes every character the line has ready, as bytes.
inline std::string take_all(line::host_line& l) {
  std::string out;
  line::line_event e;
  while (l.next(e))
    if (e.kind == line::line_event::character) out += static_cast<char>(e.value);
  return out;
}

// Plays the delivery thread until `want` characters have come or the line
// stays silent for a second: waits for the descriptor, lets the line read.
inline std::string receive(line::host_line& l, std::size_t want) {
  std::string out;
  while (out.size() < want) {
    out += take_all(l);
    if (out.size() >= want) break;
    if (l.fd() < 0 || !readable(l.fd(), 1000)) break;
    l.on_readable();
  }
  return out;
}

// A tcp socket listening on the loopback, on the given port or (0) one of
// its own; port says which, and is 0 when it could not be bound.
inline line::unique_fd listen_on_loopback(std::uint16_t on_port, std::uint16_t& port) {
  line::unique_fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int on = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(on_port);
  socklen_t len = sizeof a;
  port = 0;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::listen(listener.get(), 4) == 0 &&
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  return listener;
}

// A udp port on the loopback that no one is bound to just now.
inline std::uint16_t free_udp_port() {
  line::unique_fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
    ADD_FAILURE() << "no free udp port";
  return ntohs(a.sin_port);
}

// The lines of a text, each with its line end.
inline std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.emplace_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// What a port's refusal names when the holder is this test's own process:
// "in use by line_tests (pid 1234)".
inline std::string in_use_by_this_process() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return "in use by " + name + " (pid " + std::to_string(::getpid()) + ")";
}

// A pseudo-terminal: the test holds the master side, the line opens the
// slave at `path`.
struct pty {
  line::unique_fd master;
  std::string path;
  pty() {
    support::pty_master made = support::open_pty_master();
    master.reset(made.fd);
    path = made.slave_name;
  }
  void write(std::string_view bytes) const {
    ASSERT_EQ(::write(master.get(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  // What the line sent, waiting up to a second for the first of it.
  std::string read() const {
    std::string out;
    if (!readable(master.get(), 1000)) return out;
    char bytes[4096];
    ssize_t got;
    while ((got = ::read(master.get(), bytes, sizeof bytes)) > 0) out.append(bytes, got);
    return out;
  }
};

}  // namespace support
