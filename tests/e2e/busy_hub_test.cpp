// The built binary in tmux, COM1 wired to a loopback hub far busier than the
// line: a tcp server and a udp sender of 1,000 sentences a second, 15
// addresses of 14 to 82 bytes, for 40 s. Every address shows within 5 s of
// the start and again within 5 s of the record that cleared the table, rows
// and logged bodies are whole sentences, and the record holds every address.
// Then hubs of 20, 40 and 64 addresses of 82 bytes at 2,000 sentences a
// second, with AIS sentences among them: each address the screen shows
// reaches it again within its turn, N times its sentence's time on the line
// and 2 s more, and the AIS sentences get only the line's time left, counted
// as skipped meanwhile, in the status line's count and the exit report's
// alike. A record is due 31 s in, so each case takes 40 s or more (label
// slow).

#include "tests/support/busy_hub.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/line/live_feed.h"
#include "tests/e2e/checks.h"
#include "tests/e2e/pane.h"
#include "tests/support/line_helpers.h"

namespace {

using namespace std::chrono_literals;
using e2e::screen_rows;
using steady = std::chrono::steady_clock;

constexpr int sentences_a_second = 1000;
constexpr auto run_time = 40s;
constexpr auto within = 5s;

// Sends a hub's sentences, by default the busy hub's at 1,000 a second, in
// 10 ms slices through send_slice (the bytes of one slice, or one sentence
// at a time), on a thread of its own, until stopped; a send that fails
// stops it.
class hub_sender {
 public:
  using sentence_fn = std::function<std::string(std::uint64_t)>;
  hub_sender(std::function<bool(const std::vector<std::string>&)> send_slice,
             sentence_fn sentence = support::busy_hub::sentence, int rate = sentences_a_second)
      : send_slice_(std::move(send_slice)),
        sentence_(std::move(sentence)),
        rate_(rate),
        thread_([this] { run(); }) {}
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
      slice.reserve(static_cast<std::size_t>(rate_ / 100));
      for (int i = 0; i < rate_ / 100; ++i) slice.push_back(sentence_(n++));
      if (!send_slice_(slice)) {
        failed_ = true;
        return;
      }
      next += 10ms;
      std::this_thread::sleep_until(next);
    }
  }

  std::function<bool(const std::vector<std::string>&)> send_slice_;
  sentence_fn sentence_;
  int rate_;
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
    const int a = support::busy_hub::whole_body_of(screen[row]);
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
    if (t.addresses.size() < support::busy_hub::addresses) cleared = true;
    if (cleared && !all_shown && t.addresses.size() == support::busy_hub::addresses) {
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
      const int a = support::busy_hub::whole_body_of(body);
      EXPECT_GE(a, 0) << "logged, but no whole sentence: " << body;
      addresses.insert(a);
    }
    EXPECT_EQ(addresses.size(), static_cast<std::size_t>(support::busy_hub::addresses))
        << "the record of " << record.date << " lacks addresses";
  }
}

// The end: a key, and an exit report that counts the skipped sentences, all
// of them replaced by newer ones, none for want of room.
void end_it(e2e::pane& shell, const std::string& com1) {
  shell.type("q");
  ASSERT_EQ(shell.wait_exit(10s), 0);
  const std::string journal = shell.error_output();
  EXPECT_NE(journal.find(com1 + ": "), std::string::npos) << journal;
  EXPECT_NE(journal.find(" sentences skipped, the feed sending more than 4800 baud carries: "
                         "replaced by a newer one of their address\n"),
            std::string::npos)
      << journal;
  EXPECT_EQ(journal.find("beyond"), std::string::npos) << journal;
}

