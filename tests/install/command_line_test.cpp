// The built program's own arguments: --help and --version, and any other
// argument refused before anything is booted; and the wiring a new user may
// get wrong, refused before the screen is touched.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/install/headless_process.h"
#include "tests/support/file_text.h"
#include "tests/support/programs.h"
#include "tests/support/scratch_folder.h"

namespace {

using namespace install_test;

// The program run with these arguments and NMEAMON_COM1 set to wiring (and
// NMEAMON_CAPTURE to capture, unless null, and the variables of `more`,
// NAME=value words for the shell), in the folder, under a time
// limit: a run that booted would still be logging when it strikes. What it
// wrote on standard output, and on standard error, each alone.
struct run {
  int status;
  std::string out;
  std::string err;
  run(const std::string& arguments, const std::string& wiring = "sim",
      const char* capture = nullptr, const std::string& folder = ".", const char* shallow = nullptr,
      const std::string& more = "") {
    std::string command =
        "cd " + support::shell_word(folder) + " && NMEAMON_COM1=" + support::shell_word(wiring);
    if (capture != nullptr) command += " NMEAMON_CAPTURE=" + support::shell_word(capture);
    if (shallow != nullptr) command += " NMEAMON_SHALLOW=" + support::shell_word(shallow);
    if (!more.empty()) command += " " + more;
    command +=
        " timeout 10 " + support::shell_word(NMEAMON_BINARY) + " " + arguments + " </dev/null";
    command_result both = run_command("{ " + command + " 2>/dev/null; }");
    status = both.status;
    out = both.output;
    err = run_command("{ " + command + " >/dev/null; }").output;
  }
};

TEST(CommandLine, HelpTellsHowToWireRunAndEndIt) {
  // Given before anything is opened: a wiring that cannot be used is no error.
  run help("--help", "");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  ASSERT_TRUE(help.out.starts_with("Usage: ")) << help.out;
  for (const char* told : {"NMEAMON_COM1=/dev/ttyUSB0", "NMEAMON_COM1=passage.nmea",
                           "NMEAMON_COM1=tcp:", "NMEAMON_COM1=udp:", "NMEAMON_COM1=gpsd:",
                           "NMEAMON_COM1=sim", "NMEAMON_CAPTURE=", "NMEAMON_SHALLOW=", "/dev/ttyS0",
                           "nmea.log", "Any key", "SIGTERM", "--version", "nmeamon(1)"})
    EXPECT_NE(help.out.find(told), std::string::npos) << told << " not in\n" << help.out;

  // It fits the terminal it is read in.
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 80u) << line;
}

TEST(CommandLine, VersionIsTheOneTheManualPageDescribes) {
  run version("--version", "");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");
  // The page's header names the program and its version: "nmeamon 0.1.0".
  const std::string page = support::file_text(std::string(NMEAMON_SOURCE_DIR) + "/doc/nmeamon.1");
  const std::size_t at = page.find("\"nmeamon ");
  ASSERT_NE(at, std::string::npos) << "no version in the manual page's header";
  const std::string described = page.substr(at + 1, page.find('"', at + 1) - at - 1);
  EXPECT_EQ(version.out, described + "\n");
}

TEST(CommandLine, AnyOtherArgumentIsNamedAndRefusedWithStatus2) {
  struct {
    const char* legend;
    std::string arguments;
    std::string named;
  } const cases[] = {
      {"a short option", "-h", "-h"},
      {"a word", "help", "help"},
      {"an option it does not have", "--verbose", "--verbose"},
      {"after --help", "--help extra", "extra"},
      {"after --version", "--version --bogus", "--bogus"},
      {"an empty word", "''", ""},
  };
  for (const auto& c : cases) {
    run r(c.arguments);
    EXPECT_EQ(r.status, 2) << c.legend;
    EXPECT_EQ(r.out, "") << c.legend;
    EXPECT_EQ(r.err,
              "nmeamon: unknown argument '" + c.named + "'; nmeamon --help tells what it takes\n")
        << c.legend;
  }
}

