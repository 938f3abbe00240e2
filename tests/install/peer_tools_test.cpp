// The timed capture read by a real peer: gpsd, fed the file by Debian's
// gpsfake, passes on the same sentences as from the plain form of the same
// bytes, the marker line and the TAG blocks skipped.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/line/capture.h"
#include "tests/install/headless_process.h"
#include "tests/support/file_text.h"
#include "tests/support/programs.h"
#include "tests/support/recordings.h"
#include "tests/support/scratch_folder.h"

namespace {

using install_test::run_command;

// The sentences gpsd passed on for a log that gpsfake fed it once, in
// order (its JSON reports left out).
std::vector<std::string> through_gpsd(const std::string& log, int port) {
  const install_test::command_result r =
      run_command("timeout 60 gpsfake -1 -q -P " + std::to_string(port) + " -p " +
                  support::shell_word(log) + " 2>/dev/null");
  std::vector<std::string> sentences;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.ends_with('\r')) line.pop_back();
    if (line.starts_with('$') || line.starts_with('!')) sentences.push_back(line);
  }
  return sentences;
}

TEST(PeerTools, GpsdPassesOnATimedCapturesSentencesAsThePlainForms) {
  NMEAMON_NEED_PROGRAM("gpsfake", "gpsd-clients");
  support::scratch_folder dir;
  // GPS fixes, depth and wind, and lines of other chatter: a few seconds.
  const std::string recording = support::recording("neutron-dance-2016-08-12.nmea").substr(0, 4000);
  const std::string plain = recording.substr(0, recording.rfind('\n') + 1);
  std::ofstream(dir / "plain.nmea", std::ios::binary) << plain;
  {
    auto made = line::capture::open(dir / "timed.nmea", {}, line::capture::form::timed,
                                    {"/dev/ttyUSB0", false});
    ASSERT_TRUE(made) << made.error();
    auto received = platform::wall_time(std::chrono::milliseconds(1'470'000'000'000));
    for (std::size_t at = 0; at < plain.size(); at += 19, received += std::chrono::milliseconds(40))
      made.value()->write(reinterpret_cast<const std::uint8_t*>(plain.data() + at),
                          std::min<std::size_t>(19, plain.size() - at), received);
    made.value()->close();
  }
  ASSERT_NE(support::file_text(dir / "timed.nmea"), plain);
  // Ports of their own, should two runs of the tests meet.
  const int port = 20000 + static_cast<int>(::getpid() % 20000);
  const std::vector<std::string> from_plain = through_gpsd(dir / "plain.nmea", port);
  const std::vector<std::string> from_timed = through_gpsd(dir / "timed.nmea", port + 1);
  ASSERT_GE(from_plain.size(), 50u) << "gpsd passed on too little to compare";
  EXPECT_EQ(from_timed, from_plain);
  for (const std::string& s : from_timed) EXPECT_EQ(s.find('\\'), std::string::npos) << s;
}

}  // namespace
