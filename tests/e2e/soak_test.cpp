// The built binary on a pty fed at the full line rate, for a minute or more
// (NMEAMON_SOAK_SECONDS, 60 by default), with the real captures mixed with
// random bytes, NULs, over-long lines and 30 addresses of its own. Once a
// second the screen is looked at; at the end nmea.log. (A pty cannot make
// line errors; the soak on the virtual clock has those.) The binary's
// resident memory after the first minute and at the end is printed.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "tests/e2e/checks.h"
#include "tests/e2e/fake_port.h"
#include "tests/e2e/mixed_stream.h"
#include "tests/e2e/pane.h"

namespace {

using namespace std::chrono_literals;

int soak_seconds() {
  const char* text = std::getenv("NMEAMON_SOAK_SECONDS");
  if (text == nullptr || *text == '\0') return 60;
  char* end = nullptr;
  const long seconds = std::strtol(text, &end, 10);
  if (*end != '\0' || seconds < 1 || seconds > 86'400) {
    ADD_FAILURE() << "NMEAMON_SOAK_SECONDS=" << text << " is not a number of seconds; using 60";
    return 60;
  }
  return static_cast<int>(seconds);
}

// VmRSS from /proc, in KiB; -1 when the process is gone.
long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

TEST(Soak, AFullRateLineOfEverythingLeavesTheScreenAndTheLogWhole) {
  const int seconds = soak_seconds();
  e2e::mixed_stream stream(e2e::real_captures(), 11);

  e2e::fake_port port;
  e2e::pane shell(e2e::launch{port.slave_name()});
  ASSERT_TRUE(e2e::eventually([&] { return port.at_line_format(); }, 10s));
  const pid_t pid = shell.program_pid();
  ASSERT_GT(pid, 0);

  std::string fed;  // the feed's own until it stops
  e2e::paced_feed feed(port, [&](std::size_t n) {
    std::string bytes = stream.take(n);
    fed += bytes;
    return bytes;
  });

  std::set<std::string> faults;
  int screens = 0;
  long first_minute_kib = -1;
  const auto start = std::chrono::steady_clock::now();
  for (int s = 1; s <= seconds; s++) {
    std::this_thread::sleep_until(start + std::chrono::seconds(s));
    ASSERT_FALSE(shell.wait_exit(0ms)) << "the binary ended " << s << " s into the soak";
    for (const std::string& fault : e2e::screen_faults(shell.capture()))
      if (faults.size() < 50) faults.insert(fault);
    screens++;
    if (s == 60) first_minute_kib = resident_kib(pid);
  }
  const long end_kib = resident_kib(pid);
  shell.type("q");
  ASSERT_EQ(shell.wait_exit(10s), 0);
  feed.stop();
  EXPECT_EQ(feed.error(), "");

  EXPECT_EQ(faults, std::set<std::string>{}) << "over " << screens << " screens";
  const e2e::parsed_log log = e2e::parse_log(shell.log());
  EXPECT_EQ(log.problems, e2e::faults{});
  EXPECT_EQ(e2e::bodies_not_from(log, fed), e2e::faults{});
  // A record at the first byte 31 seconds after the last (the clock counts
  // whole seconds, so at most 32 seconds apart).
  EXPECT_GE(log.records.size(), static_cast<std::size_t>(seconds / 32));
  EXPECT_EQ(shell.error_output(), "");

  std::printf(
      "soak: %d s, %zu bytes fed, %zu records; VmRSS after the first minute %ld KiB, "
      "at the end %ld KiB\n",
      seconds, fed.size(), log.records.size(), first_minute_kib, end_kib);
  RecordProperty("vm_rss_first_minute_kib", static_cast<int>(first_minute_kib));
  RecordProperty("vm_rss_end_kib", static_cast<int>(end_kib));
}

}  // namespace
