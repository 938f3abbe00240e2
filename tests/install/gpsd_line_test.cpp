// COM1 wired to gpsd: the watch request on every connection, the devices'
// sentences passed on and gpsd's own replies kept off the line, a gpsd that
// goes away and comes back, and the values that cannot be used. And a
// serial port that gpsd reads, which COM1 may not take beside it.
#include "platform/line/gpsd_line.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/line/live_feed.h"
#include "platform/line/open_line.h"
#include "platform/line/port_holders.h"
#include "tests/support/line_helpers.h"
#include "tests/support/scratch_folder.h"

namespace {

using namespace line;
using namespace support;

const std::string watch_request = "?WATCH={\"enable\":true,\"raw\":1}\n";
const std::string devices_request = "?DEVICES;\n";
const std::string version_reply =
    "{\"class\":\"VERSION\",\"release\":\"3.22\",\"rev\":\"3.22\",\"proto_major\":3,"
    "\"proto_minor\":14}\r\n";
const std::string devices_reply =
    "{\"class\":\"DEVICES\",\"devices\":[{\"class\":\"DEVICE\",\"path\":\"/dev/ttyUSB0\","
    "\"driver\":\"NMEA0183\",\"activated\":\"2026-12-22T11:00:00.000Z\",\"flags\":1,"
    "\"native\":0,\"bps\":4800,\"parity\":\"N\",\"stopbits\":1,\"cycle\":1.00}]}\r\n";
const std::string watch_reply =
    "{\"class\":\"WATCH\",\"enable\":true,\"json\":false,\"nmea\":false,\"raw\":1,"
    "\"scaled\":false,\"timing\":false,\"split24\":false,\"pps\":false}\r\n";
const std::string dbt = "$IIDBT,0041.3,f,0012.6,M,0006.8,F*2E\r\n";
const std::string mtw = "$IIMTW,18.5,C*10\r\n";
const std::string vhw = "$IIVHW,180.,T,178.,M,05.25,N,09.72,K*5C\r\n";

// A gpsd on the loopback. Each serve() takes connections in a thread, the
// way gpsd does: the VERSION greeting first, then the answer to the
// client's request. ?DEVICES; (a look before a serial port is taken, from
// this or another program under test) gets `devices`, or no answer at all
// when that is empty, and the next connection is taken. Once the watch
// request has come, the given pieces follow as separate sends; that
// connection is then hung up, or held until the fake goes.
class fake_gpsd {
 public:
  explicit fake_gpsd(std::uint16_t on_port = 0) {
    listener_ = support::listen_on_loopback(on_port, port);
    bound_ = port != 0;
    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) == 0) {
      stop_read_.reset(stop[0]);
      stop_write_.reset(stop[1]);
    }
  }
  ~fake_gpsd() {
    stop_write_.reset();  // the thread sees the end of the pipe
    if (server_.joinable()) server_.join();
  }

  bool bound() const { return bound_; }
  std::string value() const { return "gpsd:127.0.0.1:" + std::to_string(port); }

  enum after_t { hang_up, hold };
  void serve(std::vector<std::string> pieces, after_t after) {
    request_ = std::promise<std::string>();
    requested_ = request_.get_future();
    if (server_.joinable()) server_.join();
    server_ = std::thread([this, pieces = std::move(pieces), after] { run(pieces, after); });
  }
  // The line the client sent after the greeting.
  std::string request() {
    if (requested_.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      return "(no request in time)";
    return requested_.get();
  }

  std::uint16_t port = 0;
  std::string devices = devices_reply;

 private:
  void run(const std::vector<std::string>& pieces, after_t after) {
    for (;;) {
      if (!until_ready(listener_.get(), 5000)) return request_.set_value("(no connection)");
      unique_fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) return request_.set_value("(accept failed)");
      send(client, version_reply);
      std::string line;
      char c;
      while (line.empty() || line.back() != '\n') {
        if (!until_ready(client.get(), 5000) || ::read(client.get(), &c, 1) != 1) break;
        line += c;
      }
      if (line == devices_request) {
        if (devices.empty())
          until_ready(client.get(), 10000);  // until the client gives up
        else
          send(client, devices);
        continue;
      }
      request_.set_value(line);
      if (line == watch_request)
        for (const std::string& piece : pieces) send(client, piece);
      if (after == hold) until_ready(client.get(), 10000);  // until the line goes
      return;
    }
  }
  // Waits for fd to be readable; false when it was not in time, or the fake
  // is going.
  bool until_ready(int fd, int timeout_ms) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
    return ::poll(fds, 2, timeout_ms) > 0 && fds[1].revents == 0;
  }
  static void send(const unique_fd& client, const std::string& bytes) {
    ::send(client.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

  unique_fd listener_;
  unique_fd stop_read_;
  unique_fd stop_write_;
  bool bound_ = false;
  std::thread server_;
  std::promise<std::string> request_;
  std::future<std::string> requested_;
};

// Plays the delivery thread until the line has given up its connection.
void see_drop(host_line& l) {
  for (int i = 0; i < 100 && l.fd() >= 0; ++i)
    if (readable(l.fd(), 1000)) l.on_readable();
  ASSERT_LT(l.fd(), 0) << "the drop was not noticed";
}

TEST(GpsdLine, AsksForRawSentencesAndPassesOnOnlyTheDevicesLines) {
  fake_gpsd gpsd;
  ASSERT_TRUE(gpsd.bound());
  gpsd.serve(
      {devices_reply + watch_reply, dbt, "{\"class\":\"DEVICE\",\"activated\":0}\r\n", mtw + vhw},
      fake_gpsd::hold);
  open_result com1 = open_com1(gpsd.value().c_str());
  ASSERT_TRUE(com1) << com1.error();
  EXPECT_EQ(com1.value()->name(), gpsd.value());

  const std::string expected = dbt + mtw + vhw;
  EXPECT_EQ(receive(*com1.value(), expected.size()), expected);
  EXPECT_EQ(gpsd.request(), watch_request);
}

TEST(GpsdLine, WithoutAPortItIsGpsdsOwn) {
  fake_gpsd gpsd(2947);
  if (!gpsd.bound()) GTEST_SKIP() << "port 2947 is taken on this machine";
  gpsd.serve({dbt}, fake_gpsd::hold);
  open_result com1 = open_com1("gpsd:127.0.0.1");
  ASSERT_TRUE(com1) << com1.error();
  EXPECT_EQ(receive(*com1.value(), dbt.size()), dbt);
  EXPECT_EQ(gpsd.request(), watch_request);
}

TEST(GpsdLine, AsksAgainAfterGpsdWentAwayAndCameBack) {
  virtual_clock clock;
  auto gpsd = std::make_unique<fake_gpsd>();
  ASSERT_TRUE(gpsd->bound());
  const std::uint16_t port = gpsd->port;
  // gpsd stops in the middle of a sentence.
  gpsd->serve({dbt + "$IIVHW,18"}, fake_gpsd::hang_up);
  auto made = open_gpsd("gpsd:127.0.0.1:" + std::to_string(port), "127.0.0.1", std::to_string(port),
                        clock.fn());
  ASSERT_TRUE(made) << made.error();
  auto& l = made.value();
  EXPECT_EQ(receive(*l, dbt.size()), dbt);
  EXPECT_EQ(gpsd->request(), watch_request);
  gpsd.reset();
  see_drop(*l);

  // While it is away the line keeps trying.
  clock.advance(l->timeout().value());
  l->on_timer();
  if (l->fd() >= 0) see_drop(*l);  // refused

  // Back on its port: a new connection, a new request, and the half
  // sentence from before never reaches the line.
  gpsd = std::make_unique<fake_gpsd>(port);
  ASSERT_TRUE(gpsd->bound());
  gpsd->serve({devices_reply + watch_reply + mtw}, fake_gpsd::hold);
  clock.advance(l->timeout().value());
  l->on_timer();
  EXPECT_EQ(receive(*l, mtw.size()), mtw);
  EXPECT_EQ(gpsd->request(), watch_request);
}

TEST(GpsdLine, ValuesThatCannotBeUsedSayWhatAndWhy) {
  const std::string expected_form =
      ": expected gpsd:HOST or gpsd:HOST:PORT, an IPv6 address in brackets: gpsd:[::1]";
  for (const char* value : {"gpsd:", "gpsd::2947", "gpsd:host:", "gpsd:host:29x", "gpsd:::1",
                            "gpsd:[::1", "gpsd:[::1]:", "gpsd:[::1]2947"}) {
    open_result r = open_com1(value);
    EXPECT_FALSE(r) << value;
    EXPECT_EQ(r.error(), std::string("NMEAMON_COM1=") + value + expected_form);
  }
  for (const char* port : {"0", "65536"}) {
    open_result r = open_com1((std::string("gpsd:host:") + port).c_str());
    EXPECT_FALSE(r) << port;
    EXPECT_EQ(r.error(), std::string("NMEAMON_COM1=gpsd:host:") + port + ": port " + port +
                             " is out of range: 1 to 65535");
  }
  open_result r = open_com1("gpsd:nohost.invalid");
  EXPECT_FALSE(r);
  EXPECT_TRUE(
      r.error().starts_with("NMEAMON_COM1=gpsd:nohost.invalid: cannot resolve nohost.invalid: "))
      << r.error();
}

TEST(GpsdLine, AGpsdThatIsNotUpYetIsNoStartUpError) {
  // A port nobody listens on: the line is made and keeps trying.
  std::uint16_t port;
  {
    fake_gpsd gone;
    port = gone.port;
  }
  for (const std::string& value :
       {"gpsd:127.0.0.1:" + std::to_string(port), "gpsd:[::1]:" + std::to_string(port)}) {
    open_result r = open_com1(value.c_str());
    EXPECT_TRUE(r) << value << ": " << r.error();
  }
}

// The DEVICES answer of a gpsd that reads the given paths.
std::string devices_of(const std::vector<std::string>& paths) {
  std::string answer = "{\"class\":\"DEVICES\",\"devices\":[";
  for (const std::string& path : paths) {
    if (answer.back() == '}') answer += ',';
    answer += "{\"class\":\"DEVICE\",\"path\":\"" + path +
              "\",\"driver\":\"NMEA0183\",\"activated\":\"2026-12-22T11:00:00.000Z\","
              "\"flags\":1,\"native\":0,\"bps\":4800,\"parity\":\"N\",\"stopbits\":1}";
  }
  return answer + "]}\r\n";
}

dev_t device_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_rdev;
}

