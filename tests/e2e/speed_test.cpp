// A timed capture replayed by the binary at NMEAMON_SPEED=60 and at max:
// the records of its replay at 1x (on the virtual line clock,
// tests/e2e/timed_passage.h), in a sixtieth of the time and as fast as the
// host goes. Five minutes of a passage with quiet stretches of 40 s and
// more take five seconds at 60x.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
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

// The whole passage (78 minutes of it) at max, twice: the same bytes both
// times, the bodies of the replay at 1x, status 0 at the end of the file,
// and, standard error not a terminal, one line of progress at the end.
TEST(Speed, AtMaxATimedCaptureGivesTheSameBytesOnEveryRunAndEndsWithStatus0) {
  const std::vector<e2e::timed_line> lines =
      e2e::passage(support::recording("sarima-v-2006-01-14.nmea"));
  support::scratch_folder dir;
  const std::string capture_path = dir / "passage.nmea";
  e2e::write_timed_capture(lines, capture_path);
  const e2e::parsed_log at_1x =
      e2e::parse_log(e2e::replayed_log(capture_path, lines.back().at + 2s));

  std::string logs[2];
  for (std::string& log : logs) {
    support::scratch_folder run_dir;
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int err = ::open((run_dir / "err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(null, 0);
    ASSERT_GE(err, 0);
    ASSERT_EQ(::setenv("NMEAMON_SPEED", "max", 1), 0);
    support::spawned nmeamon({NMEAMON_BINARY, capture_path, {null, null, err}, run_dir.path});
    ::unsetenv("NMEAMON_SPEED");
    ::close(null);
    ::close(err);
    EXPECT_EQ(nmeamon.wait_exit(20s), 0) << "the end of the file ends it";
    log = support::file_text(run_dir / "nmea.log");

    const std::string size = std::to_string(std::filesystem::file_size(capture_path));
    const std::string progress = support::file_text(run_dir / "err");
    EXPECT_TRUE(
        progress.starts_with(capture_path + ": " + size + " of " + size + " bytes (100%), "))
        << progress;
    EXPECT_TRUE(progress.ends_with(" sentences a second, 0 s left\n")) << progress;
    EXPECT_EQ(std::count(progress.begin(), progress.end(), '\n'), 1) << progress;
  }
  EXPECT_EQ(logs[0], logs[1]) << "the same bytes on both runs";
  const e2e::parsed_log at_max = e2e::parse_log(logs[0]);
  EXPECT_EQ(at_max.problems, e2e::faults{});
  const e2e::log_comparison c = e2e::compare_records(at_1x, at_max);
  EXPECT_EQ(c.other_records, c.records);
  EXPECT_EQ(c.other_bodies, 0u) << "of " << c.records << " records";
  EXPECT_EQ(c.dates_apart, 0u) << "of " << c.records << " records";
  std::printf("%zu records, %zu with other bodies, %zu with a date line a second off\n", c.records,
              c.other_bodies, c.dates_a_second_off);
}

}  // namespace
