// The manual page and the service unit as the tools that read them see them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/install/headless_process.h"
#include "tests/support/file_text.h"
#include "tests/support/programs.h"
#include "tests/support/scratch_folder.h"

namespace {

using namespace install_test;

const std::string manual = std::string(NMEAMON_SOURCE_DIR) + "/doc/nmeamon.1";

TEST(ManualPage, GroffFindsNothingToWarnAbout) {
  if (!have_program("groff")) GTEST_SKIP() << "groff is not installed (Debian: groff-base)";
  command_result r =
      run_command("groff -w all -man -Tutf8 " + support::shell_word(manual) + " >/dev/null");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "") << "groff's warnings on the page";
}

// Shell lines and messages are shown whole, not cut: on an 80-column
// terminal no line of the page may run past the edge.
TEST(ManualPage, FitsAn80ColumnTerminal) {
  if (!have_program("groff")) GTEST_SKIP() << "groff is not installed (Debian: groff-base)";
  // man formats for a terminal of 80 columns with lines of 78.
  command_result r = run_command("groff -man -Tutf8 -P-cbou -rLL=78n -rLT=78n " +
                                 support::shell_word(manual) + " 2>/dev/null");
  ASSERT_EQ(r.status, 0);
  std::istringstream page(r.output);
  std::string line;
  int number = 0;
  while (std::getline(page, line)) {
    ++number;
    std::size_t columns = 0;
    for (unsigned char c : line) columns += (c & 0xC0) != 0x80;  // a character per lead byte
    EXPECT_LE(columns, 80u) << "rendered line " << number << ": " << line;
  }
  EXPECT_GT(number, 100) << "the page rendered to almost nothing";
}

// The unit as shipped, but starting the program just built, in a folder of
// its own; its path.
std::string unit_for_this_build(const support::scratch_folder& dir) {
  std::string unit =
      support::file_text(std::string(NMEAMON_SOURCE_DIR) + "/contrib/nmeamon.service");
  const std::string exec = "ExecStart=/usr/bin/nmeamon";
  std::size_t at = unit.find(exec);
  EXPECT_NE(at, std::string::npos) << "the unit does not start /usr/bin/nmeamon";
  if (at != std::string::npos)
    unit.replace(at, exec.size(), std::string("ExecStart=") + NMEAMON_BINARY);
  std::ofstream(dir / "nmeamon.service") << unit;
  return dir / "nmeamon.service";
}

TEST(ServiceUnit, SystemdReadsItWithoutAComplaint) {
  NMEAMON_NEED_PROGRAM("systemd-analyze", "systemd");
  support::scratch_folder dir;
  command_result r = run_command("systemd-analyze verify --man=no " +
                                 support::shell_word(unit_for_this_build(dir)));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "") << "systemd's complaints about the unit";
}

// systemd's own rating of the sandbox, from the unit file alone: 2.5 or
// lower (0 is locked down, 10 is exposed). The threshold is in tenths.
TEST(ServiceUnit, SystemdRatesItsExposureAtMost25) {
  NMEAMON_NEED_PROGRAM("systemd-analyze", "systemd");
  support::scratch_folder dir;
  command_result r = run_command("systemd-analyze security --offline=true --threshold=25 " +
                                 support::shell_word(unit_for_this_build(dir)));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Overall exposure level for nmeamon.service: "), std::string::npos)
      << r.output;
}

}  // namespace