// Before a serial port is taken, the gpsd on this machine is asked which
// devices it reads; a path it names is the port when it leads to the same
// device. Each case is gpsd's answer and whether the port is among them.
TEST(GpsdReads, APortIsGpsdsWhenItsDevicesLeadToIt) {
  support::scratch_folder dir;
  pty p;
  const std::string link = dir / "by-id";
  ASSERT_EQ(::symlink(p.path.c_str(), link.c_str()), 0);
  std::string escaped;  // as a JSON writer may send it: "\/dev\/pts\/3"
  for (char c : p.path) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
  struct {
    const char* legend;
    std::string answer;
    bool reads;
  } const cases[] = {
      {"named by its path", devices_of({p.path}), true},
      {"named by a link to it, as /dev/serial/by-id names it", devices_of({link}), true},
      {"its slashes escaped", devices_of({escaped}), true},
      {"among others, one of them no file", devices_of({"tcp://hub:10110", "/dev/null", p.path}),
       true},
      {"another device only", devices_reply, false},
      {"no device", devices_of({}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    fake_gpsd gpsd;
    ASSERT_TRUE(gpsd.bound());
    gpsd.devices = c.answer;
    gpsd.serve({}, fake_gpsd::hang_up);
    EXPECT_EQ(gpsd_reads(device_of(p.path), std::to_string(gpsd.port)), c.reads);
  }
}

// Start-up is not held up by a gpsd that is not there or does not answer:
// each case is a peer on the port, and the answer is no within a fraction
// of a second (the patience of 250 ms, and the wait for the machine).
TEST(GpsdReads, NoGpsdOrOneThatDoesNotAnswerIsNoAtOnce) {
  pty p;
  std::uint16_t nobody;
  { nobody = fake_gpsd().port; }
  fake_gpsd silent;  // greets, and never answers ?DEVICES;
  ASSERT_TRUE(silent.bound());
  silent.devices.clear();
  silent.serve({}, fake_gpsd::hang_up);
  std::uint16_t mute_port = 0;  // takes the connection, and never a word
  unique_fd mute = listen_on_loopback(0, mute_port);
  ASSERT_NE(mute_port, 0);
  struct {
    const char* legend;
    std::uint16_t port;
  } const cases[] = {{"nothing listening", nobody},
                     {"a gpsd that does not answer", silent.port},
                     {"a peer that says nothing", mute_port}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(gpsd_reads(device_of(p.path), std::to_string(c.port)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
}

// What a user is told when gpsd reads the port: the way to share it.
TEST(GpsdReads, APortThatGpsdReadsIsRefusedWithTheWayToShareIt) {
  pty p;
  fake_gpsd gpsd(2947);
  if (!gpsd.bound()) GTEST_SKIP() << "port 2947 is taken on this machine";
  gpsd.devices = devices_of({p.path});
  gpsd.serve({}, fake_gpsd::hang_up);
  open_result com1 = open_com1(p.path.c_str());
  EXPECT_FALSE(com1);
  EXPECT_EQ(com1.error(), "NMEAMON_COM1=" + p.path +
                              ": in use by gpsd (localhost:2947): set NMEAMON_COM1=gpsd:localhost");
}

// gpsd's stream cut anywhere, as reads may cut it; each case is the pieces
// the session is given and what the feed then holds for the line.
TEST(GpsdSession, TellsTheDevicesLinesFromGpsdsOwnHoweverTheyAreCut) {
  const std::string reply = "{\"class\":\"DEVICE\",\"path\":\"/dev/ttyUSB0\"}\r\n";
  const std::string endless(100000, 'x');
  struct {
    const char* legend;
    std::vector<std::string> pieces;
    std::string line_gets;
    std::uint64_t discarded;
  } const cases[] = {
      {"sentences pass as they are", {dbt + mtw}, dbt + mtw, 0},
      {"replies between sentences are left out", {reply + dbt + reply + reply + mtw}, dbt + mtw, 0},
      {"a reply cut in three",
       {"{\"class\":\"DEV", "ICE\",\"path\":\"/dev/tty", "S0\"}\r\n" + dbt},
       dbt,
       0},
      {"a reply cut between its CR and LF",
       {reply.substr(0, reply.size() - 1), "\n" + dbt},
       dbt,
       0},
      {"a sentence cut just before a brace inside it",
       {"$IIXDR,C,", "{1,C*00\r\n"},
       "$IIXDR,C,{1,C*00\r\n",
       0},
      {"a reply right after a sentence's CR, cut there",
       {"$IIMTW,18.5,C*10\r", reply},
       "$IIMTW,18.5,C*10\r\n",
       0},
      {"an empty line, then a reply", {"\r\n" + reply + mtw}, mtw, 0},
      {"a reply cut after its brace", {"{", "\"class\":\"ERROR\"}\r\n", mtw}, mtw, 0},
      {"lines from a device that is not NMEA are discarded", {"b562010714\r\n" + mtw}, mtw, 10},
      {"a reply that never ends is discarded beyond 64 KiB, in whatever pieces",
       {"{\"class\":\"", endless, endless, "\r\n" + mtw},
       mtw,
       10 + 2 * endless.size() + 2 - std::size_t{64} * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    gpsd_session session;
    live_feed feed("gpsd:test");
    session.on_connect();
    for (const std::string& piece : c.pieces)
      session.take(feed, reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size(),
                   std::chrono::system_clock::now());
    std::string got;
    line_event e;
    while (feed.next(e)) got += static_cast<char>(e.value);
    EXPECT_EQ(got, c.line_gets);
    EXPECT_EQ(feed.discarded(), c.discarded);
  }
}

TEST(GpsdSession, ANewConnectionStartsAtALineStart) {
  // The last connection broke in a sentence; the next one's greeting is
  // gpsd's own and must not be taken for the rest of it.
  gpsd_session session;
  live_feed feed("gpsd:test");
  EXPECT_EQ(session.on_connect(), watch_request);
  const std::string half = "$IIVHW,18";
  session.take(feed, reinterpret_cast<const std::uint8_t*>(half.data()), half.size(),
               std::chrono::system_clock::now());
  feed.cut();
  EXPECT_EQ(session.on_connect(), watch_request);
  const std::string next = version_reply + mtw;
  session.take(feed, reinterpret_cast<const std::uint8_t*>(next.data()), next.size(),
               std::chrono::system_clock::now());
  std::string got;
  line_event e;
  while (feed.next(e)) got += static_cast<char>(e.value);
  EXPECT_EQ(got, mtw);
}

}  // namespace
