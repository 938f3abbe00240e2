// nmeamon run the way its service unit runs it: standard input the null
// device, standard output and standard error not terminals, a working folder
// for nmea.log. A record falls due 31 s after start, so each test here waits
// that long, once.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/install/headless_process.h"
#include "tests/support/file_text.h"
#include "tests/support/programs.h"
#include "tests/support/recordings.h"
#include "tests/support/scratch_folder.h"

namespace {

using namespace install_test;
using namespace std::chrono_literals;

// The first record comes at the first byte after 30 s; the built-in
// instrument sends every second.
constexpr auto record_limit = 45s;

// The calendar time of a date line, read as local time; -1 when it is not
// one ("Tue Dec 22 11:39:04 2026").
std::time_t local_time_of(const std::string& date_line) {
  std::tm t{};
  const char* end = ::strptime(date_line.c_str(), "%a %b %d %H:%M:%S %Y", &t);
  if (end == nullptr || *end != '\0' || date_line.size() != 24) return -1;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// A log that holds exactly one record: the date line, one body per line
// (an address of five letters, then its fields), an empty line, each line
// ended by CR LF. What is wrong, or empty when it is right.
std::string read_one_record(const std::string& text, std::string& date,
                            std::vector<std::string>& bodies) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  if (start != text.size()) return "the last line has no CR LF";
  if (lines.size() < 2 || !lines.back().empty()) return "no empty line at the end";
  date = lines.front();
  if (local_time_of(date) < 0) return "not a date line: " + date;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string& body = lines[i];
    bool address = body.size() > 5 && body[5] == ',';
    for (std::size_t c = 0; address && c < 5; ++c) address = body[c] >= 'A' && body[c] <= 'Z';
    if (!address) return "not a sentence body: " + body;
    bodies.push_back(body);
  }
  return "";
}

// The calendar's second as the program reads it. Not time(): that reads the
// kernel's coarse clock, which may not yet have reached the second that the
// program stamped a moment ago.
std::time_t now_seconds() {
  return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
}

// Tells of every change to the files in a folder.
struct folder_watch {
  int fd;
  explicit folder_watch(const std::string& path) : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ::inotify_add_watch(fd, path.c_str(), IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE);
  }
  ~folder_watch() { ::close(fd); }
};

void expect_clean_end(headless_process& nmeamon) {
  int status = nmeamon.terminate();
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(nmeamon.out, termination_message);
}

TEST(ServiceRun, KeepsLoggingUntilSigterm) {
  support::scratch_folder work;
  folder_watch watch(work.path);
  const std::string log = work / "nmea.log";
  const std::time_t started = now_seconds();
  headless_process nmeamon(NMEAMON_BINARY, "sim", work.path);
  ASSERT_TRUE(nmeamon.started());

  // The first record, whole: it ends with its empty line.
  bool logged = nmeamon.wait_until(
      [&] { return support::file_text(log).ends_with("\r\n\r\n") || !nmeamon.err.empty(); },
      record_limit, watch.fd);
  ASSERT_TRUE(logged) << (nmeamon.running() ? "no record in time" : "it ended by itself");
  EXPECT_EQ(nmeamon.err, "") << "nothing went wrong, so nothing is reported";
  EXPECT_TRUE(nmeamon.running());

  const std::string text = support::file_text(log);
  std::string date;
  std::vector<std::string> bodies;
  ASSERT_EQ(read_one_record(text, date, bodies), "") << text;
  const std::time_t stamped = local_time_of(date);
  EXPECT_GE(stamped, started + 31) << date;
  EXPECT_LE(stamped, now_seconds()) << date;
  // The instrument's readout sentences were in the table.
  for (const char* address : {"IIDBT,", "IIVWR,", "IIVHW,"})
    EXPECT_TRUE(std::any_of(bodies.begin(), bodies.end(),
                            [&](const std::string& b) { return b.starts_with(address); }))
        << address << " not in\n"
        << text;

  expect_clean_end(nmeamon);
  EXPECT_EQ(nmeamon.err, "");
  EXPECT_TRUE(support::file_text(log).starts_with(text)) << "the record was changed";
}

