// What each kind of line hands the raw capture: every byte its source sent,
// as received, whatever reaches the wire.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/pc_clock.h"
#include "platform/line/byte_sink.h"
#include "platform/line/file_line.h"
#include "platform/line/gpsd_line.h"
#include "platform/line/live_feed.h"
#include "platform/line/sim_line.h"
#include "platform/line/tcp_line.h"
#include "platform/line/tty_line.h"
#include "platform/line/udp_line.h"
#include "tests/support/file_text.h"
#include "tests/support/line_helpers.h"
#include "tests/support/scratch_folder.h"

namespace {

using namespace line;
using namespace support;
using namespace std::chrono_literals;

// The capture's side: what it was handed, in order.
struct recorded_bytes final : byte_sink {
  std::string bytes;
  int batches = 0;
  using byte_sink::write;
  // Appending by count keeps NUL bytes, which the serial test sends. The receive time is dropped,
  // since the tests using this sink compare only content and number of calls.
  void write(const std::uint8_t* data, std::size_t count, platform::wall_time) override {
    bytes.append(reinterpret_cast<const char*>(data), count);
    ++batches;
  }
};

TEST(LineCapture, ASerialPortHandsOverItsCharactersWithTheMarksUndone) {
  pty p;
  auto made = tty_line::open(p.path);
  ASSERT_TRUE(made) << made.error();
  auto& l = made.value();
  recorded_bytes capture;
  // The capture is set before anything is written to the port, so the first byte is already due to
  // it.
  l->set_capture(&capture);
  l->set_format(line_format{});
  // Every value; 0xFF comes from the port doubled, as a mark would.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // With the loop's last value this puts three 0xFF in a row, then an ordinary sentence: 256 + 2 +
  // 10 = 268 bytes in all.
  all += "\xff\xff$GPAAA,1\r\n";
  p.write(all);
  EXPECT_EQ(receive(*l, all.size()), all);
  EXPECT_EQ(capture.bytes, all);
  // The bound leaves room for the 268 bytes to arrive in several reads, yet a call for each byte
  // would far exceed it.
  EXPECT_LT(capture.batches, 10) << "a batch a read, not a call a byte";
}

TEST(LineCapture, AReplayHandsOverTheFileAsItReadsIt) {
  const std::string path = support::recording_path("paccup-start-2008-07-14.nmea");
  const std::string recorded = support::file_text(path);
  auto made = file_line::open(path, path);
  ASSERT_TRUE(made) << made.error();
  auto& l = made.value();
  recorded_bytes capture;
  l->set_capture(&capture);
  std::string replayed;
  // Taking the characters out after each read lets the replayed text build up in file order next
  // to the capture, so both can be held against the same recording.
  while (l->wants_input()) {
    l->on_readable();
    replayed += take_all(*l);
  }
  EXPECT_EQ(replayed, recorded);
  EXPECT_EQ(capture.bytes, recorded);
}

// The capture of a replay at 10x is stamped with the PC's calendar, which
// runs at its speed: replayed at 1x, it comes as the PC received it.
TEST(LineCapture, AReplayAtTenTimesItsSpeedIsStampedWithThePcsTime) {
  // Keeps just the stamp of each batch, as this test is about time and not content.
  struct stamped_bytes final : byte_sink {
    std::vector<platform::wall_time> times;
    using byte_sink::write;
    void write(const std::uint8_t*, std::size_t, platform::wall_time received) override {
      times.push_back(received);
    }
  } capture;
  platform::set_pc_speed(10);
  {
    const std::string path = support::recording_path("paccup-start-2008-07-14.nmea");
    auto made = file_line::open(path, path);
    ASSERT_TRUE(made) << made.error();
    auto& l = made.value();
    l->set_capture(&capture);
    // One read before the pause gives the first stamp; the reads after it give the later ones, so
    // the pause lies between front and back.
    l->on_readable();
    take_all(*l);
    std::this_thread::sleep_for(200ms);  // 2 s of the PC's
    while (l->wants_input()) {
      l->on_readable();
      take_all(*l);
    }
  }
  // Set back once the block has destroyed the line, and ahead of the ASSERT below, which leaves
  // the test at once when it fails.
  platform::set_pc_speed(1);
  // The span needs a batch from each side of the pause, and front() and back() need a vector that
  // isn't empty.
  ASSERT_GE(capture.times.size(), 2u);
  const auto span = capture.times.back() - capture.times.front();
  EXPECT_GE(span, 1900ms) << "the host's time: 0.2 s";
  // At ten times the speed, 20 s is 2 s of real time, which leaves a slow machine some room above
  // the 0.2 s pause.
  EXPECT_LT(span, 20s);
}

TEST(LineCapture, ATcpFeedHandsOverAllItSentThoughTheLineCarriedLess) {
  // Twenty seconds of line at once: the line keeps about one of them.
  const std::string sent = support::file_text(support::recording_path("sarima-v-2006-01-14.nmea"));
  // Makes sure that substr below yields the full 9600 bytes: at 480 characters a second, twenty
  // seconds of line.
  ASSERT_GT(sent.size(), 9600u);
  std::uint16_t port = 0;
  unique_fd listener = listen_on_loopback(0, port);
  ASSERT_NE(port, 0);
  // Nothing advances this clock, so by the line's own time the whole piece arrives in one instant.
  virtual_clock clock;
  auto made = tcp_line::open("tcp:127.0.0.1:" + std::to_string(port), "127.0.0.1",
                             std::to_string(port), clock.fn());
  ASSERT_TRUE(made) << made.error();
  auto& l = made.value();
  recorded_bytes capture;
  l->set_capture(&capture);
  l->set_format(line_format{});
  ASSERT_TRUE(readable(listener.get(), 1000));
  unique_fd server(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  const std::string piece = sent.substr(0, 9600);
  // MSG_NOSIGNAL turns a closed connection into a failed send instead of a signal that would end
  // the test program. A partial send must fail here, because the loop below waits for the whole
  // piece.
  ASSERT_EQ(::send(server.get(), piece.data(), piece.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(piece.size()));
  while (l->feed().bytes_taken() < piece.size() && readable(l->fd(), 1000)) l->on_readable();

  EXPECT_EQ(capture.bytes, piece);
  // Without this check the test could pass with a line that dropped nothing, and so prove nothing
  // about the capture being taken ahead of the drop.
  EXPECT_LT(take_all(*l).size(), piece.size() / 2) << "the line kept it all: no drop was tried";
}

TEST(LineCapture, GpsdHandsOverTheDevicesSentencesWithoutItsOwnReplies) {
  const std::string reply = "{\"class\":\"DEVICE\",\"path\":\"/dev/ttyUSB0\"}\r\n";
  const std::string dbt = "$IIDBT,0041.3,f,0012.6,M,0006.8,F*2E\r\n";
  const std::string mtw = "$IIMTW,18.5,C*10\r\n";
  gpsd_session session;
  live_feed feed("gpsd:test");
  recorded_bytes capture;
  feed.set_capture(&capture);
  session.on_connect();
  // Cut anywhere, as reads cut it.
  const std::string stream = reply + dbt + reply + mtw + reply;
  // Steps of 7 put both kinds of text in one piece: the first reply is 42 bytes and the depth
  // sentence 38, so the piece at 77 holds the sentence's last 3 bytes and the next reply's first
  // 4.
  for (std::size_t at = 0; at < stream.size(); at += 7) {
    const std::string piece = stream.substr(at, 7);
    session.take(feed, reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size(),
                 std::chrono::system_clock::now());
  }
  EXPECT_EQ(capture.bytes, dbt + mtw);
}

TEST(LineCapture, UdpHandsOverEachDatagramEndedAsTheLineEndsIt) {
  const std::uint16_t port = free_udp_port();
  auto made = udp_line::open("udp:" + std::to_string(port), port);
  ASSERT_TRUE(made) << made.error();
  auto& l = made.value();
  recorded_bytes capture;
  l->set_capture(&capture);
  l->set_format(line_format{});
  unique_fd sender(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  // Connecting a datagram socket sends nothing; it fixes the destination, so that plain send() can
  // be used below.
  ASSERT_EQ(::connect(sender.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  // One without a line end, one with, two in one.
  for (const std::string datagram :
       {"$IIHDM,123.4,M*1F", "$IIMTW,18.5,C*10\r\n", "$IIMTW,18.6,C*13\r\n$IIHDM,123.5,M*1E"})
    ASSERT_EQ(::send(sender.get(), datagram.data(), datagram.size(), 0),
              static_cast<ssize_t>(datagram.size()));
  // The first and third datagrams gain a CR LF at their end, while the second, which brought its
  // own, gets no second one.
  const std::string expected =
      "$IIHDM,123.4,M*1F\r\n$IIMTW,18.5,C*10\r\n$IIMTW,18.6,C*13\r\n$IIHDM,123.5,M*1E\r\n";
  // Several reads may be needed for the three datagrams. The loop ends when enough bytes are in,
  // when nothing more comes in the wait, or after ten rounds, so a missing datagram fails the
  // comparison instead of hanging the test.
  for (int i = 0; i < 10 && capture.bytes.size() < expected.size() && readable(l->fd(), 1000); ++i)
    l->on_readable();
  EXPECT_EQ(capture.bytes, expected);
}

TEST(LineCapture, TheBuiltInInstrumentHandsOverWhatItSends) {
  virtual_clock clock;
  sim_line sim(7, 1137237112, clock.fn());
  recorded_bytes capture;
  sim.set_capture(&capture);
  std::string sent;
  // The timer is called before the clock moves, so the five calls fall at seconds 0 to 4.
  for (int second = 0; second < 5; ++second) {
    sim.on_timer();
    sent += take_all(sim);
    clock.advance(1s);
  }
  // More than 1500 bytes must have come, or the comparison below could hold between two empty
  // strings.
  EXPECT_GT(sent.size(), 5 * 300u);
  EXPECT_EQ(capture.bytes, sent);
  EXPECT_EQ(capture.batches, 5) << "one batch a second";
}

}  // namespace
