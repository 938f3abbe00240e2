// A timed capture replayed by the binary at NMEAMON_SPEED=60: the records
// of its replay at 1x (on the virtual line clock, tests/e2e/timed_passage.h),
// in a sixtieth of the time. Five minutes of a passage with quiet stretches
// of 40 s and more take five seconds.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/checks.h"
#include "tests/e2e/timed_passage.h"
#include "tests/support/file_text.h"
#include "tests/support/recordings.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/spawned.h"

namespace {

using namespace std::chrono_literals;

TEST(Speed, ATimedCaptureAt60xGivesTheRecordsOfItsReplayAt1x) {
  const std::vector<e2e::timed_line> lines =
      e2e::passage(support::recording("sarima-v-2006-01-14.nmea"), 200);
  ASSERT_GT(lines.back().at, 4min);
  support::scratch_folder dir;
  const std::string capture_path = dir / "passage.nmea";
  e2e::write_timed_capture(lines, capture_path);
  const e2e::parsed_log at_1x =
      e2e::parse_log(e2e::replayed_log(capture_path, lines.back().at + 2s));
  ASSERT_GE(at_1x.records.size(), 4u);

  // Headless: standard output and error the null device, as a service runs.
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(null, 0);
  // It takes this process's environment, with the speed.
  ASSERT_EQ(::setenv("NMEAMON_SPEED", "60", 1), 0);
  const auto started = std::chrono::steady_clock::now();
  support::spawned nmeamon({NMEAMON_BINARY, capture_path, {null, null, null}, dir.path});
  ::unsetenv("NMEAMON_SPEED");
  ::close(null);

  // Until it has written as many records as the replay at 1x, within twice
  // the time the passage takes at 60x; then a twentieth of a second more
  // (three of the PC's seconds), in which no record may follow.
  const auto limit = started + 2 * (lines.back().at / 60) + 5s;
  e2e::parsed_log at_60x;
  while (std::chrono::steady_clock::now() < limit) {
    at_60x = e2e::parse_log(support::file_text(dir / "nmea.log"));
    if (at_60x.problems.empty() && at_60x.records.size() >= at_1x.records.size()) break;
    std::this_thread::sleep_for(20ms);
  }
  const auto took = std::chrono::steady_clock::now() - started;
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(::kill(nmeamon.pid(), SIGTERM), 0);
  EXPECT_TRUE(nmeamon.wait_exit(5s).has_value()) << "a signal ends it";

  at_60x = e2e::parse_log(support::file_text(dir / "nmea.log"));
  EXPECT_EQ(at_60x.problems, e2e::faults{});
  const e2e::log_comparison c = e2e::compare_records(at_1x, at_60x);
  EXPECT_EQ(c.other_records, c.records);
  EXPECT_EQ(c.other_bodies, 0u) << "of " << c.records << " records";
  EXPECT_EQ(c.dates_apart, 0u) << "of " << c.records << " records";
  EXPECT_LT(took, lines.back().at / 10) << "it did not run faster than the boat";
  std::printf("%zu records in %.1f s, %zu with other bodies, %zu with a date line a second off\n",
              c.records, std::chrono::duration<double>(took).count(), c.other_bodies,
              c.dates_a_second_off);
}

}  // namespace