TEST(ServiceRun, ReportsARecordItCannotWriteOnStandardError) {
  support::scratch_folder work;
  ASSERT_EQ(::mkdir((work / "nmea.log").c_str(), 0755), 0);
  const auto started = std::chrono::steady_clock::now();
  headless_process nmeamon(NMEAMON_BINARY, "sim", work.path);
  ASSERT_TRUE(nmeamon.started());

  // The journal hears of it at once, from the check at start-up...
  const std::string found =
      "nmea.log: cannot be written: Is a directory (each record tries again)\n";
  bool told = nmeamon.wait_until([&] { return nmeamon.err.find('\n') != std::string::npos; }, 10s);
  ASSERT_TRUE(told) << (nmeamon.running() ? "nothing reported at start-up" : "it ended by itself");
  EXPECT_EQ(nmeamon.err, found);
  // ...and again when the record falls due, which it still tries.
  told = nmeamon.wait_until([&] { return nmeamon.err.size() > found.size(); }, record_limit);
  ASSERT_TRUE(told) << (nmeamon.running() ? "nothing reported in time" : "it ended by itself");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 29s) << "reported before a record was due";
  EXPECT_EQ(nmeamon.err, found + "nmea.log: record not written: Is a directory\n");
  EXPECT_TRUE(nmeamon.running()) << "a log it cannot write does not end the logger";

  expect_clean_end(nmeamon);
  EXPECT_EQ(nmeamon.err, found +
                             "nmea.log: record not written: Is a directory\n"
                             "nmea.log: 1 record not written: Is a directory\n")
      << "the journal lines, then the exit report";
}

// The date lines of a log, each as a calendar time.
std::vector<std::time_t> record_times(const std::string& log) {
  std::vector<std::time_t> times;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.ends_with('\r')) line.pop_back();
    if (const std::time_t t = local_time_of(line); t >= 0) times.push_back(t);
  }
  return times;
}

// The clock set back an hour under the running logger, as NTP or a GPS may
// correct a boat computer's clock (libfaketime in the program, which reads
// its offset file at every look at the clock): a record within 31 s of the
// jump, then every 31 s, as from start-up. A recording replayed at line
// speed brings bytes in every second.
TEST(ServiceRun, AClockSetBackAnHourGoesOnRecordingEvery31Seconds) {
  if (NMEAMON_CROSS_BUILD)
    GTEST_SKIP()
        << "libfaketime is the host's: a cross build's clock set back is tested in-process";
  const std::string faketime = NMEAMON_LIBFAKETIME;
  NMEAMON_NEED(!faketime.empty(), "libfaketime", "libfaketime");
  support::scratch_folder work;
  folder_watch watch(work.path);
  const std::string offset = work / "faketime";
  const auto set_offset = [&](const char* text) {
    // Whole or not at all: the program may read it at any moment.
    { std::ofstream(offset + ".new") << text << "\n"; }
    std::filesystem::rename(offset + ".new", offset);
  };
  set_offset("+0");
  // A sanitizer's runtime would otherwise insist on coming first.
  std::string asan_options = "verify_asan_link_order=0";
  if (const char* more = std::getenv("ASAN_OPTIONS")) asan_options += std::string(":") + more;
  headless_process nmeamon(NMEAMON_BINARY, support::recording_path("sarima-v-2006-01-14.nmea"),
                           work.path,
                           {{"LD_PRELOAD", faketime},
                            {"FAKETIME_TIMESTAMP_FILE", offset},
                            {"FAKETIME_NO_CACHE", "1"},
                            {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
                            {"ASAN_OPTIONS", asan_options}});
  ASSERT_TRUE(nmeamon.started());
  ASSERT_TRUE(nmeamon.stays_up_for(3s)) << nmeamon.err;

  set_offset("-3600");
  // The program's clock from now on; the test's own is not faked.
  const std::time_t jump = now_seconds() - 3600;
  const std::string log = work / "nmea.log";
  const bool logged = nmeamon.wait_until(
      [&] { return record_times(support::file_text(log)).size() >= 2 || !nmeamon.err.empty(); },
      31s * 2 + 15s, watch.fd);
  const std::vector<std::time_t> times = record_times(support::file_text(log));
  ASSERT_EQ(nmeamon.err, "");
  ASSERT_TRUE(logged) << times.size() << " records, in\n" << support::file_text(log);
  // Within a second either way of the program's first look at the clock
  // after the jump.
  EXPECT_GE(times[0], jump + 30);
  EXPECT_LE(times[0], jump + 32);
  EXPECT_EQ(times[1] - times[0], 31);
  expect_clean_end(nmeamon);
}

// The GPRMC times of the built-in instrument's sentences in a timed
// capture, in seconds of the day; fails the test on a file that does not
// begin with the marker line, and on a line that is not a whole sentence
// with its checksum after its time.
std::vector<int> rmc_seconds(const std::string& capture) {
  std::vector<int> seconds;
  std::istringstream lines(capture);
  const std::string marker = "# nmeamon timed capture: line sim\r";
  std::string first;
  std::getline(lines, first);
  EXPECT_EQ(first, marker);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t block_end = line.find("\\$");
    EXPECT_TRUE(line.starts_with("\\c:") && block_end != std::string::npos) << line;
    if (block_end != std::string::npos) line.erase(0, block_end + 1);
    EXPECT_TRUE(line.size() > 6 && line.front() == '$' && line.back() == '\r') << line;
    const std::size_t star = line.rfind('*');
    unsigned char sum = 0;
    for (std::size_t i = 1; i < star && star != std::string::npos; ++i)
      sum ^= static_cast<unsigned char>(line[i]);
    unsigned sent = 0;
    EXPECT_TRUE(star != std::string::npos && std::sscanf(line.c_str() + star, "*%2X", &sent) == 1 &&
                sent == sum)
        << "not a whole sentence: " << line;
    int h = 0;
    int m = 0;
    int sec = 0;
    if (std::sscanf(line.c_str(), "$GPRMC,%2d%2d%2d", &h, &m, &sec) == 3)
      seconds.push_back((h * 60 + m) * 60 + sec);
  }
  return seconds;
}

