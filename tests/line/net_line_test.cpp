// Network feeds on the loopback: a tcp server that drops and comes back, one
// that sends faster than the line carries, and udp datagrams.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <set>
#include <string>
#include <vector>

#include "platform/host/report.h"
#include "platform/line/tcp_line.h"
#include "platform/line/udp_line.h"
#include "tests/support/file_text.h"
#include "tests/support/line_helpers.h"

namespace {

using namespace line;
using namespace support;

// A listening tcp server on the loopback, on a port of its own or a given one.
struct server {
  std::uint16_t port = 0;  // before the listener, which sets it
  unique_fd listener;
  unique_fd client;

  explicit server(std::uint16_t on_port = 0) : listener(listen_on_loopback(on_port, port)) {
    EXPECT_NE(port, 0) << "cannot listen on the loopback";
  }
  // Takes the line's connection, waiting up to a second for it.
  bool accept() {
    if (!readable(listener.get(), 1000)) return false;
    client.reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return static_cast<bool>(client);
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(::send(client.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  std::string value() const { return "tcp:127.0.0.1:" + std::to_string(port); }
};

std::unique_ptr<tcp_line> open_tcp(const std::string& host, std::uint16_t port,
                                   virtual_clock& clock) {
  auto made = tcp_line::open("tcp:" + host + ":" + std::to_string(port), host, std::to_string(port),
                             clock.fn());
  EXPECT_TRUE(made) << made.error();
  if (!made) return nullptr;
  return std::move(made.value());
}

// Plays the delivery thread until the line has taken in `total` bytes from
// the feed (or a second of silence).
void take_in(tcp_line& l, std::uint64_t total) {
  while (l.feed().bytes_taken() < total && l.fd() >= 0 && readable(l.fd(), 1000)) l.on_readable();
  ASSERT_EQ(l.feed().bytes_taken(), total);
}

// Plays the delivery thread until the line has given up the connection.
void see_drop(tcp_line& l) {
  for (int i = 0; i < 100 && l.fd() >= 0; ++i)
    if (readable(l.fd(), 1000)) l.on_readable();
  ASSERT_LT(l.fd(), 0) << "the drop was not noticed";
}

TEST(TcpLine, ReconnectsWithBackOffWhenTheServerDropsAndComesBack) {
  virtual_clock clock;
  auto s = std::make_unique<server>();
  const std::uint16_t port = s->port;
  auto l = open_tcp("127.0.0.1", port, clock);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->status().state, line::link_state::connecting);
  ASSERT_TRUE(s->accept());
  s->send("$IIMTW,18.5,C*10\r\n");
  take_in(*l, 18);
  EXPECT_EQ(take_all(*l), "$IIMTW,18.5,C*10\r\n");
  EXPECT_EQ(l->timeout(), std::nullopt) << "connected and fed: no timer";
  EXPECT_EQ(l->status().state, line::link_state::connected);

  // The server goes away mid-sentence; the half sentence must not reach the
  // line, to be spliced with what comes after the reconnection.
  s->send("$IIDBT,044.1,f");
  take_in(*l, 32);
  s.reset();
  see_drop(*l);
  EXPECT_EQ(l->timeout(), 1000ms);
  EXPECT_EQ(l->status().state, line::link_state::retrying);
  EXPECT_EQ(l->status().retry_at, clock.now + 1000ms) << "the next attempt, for the countdown";

  // While it stays away, each try waits twice as long, up to 30 s.
  for (auto wait : {2000ms, 4000ms, 8000ms, 16000ms, 30000ms, 30000ms}) {
    clock.advance(l->timeout().value());
    l->on_timer();
    if (l->fd() >= 0) see_drop(*l);  // refused
    EXPECT_EQ(l->timeout(), wait);
  }

  // Back on the same port: the next try connects and the feed goes on.
  s = std::make_unique<server>(port);
  clock.advance(l->timeout().value());
  l->on_timer();
  ASSERT_TRUE(s->accept());
  s->send("$IIDBT,044.1,f,013.4,M,007.3,F*12\r\n");
  take_in(*l, 32 + 35);
  EXPECT_EQ(take_all(*l), "$IIDBT,044.1,f,013.4,M,007.3,F*12\r\n");
  EXPECT_EQ(l->status().state, line::link_state::connected);

  // The back-off starts afresh after a good connection.
  s.reset();
  see_drop(*l);
  EXPECT_EQ(l->timeout(), 1000ms);
}

// Up is told by writability, which a quiet server follows with nothing to
// read; a refusal by either. The line asks for writability only while the
// attempt is under way.
TEST(TcpLine, AQuietServerIsConnectedOnceItAcceptsAndARefusalIsSeenAtOnce) {
  virtual_clock clock;
  server s;
  auto l = open_tcp("127.0.0.1", s.port, clock);
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->wants_writable());
  ASSERT_TRUE(s.accept());
  ASSERT_TRUE(ready(l->fd(), POLLOUT, 1000));
  l->on_readable();
  EXPECT_EQ(l->status().state, line::link_state::connected);
  EXPECT_FALSE(l->wants_writable()) << "a connected socket is always writable";
  EXPECT_EQ(l->timeout(), std::nullopt) << "no attempt's time-out left";

  // Nobody listens any more: the next attempt is refused, told at once.
  const std::uint16_t port = s.port;
  s.client.reset();
  see_drop(*l);
  s.listener.reset();
  clock.advance(l->timeout().value());
  l->on_timer();
  ::testing::internal::CaptureStderr();
  if (l->fd() >= 0 && ready(l->fd(), POLLIN | POLLOUT, 1000)) l->on_readable();
  EXPECT_LT(l->fd(), 0) << "refused by port " << port;
  EXPECT_EQ(l->status().state, line::link_state::retrying);
  ::testing::internal::GetCapturedStderr();
}

TEST(TcpLine, AServerThatHangsUpEveryConnectionIsJournaledOnceAMinute) {
  // Each connection gets a sentence and is closed at once: the line is up,
  // then down, and tries again a second later, for 130 s.
  virtual_clock clock;
  server s;
  auto l = open_tcp("127.0.0.1", s.port, clock);
  ASSERT_TRUE(l);
  const std::string name = l->name();
  ::testing::internal::CaptureStderr();
  std::uint64_t taken = 0;
  for (int cycle = 0; cycle < 130; ++cycle) {
    ASSERT_TRUE(s.accept()) << "cycle " << cycle;
    s.send("$IIMTW,18.5,C*10\r\n");
    s.client.reset();
    take_in(*l, taken += 18);
    EXPECT_EQ(take_all(*l), "$IIMTW,18.5,C*10\r\n");
    see_drop(*l);
    clock.advance(l->timeout().value());
    l->on_timer();
  }
  l.reset();
  platform::report_print();
  const std::vector<std::string> lines = lines_of(::testing::internal::GetCapturedStderr());
  const std::string lost = name + ": connection lost (closed by the server); trying again";
  const std::vector<std::string> expected = {
      lost + "\n",
      name + ": connected\n",
      lost + " (61 times so far)\n",
      name + ": connected\n",
      lost + " (121 times so far)\n",
      name + ": connected\n",
      name + ": connection down 130 times\n",
  };
  EXPECT_EQ(lines, expected);
}

TEST(TcpLine, AServerFasterThanTheLineGivesWholeSentencesAndCountsTheRest) {
  // 2,000 bytes a second of a real recording, the line taking 480, for 20 s
  // of line time in steps of 10 ms.
  const std::vector<std::string> sent_all =
      lines_of(support::file_text(support::recording_path("sarima-v-2006-01-14.nmea")));
  virtual_clock clock;
  server s;
  auto l = open_tcp("127.0.0.1", s.port, clock);
  ASSERT_TRUE(l);
  l->set_format(line_format{});
  ASSERT_TRUE(s.accept());

  std::size_t next_line = 0;
  std::uint64_t sent_bytes = 0;
  std::set<std::string> sent_sentences;  // from the "$", with CR LF
  std::size_t sentences_sent = 0;
  double send_budget = 0;
  double line_budget = 0;
  std::string got;
  for (int step = 0; step < 2000; ++step) {
    std::string chunk;
    for (send_budget += 20; send_budget >= sent_all[next_line].size(); ++next_line) {
      const std::string& line = sent_all[next_line];
      send_budget -= line.size();
      chunk += line;
      const std::size_t start = line.find('$');
      if (start == std::string::npos) continue;
      sent_sentences.insert(line.substr(start, line.find_last_not_of("\r\n") + 1 - start) + "\r\n");
      ++sentences_sent;
    }
    if (!chunk.empty()) {
      s.send(chunk);
      sent_bytes += chunk.size();
      take_in(*l, sent_bytes);
    }
    clock.advance(10ms);
    line_budget += 4.8;
    line_event e;
    for (; line_budget >= 1 && l->next(e); line_budget -= 1) got += static_cast<char>(e.value);
  }
  const std::size_t on_its_way = got.empty() || got.back() == '\n' ? 0 : 1;
  std::size_t got_sentences = 0;
  for (const std::string& line : lines_of(got)) {
    if (line.back() != '\n') break;  // the one on its way
    EXPECT_TRUE(sent_sentences.count(line)) << "reached the line but was never sent: " << line;
    ++got_sentences;
  }
  const live_feed& feed = l->feed();
  EXPECT_EQ(got_sentences + feed.skipped() + feed.waiting() + on_its_way, sentences_sent);
  EXPECT_GT(feed.replaced(), sentences_sent / 2) << "three quarters cannot be carried";
  EXPECT_EQ(feed.dropped(), 0u);
  EXPECT_EQ(l->status().sentences_skipped, feed.skipped())
      << "the status line's count of what the overload policy kept off the line";
}

TEST(TcpLine, ConnectsOverIpv6) {
  unique_fd probe(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  if (!probe || ::bind(probe.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    GTEST_SKIP() << "no IPv6 loopback here";
  ASSERT_EQ(::listen(probe.get(), 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&a), &len);
  virtual_clock clock;
  auto l = open_tcp("::1", ntohs(a.sin6_port), clock);
  ASSERT_TRUE(l);
  ASSERT_TRUE(readable(probe.get(), 1000));
  unique_fd client(::accept4(probe.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_EQ(::send(client.get(), "$IIHDM,123.4,M*1F\r\n", 19, 0), 19);
  take_in(*l, 19);
  EXPECT_EQ(take_all(*l), "$IIHDM,123.4,M*1F\r\n");
}

void send_datagram(int family, std::uint16_t port, const std::string& bytes) {
  unique_fd s(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_storage to{};
  socklen_t len;
  if (family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&to);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a->sin_port = htons(port);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&to);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    a->sin6_port = htons(port);
    len = sizeof *a;
  }
  ASSERT_EQ(::sendto(s.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), len),
            static_cast<ssize_t>(bytes.size()));
}

TEST(UdpLine, TakesEachDatagramInOrderOverIpv4AndIpv6) {
  const std::uint16_t port = free_udp_port();
  auto made = udp_line::open("udp:" + std::to_string(port), port);
  ASSERT_TRUE(made) << made.error();
  auto& l = made.value();
  l->set_format(line_format{});
  // Two in one, then one of its own.
  send_datagram(AF_INET, port, "$IIMTW,18.5,C*10\r\n$IIHDM,123.4,M*1F\r\n");
  send_datagram(AF_INET, port, "$IIDBT,044.1,f,013.4,M,007.3,F*12\r\n");
  EXPECT_EQ(receive(*l, 72),
            "$IIMTW,18.5,C*10\r\n$IIHDM,123.4,M*1F\r\n$IIDBT,044.1,f,013.4,M,007.3,F*12\r\n");

  unique_fd probe(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!probe) GTEST_SKIP() << "no IPv6 here";
  send_datagram(AF_INET6, port, "$IIMTW,18.6,C*13\r\n");
  EXPECT_EQ(receive(*l, 18), "$IIMTW,18.6,C*13\r\n");
}

TEST(UdpLine, ADatagramEndsTheSentenceItLeavesOpen) {
  const std::uint16_t port = free_udp_port();
  auto made = udp_line::open("udp:" + std::to_string(port), port);
  ASSERT_TRUE(made) << made.error();
  auto& l = made.value();
  // Without a line end, then the rest of a sentence that can no longer be
  // whole, then a sentence.
  send_datagram(AF_INET, port, "$IIMTW,17.5,C*10");
  send_datagram(AF_INET, port, "013.4,M,007.3,F*12\r\n");
  send_datagram(AF_INET, port, "$IIDBT,044.1,f,013.4,M,007.3,F*12\r\n");
  EXPECT_EQ(receive(*l, 53), "$IIMTW,17.5,C*10\r\n$IIDBT,044.1,f,013.4,M,007.3,F*12\r\n");
  EXPECT_EQ(l->feed().discarded(), 18u);
}

}  // namespace