TEST(BusyHub, OverTcpEveryAddressShowsWithinFiveSecondsAndEveryRecordHoldsThemAll) {
  std::uint16_t port = 0;
  line::unique_fd listener = support::listen_on_loopback(0, port);
  ASSERT_NE(port, 0);
  const std::string com1 = "tcp:127.0.0.1:" + std::to_string(port);
  e2e::pane shell(e2e::launch{com1});
  ASSERT_TRUE(support::readable(listener.get(), 10000)) << "the binary never connected";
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
  const std::uint16_t port = support::free_udp_port();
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

// A hub of many addresses: the n-th sentence is of address n % N, 82 bytes,
// its count within its address first in its digits, so that the row shows
// it; every 50th sentence is besides an AIS sentence (!) whose checksum does
// not match, so that the status line's count of bad checksums tells how
// many of them reached the line.
//
//   $PNBCX,00000042,0000...0000*HH   address 28's 43rd sentence
class many_addresses {
 public:
  static constexpr std::size_t length = 82;
  static constexpr int rate = 2000;
  static constexpr int ais_every = 50;
  static constexpr const char* ais = "!AIVDM,1,1,,A,13aEOK?P00PD2wVMdLDRhgvL289?,0*00\r\n";

  explicit many_addresses(int addresses) : addresses_(addresses) {}

  std::string sentence(std::uint64_t n) const {
    const int a = static_cast<int>(n % static_cast<std::uint64_t>(addresses_));
    char count[16];
    std::snprintf(count, sizeof count, "%08llu",
                  static_cast<unsigned long long>(n / static_cast<std::uint64_t>(addresses_)));
    std::string body = address(a) + "," + count + ",";
    body += std::string(length - 6 - body.size(), '0');
    unsigned sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return (n % ais_every == 0 ? std::string(ais) : std::string()) + "$" + body + tail;
  }
  // The address and count a row shows, if it is one of the hub's.
  std::optional<std::pair<int, int>> row(const std::string& text) const {
    if (text.size() < 15 || text.compare(0, 2, "PN") != 0 || text[5] != ',') return std::nullopt;
    const int a = (text[2] - 'A') * 26 + (text[3] - 'A');
    if (a < 0 || a >= addresses_ || text.compare(0, 5, address(a)) != 0) return std::nullopt;
    return std::make_pair(a, std::stoi(text.substr(6, 8)));
  }
  // N times a sentence's time on the line, and 2 s more.
  std::chrono::milliseconds bound() const {
    return std::chrono::milliseconds(addresses_ * static_cast<int>(length) * 10 * 1000 / 4800 +
                                     2000);
  }

 private:
  static std::string address(int a) {
    return std::string("PN") + static_cast<char>('A' + a / 26) + static_cast<char>('A' + a % 26) +
           "X";
  }
  int addresses_;
};

// A figure of the status line (row 26), such as the count before " skipped".
std::optional<std::uint64_t> status_figure(const screen_rows& screen, const std::string& word) {
  if (screen.size() < 26) return std::nullopt;
  std::smatch m;
  const std::regex figure("(\\d+) " + word);
  if (!std::regex_search(screen[25], m, figure)) return std::nullopt;
  return std::stoull(m[1]);
}

class BusyHubOfManyAddresses : public ::testing::TestWithParam<int> {};

TEST_P(BusyHubOfManyAddresses, EachShownAddressComesInItsTurnAndAisGetsTheTimeLeft) {
  const many_addresses hub(GetParam());
  std::uint16_t port = 0;
  line::unique_fd listener = support::listen_on_loopback(0, port);
  ASSERT_NE(port, 0);
  e2e::pane shell(e2e::launch{"tcp:127.0.0.1:" + std::to_string(port), false, {}, 26});
  ASSERT_TRUE(support::readable(listener.get(), 10000)) << "the binary never connected";
  line::unique_fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(client);

  // Each address's count as last seen on a row, and the look before the one
  // that saw it change: the change came after that look. Once the table is
  // emptied by a record, only the addresses that come back to it are seen.
  struct seen {
    int count;
    steady::time_point changed_after;
  };
  std::map<int, seen> last;
  std::map<int, std::chrono::milliseconds> longest;
  std::vector<std::string> not_whole;
  std::optional<std::uint64_t> bad_while_busy;
  {
    hub_sender sender(
        [&](const std::vector<std::string>& slice) {
          std::string bytes;
          for (const std::string& sentence : slice) bytes += sentence;
          return ::send(client.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                 static_cast<ssize_t>(bytes.size());
        },
        [&](std::uint64_t n) { return hub.sentence(n); }, many_addresses::rate);
    const auto start = steady::now();
    auto look_before = start;
    std::size_t log_size = 0;
    while (steady::now() - start < 45s && !sender.failed()) {
      const screen_rows screen = shell.capture();
      const auto looked = steady::now();
      if (const std::size_t size = shell.log().size(); size != log_size) {
        log_size = size;
        last.clear();  // a record: the table starts afresh
      }
      for (std::size_t r = 1; r < 21 && r < screen.size(); ++r) {
        if (screen[r].empty()) continue;
        const auto shown = hub.row(screen[r]);
        if (!shown) {
          not_whole.push_back(screen[r]);
          continue;
        }
        const auto [a, count] = *shown;
        auto found = last.find(a);
        if (found != last.end() && found->second.count != count) {
          // At least this long: from the look after the last change to the
          // look before this one.
          const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(
              look_before - found->second.changed_after);
          longest[a] = std::max(longest[a], gap);
        }
        if (found == last.end() || found->second.count != count) last[a] = {count, look_before};
      }
      bad_while_busy = status_figure(screen, "bad checksum");
      look_before = looked;
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(sender.failed()) << "the hub could not send";
  }
  EXPECT_TRUE(not_whole.empty()) << "not a whole sentence: " << not_whole.front();
  EXPECT_GE(longest.size(), 10u) << "too few addresses seen to come again";
  for (const auto& [a, gap] : longest)
    EXPECT_LE(gap, hub.bound()) << "address " << a << " of " << GetParam();
  const auto worst =
      std::max_element(longest.begin(), longest.end(),
                       [](const auto& x, const auto& y) { return x.second < y.second; });
  if (worst != longest.end())
    std::printf("%d addresses: %zu seen to come again, the longest gap %.1f s (bound %.1f s)\n",
                GetParam(), longest.size(), static_cast<double>(worst->second.count()) / 1000,
                static_cast<double>(hub.bound().count()) / 1000);
  // While the hub sent, the $ sentences always waited: no AIS sentence
  // reached the line. Once it stops and they have gone, the 32 AIS sentences
  // still waiting do, and the count of what was skipped stands.
  EXPECT_EQ(bad_while_busy.value_or(0), 0u) << "an AIS sentence went while $ sentences waited";
  screen_rows screen;
  EXPECT_TRUE(shell.wait_for(
      [](const screen_rows& rows) {
        return status_figure(rows, "bad checksum").value_or(0) ==
               line::live_feed::most_encapsulated;
      },
      30s, &screen))
      << (screen.size() > 25 ? screen[25] : std::string("(no status line)"));
  const std::optional<std::uint64_t> skipped = status_figure(screen, "skipped");
  ASSERT_TRUE(skipped);
  shell.type("q");
  ASSERT_EQ(shell.wait_exit(10s), 0);
  const std::string journal = shell.error_output();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      journal, m,
      std::regex(": (\\d+) sentences skipped, the feed sending more than 4800 baud carries: "
                 "(\\d+) replaced by a newer one of their address, (\\d+) AIS \\(!\\), the \\$ "
                 "sentences taking the line's time\n")))
      << journal;
  EXPECT_EQ(std::stoull(m[1]), *skipped) << "one count, as the status line showed it";
  EXPECT_GT(std::stoull(m[3]), 0u);
}

INSTANTIATE_TEST_SUITE_P(Addresses, BusyHubOfManyAddresses, ::testing::Values(20, 40, 64));

}  // namespace
