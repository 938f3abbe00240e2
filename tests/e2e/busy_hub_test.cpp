// The built binary in tmux, COM1 wired to a loopback hub far busier than the
// line: a tcp server and a udp sender of 1,000 sentences a second, 15
// addresses of 14 to 82 bytes, for 40 s. Every address shows within 5 s of
// the start and again within 5 s of the record that cleared the table, rows
// and logged bodies are whole sentences, and the record holds every address.
// A record is due 31 s in, so each case takes 40 s (label slow).

#include "tests/support/busy_hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/checks.h"
#include "tests/e2e/pane.h"
#include "tests/line/line_test_util.h"

namespace {

using namespace std::chrono_literals;
using e2e::screen_rows;
using steady = std::chrono::steady_clock;

constexpr int sentences_a_second = 1000;
constexpr auto run_time = 40s;
constexpr auto within = 5s;

// Sends the hub's sentences at 1,000 a second in 10 ms slices through
// send_slice (the bytes of one slice, or one sentence at a time), on a
// thread of its own, until stopped; a send that fails stops it.
class hub_sender {
 public:
  hub_sender(std::function<bool(const std::vector<std::string>&)> send_slice)
      : send_slice_(std::move(send_slice)), thread_([this] { run(); }) {}
  ~hub_sender() {
    stop_ = true;
    thread_.join();
  }
  bool failed() const { return failed_; }

 private:
  void run() {
    auto next = steady::now();
    std::uint64_t n = 0;
    while (!stop_) {
      std::vector<std::string> slice;
      slice.reserve(sentences_a_second / 100);
      for (int i = 0; i < sentences_a_second / 100; ++i) slice.push_back(busy_hub::sentence(n++));
      if (!send_slice_(slice)) {
        failed_ = true;
        return;
      }
      next += 10ms;
      std::this_thread::sleep_until(next);
    }
  }

  std::function<bool(const std::vector<std::string>&)> send_slice_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::thread thread_;
};

// The table's rows of a screen: which addresses show, and the rows that
// are no whole sentence of the hub.
struct table_rows {
  std::set<int> addresses;
  std::vector<std::string> not_whole;
};

table_rows table_of(const screen_rows& screen) {
  table_rows t;
  for (std::size_t row = 1; row < 21 && row < screen.size(); ++row) {
    if (screen[row].empty()) continue;
    const int a = busy_hub::whole_body_of(screen[row]);
    if (a < 0)
      t.not_whole.push_back(screen[row]);
    else
      t.addresses.insert(a);
  }
  return t;
}

// Watches the screen for the run: each time the table starts afresh (at the
// start, and after each record, once the cleared screen has shown), every
// address must show within 5 s.
void watch_the_hub(const e2e::pane& shell, const hub_sender& sender) {
  const auto start = steady::now();
  auto phase_start = start;
  bool cleared = true;  // the screen starts empty
  bool all_shown = false;
  std::size_t log_size = 0;
  int phases = 0;
  std::vector<std::string> not_whole;
  while (steady::now() - start < run_time && !sender.failed()) {
    const auto now = steady::now();
    const table_rows t = table_of(shell.capture());
    not_whole.insert(not_whole.end(), t.not_whole.begin(), t.not_whole.end());
    if (t.addresses.size() < busy_hub::addresses) cleared = true;
    if (cleared && !all_shown && t.addresses.size() == busy_hub::addresses) {
      all_shown = true;
      ++phases;
      EXPECT_LE(now - phase_start, within)
          << "all 15 addresses showed only "
          << std::chrono::duration<double>(now - phase_start).count()
          << " s after the table started afresh";
    }
    if (!all_shown && now - phase_start > within + 1s) {
      ADD_FAILURE() << "addresses missing " << (now - phase_start) / 1s
                    << " s after the table started afresh: only " << t.addresses.size();
      all_shown = true;  // reported once a phase
    }
    const std::size_t size = shell.log().size();
    if (size != log_size) {
      // A record: the table starts afresh.
      log_size = size;
      phase_start = now;
      cleared = false;
      all_shown = false;
    }
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_FALSE(sender.failed()) << "the hub could not send";
  EXPECT_GE(phases, 2) << "the start and the record 31 s in";
  EXPECT_TRUE(not_whole.empty()) << "not a whole sentence: " << not_whole.front();
}

// The log after the run: whole records, each with every address, whole.
void check_the_log(const std::string& log) {
  const e2e::parsed_log parsed = e2e::parse_log(log);
  EXPECT_EQ(parsed.problems, e2e::faults{});
  ASSERT_GE(parsed.records.size(), 1u);
  for (const e2e::log_record& record : parsed.records) {
    std::set<int> addresses;
    for (const std::string& body : record.bodies) {
      const int a = busy_hub::whole_body_of(body);
      EXPECT_GE(a, 0) << "logged, but no whole sentence: " << body;
      addresses.insert(a);
    }
    EXPECT_EQ(addresses.size(), static_cast<std::size_t>(busy_hub::addresses))
        << "the record of " << record.date << " lacks addresses";
  }
}

// The end: a key, and an exit report that counts the replaced sentences
// and nothing dropped.
void end_it(e2e::pane& shell, const std::string& com1) {
  shell.type("q");
  ASSERT_EQ(shell.wait_exit(10s), 0);
  const std::string journal = shell.error_output();
  EXPECT_NE(journal.find(com1 + ": "), std::string::npos) << journal;
  EXPECT_NE(journal.find(" sentences replaced by a newer one of the same address"),
            std::string::npos)
      << journal;
  EXPECT_EQ(journal.find("dropped"), std::string::npos) << journal;
}

TEST(BusyHub, OverTcpEveryAddressShowsWithinFiveSecondsAndEveryRecordHoldsThemAll) {
  std::uint16_t port = 0;
  line::unique_fd listener = line_test::listen_on_loopback(0, port);
  ASSERT_NE(port, 0);
  const std::string com1 = "tcp:127.0.0.1:" + std::to_string(port);
  e2e::pane shell(e2e::launch{com1});
  ASSERT_TRUE(line_test::readable(listener.get(), 10000)) << "the binary never connected";
  line::unique_fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(client);
  {
    hub_sender sender([&](const std::vector<std::string>& slice) {
      std::string bytes;
      for (const std::string& s : slice) bytes += s;
      return ::send(client.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
             static_cast<ssize_t>(bytes.size());
    });
    watch_the_hub(shell, sender);
  }
  end_it(shell, com1);
  check_the_log(shell.log());
}

TEST(BusyHub, OverUdpEveryAddressShowsWithinFiveSecondsAndEveryRecordHoldsThemAll) {
  const std::uint16_t port = line_test::free_udp_port();
  const std::string com1 = "udp:" + std::to_string(port);
  e2e::pane shell(e2e::launch{com1});
  // Once the binary holds the port, this cannot have it.
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  ASSERT_TRUE(e2e::eventually(
      [&] {
        line::unique_fd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        return ::bind(probe.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0;
      },
      10s))
      << "the binary never bound the port";
  line::unique_fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  {
    // A datagram a sentence.
    hub_sender sender([&](const std::vector<std::string>& slice) {
      for (const std::string& sentence : slice)
        if (::sendto(s.get(), sentence.data(), sentence.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to) < 0)
          return false;
      return true;
    });
    watch_the_hub(shell, sender);
  }
  end_it(shell, com1);
  check_the_log(shell.log());
}

}  // namespace
