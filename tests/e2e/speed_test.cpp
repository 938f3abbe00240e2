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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/checks.h"
#include "tests/e2e/pane.h"
#include "tests/e2e/timed_passage.h"
#include "tests/support/file_text.h"
#include "tests/support/recordings.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/spawned.h"

namespace {

using namespace std::chrono_literals;

TEST(Speed, ATimedCaptureAt60xGivesTheRecordsOfItsReplayAt1x) {
  if (NMEAMON_CROSS_BUILD)
    GTEST_SKIP() << "under an emulator the program falls behind a line sixty times as fast";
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
  EXPECT_EQ(e2e::records_differ(at_1x, at_60x), e2e::faults{});
  EXPECT_LT(took, lines.back().at / 10) << "it did not run faster than the boat";
  std::printf("%s, in %.1f s\n", e2e::records_compared(at_1x, at_60x).c_str(),
              std::chrono::duration<double>(took).count());
}

// A headless run at max in a folder of its own: its exit status, nmea.log
// and standard error.
struct max_run {
  std::optional<int> status;
  std::string log;
  std::string err;
};
max_run run_at_max(const std::string& capture_path) {
  support::scratch_folder run_dir;
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const int err = ::open((run_dir / "err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (null < 0 || err < 0) return {};
  ::setenv("NMEAMON_SPEED", "max", 1);
  support::spawned nmeamon({NMEAMON_BINARY, capture_path, {null, null, err}, run_dir.path});
  ::unsetenv("NMEAMON_SPEED");
  ::close(null);
  ::close(err);
  max_run r;
  r.status = nmeamon.wait_exit(20s);
  r.log = support::file_text(run_dir / "nmea.log");
  r.err = support::file_text(run_dir / "err");
  return r;
}

// The whole passage (78 minutes of it) at max, twice: the same bytes both
// times, the bodies of the replay at 1x, status 0 at the end of the file,
// and, standard error not a terminal, one line of progress at the end. In a
// terminal with a status line, the same log again.
TEST(Speed, AtMaxATimedCaptureGivesTheSameBytesOnEveryRunAndEndsWithStatus0) {
  const std::vector<e2e::timed_line> lines =
      e2e::passage(support::recording("sarima-v-2006-01-14.nmea"));
  support::scratch_folder dir;
  const std::string capture_path = dir / "passage.nmea";
  e2e::write_timed_capture(lines, capture_path);
  const e2e::parsed_log at_1x =
      e2e::parse_log(e2e::replayed_log(capture_path, lines.back().at + 2s));

  const std::string size = std::to_string(std::filesystem::file_size(capture_path));
  std::string all_read = capture_path;
  all_read.append(": ").append(size).append(" of ").append(size).append(" bytes (100%), ");
  const max_run runs[2] = {run_at_max(capture_path), run_at_max(capture_path)};
  for (const max_run& r : runs) {
    EXPECT_EQ(r.status, 0) << "the end of the file ends it";
    EXPECT_TRUE(r.err.starts_with(all_read)) << r.err;
    EXPECT_TRUE(r.err.ends_with(" sentences a second, 0 s left\n")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_EQ(runs[0].log, runs[1].log) << "the same bytes on both runs";
  const e2e::parsed_log at_max = e2e::parse_log(runs[0].log);
  EXPECT_EQ(at_max.problems, e2e::faults{});
  EXPECT_EQ(e2e::records_differ(at_1x, at_max), e2e::faults{});
  std::printf("%s\n", e2e::records_compared(at_1x, at_max).c_str());

  e2e::pane terminal({.com1 = capture_path, .rows = 26, .speed = "max"});
  EXPECT_EQ(terminal.wait_exit(20s), 0) << "drawn, and ended at the end of the file";
  EXPECT_EQ(terminal.log(), runs[0].log) << "drawn or not, the same records";
}

}  // namespace