// What a new user may set by mistake: one line on standard error, status 1,
// nothing on standard output (no screen, no termination message), and no
// file made. A kind of feed is matched exactly and a slip of one named; the
// log, nmea.log, may be neither replayed nor captured to, however it is
// named, whether it is there yet or not.
TEST(CommandLine, WiringThatCannotBeUsedIsOneLineAndStatus1BeforeTheScreen) {
  support::scratch_folder logged;  // where the log is
  { std::ofstream(logged / "nmea.log") << "Tue Dec 22 11:39:04 2026\r\nIIMTW,18.5,C*10\r\n\r\n"; }
  ASSERT_EQ(::link((logged / "nmea.log").c_str(), (logged / "hard").c_str()), 0);
  ASSERT_EQ(::symlink("nmea.log", (logged / "soft").c_str()), 0);
  support::scratch_folder fresh;  // where it is not yet
  ASSERT_EQ(::symlink(".", (fresh / "here").c_str()), 0);
  ASSERT_EQ(::symlink("nmea.log", (fresh / "dangling").c_str()), 0);

  const std::string missing = ": cannot open: No such file or directory; did you mean ";
  const std::string replayed =
      ": that is nmea.log, where the records go: a replay cannot read "
      "the log it appends to";
  const std::string captured =
      ": that is nmea.log, where the records go: a capture needs a file "
      "of its own";
  struct {
    const char* legend;
    const support::scratch_folder& folder;
    std::string com1;
    const char* capture;
    std::string error;
  } const cases[] = {
      {"a capital", fresh, "Sim", nullptr, "NMEAMON_COM1=Sim" + missing + "sim?"},
      {"all capitals", fresh, "SIM", nullptr, "NMEAMON_COM1=SIM" + missing + "sim?"},
      {"a trailing space", fresh, "sim ", nullptr, "NMEAMON_COM1=\"sim \"" + missing + "sim?"},
      {"a kind without its colon", fresh, "gpsd", nullptr,
       "NMEAMON_COM1=gpsd" + missing + "gpsd:HOST[:PORT]?"},
      {"a prefix in capitals", fresh, "TCP:127.0.0.1:10110", nullptr,
       "NMEAMON_COM1=TCP:127.0.0.1:10110" + missing + "tcp:127.0.0.1:10110?"},
      {"the log replayed", logged, "nmea.log", nullptr, "NMEAMON_COM1=nmea.log" + replayed},
      {"the log replayed through a link", logged, "soft", nullptr, "NMEAMON_COM1=soft" + replayed},
      {"the log captured to", logged, "sim", "nmea.log", "NMEAMON_CAPTURE=nmea.log" + captured},
      {"the log captured to by a hard link", logged, "sim", "hard",
       "NMEAMON_CAPTURE=hard" + captured},
      {"the log to be, by a relative path", fresh, "sim", "./nmea.log",
       "NMEAMON_CAPTURE=./nmea.log" + captured},
      {"the log to be, through a linked folder", fresh, "sim", "here/nmea.log",
       "NMEAMON_CAPTURE=here/nmea.log" + captured},
      {"the log to be, by a link that leads to it", fresh, "sim", "dangling",
       "NMEAMON_CAPTURE=dangling" + captured},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    run r("", c.com1, c.capture, c.folder.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "nmeamon: " + c.error + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists(fresh / "nmea.log")) << "a refused run made the log";
  EXPECT_EQ(support::file_text(logged / "nmea.log"),
            "Tue Dec 22 11:39:04 2026\r\nIIMTW,18.5,C*10\r\n\r\n");
}

// A speed that is no factor of the range, or one other than 1x for a line
// that comes at its own pace: refused the same way, before the screen.
TEST(CommandLine, SpeedThatCannotBeUsedIsOneLineAndStatus1BeforeTheScreen) {
  support::scratch_folder folder;
  { std::ofstream(folder / "passage.nmea") << "$IIMTW,18.5,C*10\r\n"; }
  const std::string range = ": expected a factor from 0.1 to 1000, such as 10 or 0.5, or max";
  const std::string live =
      ": a live line comes at its own pace; only a replay (NMEAMON_COM1 naming a capture "
      "file) runs at another speed";
  struct {
    const char* legend;
    std::string com1;
    std::string speed;
    std::string error;
  } const cases[] = {
      {"not a number", "passage.nmea", "fast", "NMEAMON_SPEED=fast" + range},
      {"empty", "passage.nmea", "''", "NMEAMON_SPEED=" + range},
      {"beyond the fastest", "passage.nmea", "5000", "NMEAMON_SPEED=5000" + range},
      {"with the status line's mark", "passage.nmea", "10x", "NMEAMON_SPEED=10x" + range},
      {"a bad value, whatever the wiring", "sim", "0", "NMEAMON_SPEED=0" + range},
      {"the built-in instrument sped up", "sim", "10", "NMEAMON_SPEED=10" + live},
      {"the built-in instrument as fast as it goes", "sim", "max", "NMEAMON_SPEED=max" + live},
      {"a network feed slowed down", "tcp:127.0.0.1:9", "0.5", "NMEAMON_SPEED=0.5" + live},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    run r("", c.com1, nullptr, folder.path, nullptr, "NMEAMON_SPEED=" + c.speed);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "nmeamon: " + c.error + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "nmea.log")) << "a refused run made the log";
}

// NMEAMON_SHALLOW, read with the other settings: a value that is not a
// positive number of metres is one line and status 1, the wiring not even
// opened and the screen not drawn.
TEST(CommandLine, AShallowWaterSettingThatIsNoDepthIsOneLineAndStatus1) {
  const std::string no_depth = ": not a positive number of metres (e.g. NMEAMON_SHALLOW=2.5)";
  const std::pair<const char*, std::string> cases[] = {
      {"3m", "NMEAMON_SHALLOW=3m" + no_depth},
      {"0", "NMEAMON_SHALLOW=0" + no_depth},
      {"-2", "NMEAMON_SHALLOW=-2" + no_depth},
      {"2,5", "NMEAMON_SHALLOW=2,5" + no_depth},
      {"nan", "NMEAMON_SHALLOW=nan" + no_depth},
      {"", "NMEAMON_SHALLOW is empty: expected a depth in metres, e.g. NMEAMON_SHALLOW=2.5"},
  };
  for (const auto& [value, error] : cases) {
    SCOPED_TRACE(value);
    run r("", "/nonexistent/tty", nullptr, ".", value);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "nmeamon: " + error + "\n");
  }
}

TEST(CommandLine, HelpThatCannotBeWrittenIsAnError) {
  command_result r =
      run_command("{ " + support::shell_word(NMEAMON_BINARY) + " --help >/dev/full; }");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "nmeamon: cannot write the help: No space left on device\n");
}

}  // namespace
