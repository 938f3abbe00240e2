// A passage with quiet stretches of 40 s and more (tests/e2e/timed_passage.h),
// run live in-process on the virtual line clock with a timed capture of what
// the line read, then replayed from that capture through the file line on
// the same clock: the replay's nmea.log holds the live one's records, bodies
// and date lines. The replaying PC's calendar is set by the recording, so
// its date lines are the boat's although its host's calendar reads another
// year. The live capture's times are those of reads once a slice, as the
// delivery reads, so each sentence is replayed up to a slice after it came
// live.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/checks.h"
#include "tests/e2e/timed_passage.h"
#include "tests/support/recordings.h"
#include "tests/support/scratch_folder.h"

namespace {

TEST(TimedReplay, AReplayOfALiveRunsTimedCaptureWritesItsRecords) {
  const std::vector<e2e::timed_line> lines =
      e2e::passage(support::recording("sarima-v-2006-01-14.nmea"));
  ASSERT_GT(lines.back().at, std::chrono::minutes(5));
  support::scratch_folder dir;
  const std::string capture_path = dir / "passage.nmea";
  e2e::write_timed_capture(lines, capture_path);

  const e2e::parsed_log live = e2e::parse_log(e2e::live_log(lines));
  const e2e::parsed_log replayed =
      e2e::parse_log(e2e::replayed_log(capture_path, lines.back().at + std::chrono::seconds(2)));
  EXPECT_EQ(live.problems, e2e::faults{});
  EXPECT_EQ(replayed.problems, e2e::faults{});
  ASSERT_GE(live.records.size(), 8u) << "records across the quiet stretches";
  // The bodies the same; a date line a second off where a read's slice
  // moved a record's first sentence across a second.
  EXPECT_EQ(e2e::records_differ(live, replayed), e2e::faults{});
  std::printf("%s\n", e2e::records_compared(live, replayed).c_str());
}

}  // namespace