TEST(ServiceRun, ACaptureRotatedByTheShippedLogrotateFileLosesNoSecond) {
  NMEAMON_NEED_PROGRAM("logrotate", "logrotate");
  support::scratch_folder work;
  support::scratch_folder rotation;  // logrotate's configuration and state
  folder_watch watch(work.path);
  // The shipped file, for this folder instead of the state directory.
  std::string config =
      support::file_text(std::string(NMEAMON_SOURCE_DIR) + "/contrib/nmeamon.logrotate");
  const std::string state_dir = "/var/lib/nmeamon";
  ASSERT_NE(config.find(state_dir + "/capture.nmea"), std::string::npos);
  for (std::size_t at; (at = config.find(state_dir)) != std::string::npos;)
    config.replace(at, state_dir.size(), work.path);
  { std::ofstream(rotation / "nmeamon") << config; }

  const std::string capture = work / "capture.nmea";
  ::setenv("NMEAMON_CAPTURE", capture.c_str(), 1);
  headless_process nmeamon(NMEAMON_BINARY, "sim", work.path);
  ::unsetenv("NMEAMON_CAPTURE");
  ASSERT_TRUE(nmeamon.started());
  // A few seconds of the instrument, then the rotation.
  auto seconds_in = [&](const std::string& path) {
    const std::string text = support::file_text(path);
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find("$GPRMC,", at)) != std::string::npos; ++at) ++count;
    return count;
  };
  ASSERT_TRUE(nmeamon.wait_until([&] { return seconds_in(capture) >= 3; }, 10s, watch.fd))
      << "the capture holds " << support::file_text(capture).size() << " bytes";
  command_result rotated =
      run_command("logrotate -f -s " + support::shell_word(rotation / "state") + " " +
                  support::shell_word(rotation / "nmeamon"));
  EXPECT_EQ(rotated.status, 0);
  EXPECT_EQ(rotated.output, "") << "logrotate's complaints";
  ASSERT_FALSE(std::filesystem::exists(capture)) << "not rotated";
  // nmeamon makes the new one itself, at its next bytes.
  EXPECT_TRUE(nmeamon.wait_until([&] { return seconds_in(capture) >= 3; }, 10s, watch.fd))
      << "no new capture";
  expect_clean_end(nmeamon);
  EXPECT_EQ(nmeamon.err, "");

  const std::vector<int> before = rmc_seconds(support::file_text(capture + ".1"));
  const std::vector<int> after = rmc_seconds(support::file_text(capture));
  ASSERT_GE(before.size(), 3u);
  ASSERT_GE(after.size(), 3u);
  std::vector<int> all = before;
  all.insert(all.end(), after.begin(), after.end());
  for (std::size_t i = 1; i < all.size(); ++i)
    EXPECT_EQ((all[i] - all[i - 1] + 86400) % 86400, 1) << "a second lost or repeated at " << i;
}

}  // namespace
