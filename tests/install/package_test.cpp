// What a user installs: cmake --install into a prefix, and the Debian
// package, unpacked into a root of its own and run from there.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/install/headless_process.h"
#include "tests/support/file_text.h"
#include "tests/support/programs.h"
#include "tests/support/scratch_folder.h"

namespace {

using namespace install_test;
using namespace std::chrono_literals;

const std::string build_dir = NMEAMON_BUILD_DIR;
// Who the packages the tests make say maintains them.
const std::string test_maintainer = "Pat Skipper <pat@example.org>";
const std::string manual_source = std::string(NMEAMON_SOURCE_DIR) + "/doc/nmeamon.1";

// The manual page as installed: compressed or not.
std::string installed_manual(const std::string& man1) {
  if (std::filesystem::exists(man1 + "/nmeamon.1")) return support::file_text(man1 + "/nmeamon.1");
  return run_command("gzip -dc " + support::shell_word(man1 + "/nmeamon.1.gz")).output;
}

TEST(CmakeInstall, PutsTheProgramAndItsManualPageUnderThePrefix) {
  support::scratch_folder prefix;
  command_result r =
      run_command(support::shell_word(NMEAMON_CMAKE) + " --install " +
                  support::shell_word(build_dir) + " --prefix " + support::shell_word(prefix.path));
  ASSERT_EQ(r.status, 0) << r.output;

  const std::string program = prefix / "bin/nmeamon";
  EXPECT_EQ(::access(program.c_str(), X_OK), 0) << program;
  EXPECT_EQ(installed_manual(prefix / "share/man/man1"), support::file_text(manual_source));
  EXPECT_TRUE(std::filesystem::exists(prefix / "share/doc/nmeamon/examples/nmeamon.service"));
  EXPECT_TRUE(std::filesystem::exists(prefix / "share/doc/nmeamon/examples/nmeamon.default"));
  EXPECT_TRUE(std::filesystem::exists(prefix / "share/doc/nmeamon/examples/nmeamon.logrotate"));

  // The installed program runs: a value it cannot use is its one line and
  // status 1.
  r = run_command("NMEAMON_COM1= " + support::shell_word(program) + " </dev/null");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.output.starts_with("nmeamon: NMEAMON_COM1 is empty: ")) << r.output;
  EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << r.output;
}

// The Debian architecture of an ELF program, from its header (in the
// little-endian order of every architecture below): the machine, and for
// 32-bit ARM whether floating point goes in its registers (armhf) or not
// (armel). A machine no row names gives its number.
std::string debian_architecture_of(const std::string& program) {
  Elf64_Ehdr wide{};
  Elf32_Ehdr narrow{};
  std::ifstream in(program, std::ios::binary);
  in.read(reinterpret_cast<char*>(&wide), sizeof wide);
  std::memcpy(&narrow, &wide, sizeof narrow);
  if (!in || std::memcmp(wide.e_ident, ELFMAG, SELFMAG) != 0) return "no ELF program";
  const bool is_64 = wide.e_ident[EI_CLASS] == ELFCLASS64;
  const bool hard_float = !is_64 && (narrow.e_flags & EF_ARM_ABI_FLOAT_HARD) != 0;
  const struct {
    Elf32_Half machine;
    bool is_64;
    bool hard_float;
    const char* architecture;
  } rows[] = {
      {EM_X86_64, true, false, "amd64"},  {EM_386, false, false, "i386"},
      {EM_AARCH64, true, false, "arm64"}, {EM_ARM, false, true, "armhf"},
      {EM_ARM, false, false, "armel"},
  };
  for (const auto& row : rows)
    if (row.machine == wide.e_machine && row.is_64 == is_64 &&
        (row.machine != EM_ARM || row.hard_float == hard_float))
      return row.architecture;
  return "ELF machine " + std::to_string(wide.e_machine);
}

// One package made in a folder of the test's own: cpack's staging tree goes
// there too, so tests never share it.
struct debian_package {
  support::scratch_folder dir;
  std::string file;
  std::string output;  // what cpack said
  // Made from a build's own settings, or (the tests' build, which need not
  // have one) with the test's maintainer, and any setting given
  // ("NAME=VALUE") put in place of the build's.
  explicit debian_package(const std::string& from_build = build_dir,
                          const std::string& maintainer = test_maintainer,
                          const std::vector<std::string>& settings = {}) {
    std::string command = support::shell_word(NMEAMON_CPACK) + " -G DEB --config " +
                          support::shell_word(from_build + "/CPackConfig.cmake") + " -B " +
                          support::shell_word(dir.path);
    if (!maintainer.empty())
      command += " -D " + support::shell_word("CPACK_DEBIAN_PACKAGE_MAINTAINER=" + maintainer);
    for (const std::string& setting : settings) command += " -D " + support::shell_word(setting);
    command_result r = run_command(command);
    output = r.output;
    if (r.status != 0) return;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
      if (entry.path().extension() == ".deb") file = entry.path().string();
  }
  std::string field(const std::string& name) const {
    std::string value = run_command("dpkg-deb -f " + support::shell_word(file) + " " + name).output;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }
  // Its files, placed under root as dpkg -i places them under /.
  command_result unpack(const std::string& root) const {
    return run_command("dpkg-deb -x " + support::shell_word(file) + " " +
                       support::shell_word(root));
  }
};

class DebianPackageTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!have_program("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not installed";
    if (!std::filesystem::exists(NMEAMON_CPACK)) GTEST_SKIP() << "cpack is not installed";
    package = std::make_unique<debian_package>();
    ASSERT_FALSE(package->file.empty()) << "cpack made no package:\n" << package->output;
  }
  std::unique_ptr<debian_package> package;
};

TEST_F(DebianPackageTest, DescribesItselfAsADebianPackageShould) {
  EXPECT_EQ(package->field("Package"), "nmeamon");
  EXPECT_EQ(package->field("Section"), "misc");
  EXPECT_EQ(package->field("Priority"), "optional");
  EXPECT_EQ(package->field("Maintainer"), test_maintainer);
  const std::string depends = package->field("Depends");
  for (const char* library : {"libc6", "libtinfo6"})
    EXPECT_NE(depends.find(library), std::string::npos) << "Depends: " << depends;
}

// For the machine its program runs on, a cross build's included.
TEST_F(DebianPackageTest, IsForTheArchitectureOfItsProgram) {
  support::scratch_folder root;
  command_result r = package->unpack(root.path);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(package->field("Architecture"), debian_architecture_of(root / "usr/bin/nmeamon"));
}

TEST_F(DebianPackageTest, InstallsTheProgramAndTheManualPage) {
  const std::string listing =
      run_command("dpkg-deb -c " + support::shell_word(package->file)).output;
  for (const char* path :
       {" ./usr/bin/nmeamon\n", " ./usr/share/man/man1/nmeamon.1.gz\n",
        " ./usr/share/doc/nmeamon/copyright\n", " ./usr/share/doc/nmeamon/changelog.Debian.gz\n",
        " ./etc/logrotate.d/nmeamon\n"})
    EXPECT_NE(listing.find(path), std::string::npos) << path << "missing from\n" << listing;

  support::scratch_folder root;
  command_result r = package->unpack(root.path);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(installed_manual(root / "usr/share/man/man1"), support::file_text(manual_source));
  // The rotation of the service's capture and log, where logrotate reads it,
  // kept as the administrator changes it.
  EXPECT_EQ(support::file_text(root / "etc/logrotate.d/nmeamon"),
            support::file_text(std::string(NMEAMON_SOURCE_DIR) + "/contrib/nmeamon.logrotate"));
  EXPECT_EQ(run_command("dpkg-deb -I " + support::shell_word(package->file) + " conffiles").output,
            "/etc/logrotate.d/nmeamon\n");

  // The changelog's latest entry is this version, signed by the maintainer.
  const std::string changelog =
      run_command("gzip -dc " +
                  support::shell_word(root / "usr/share/doc/nmeamon/changelog.Debian.gz"))
          .output;
  EXPECT_TRUE(changelog.starts_with("nmeamon (" + package->field("Version") + ") ")) << changelog;
  EXPECT_NE(changelog.find("\n -- " + test_maintainer + "  "), std::string::npos) << changelog;
}

// As a logger: unpacked, run with no terminal against the built-in
// instrument in a folder of its own, it keeps running until SIGTERM, which
// ends it as a key would.
TEST_F(DebianPackageTest, TheUnpackedProgramRunsHeadlessUntilSigterm) {
  support::scratch_folder root;
  command_result r = package->unpack(root.path);
  ASSERT_EQ(r.status, 0) << r.output;
  support::scratch_folder work;

  headless_process nmeamon(root / "usr/bin/nmeamon", "sim", work.path);
  ASSERT_TRUE(nmeamon.started());
  // Far longer than a null device read as a key would let it live.
  EXPECT_TRUE(nmeamon.stays_up_for(2s)) << "it ended by itself; standard error:\n" << nmeamon.err;
  int status = nmeamon.terminate();
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(nmeamon.out, termination_message);
  EXPECT_EQ(nmeamon.err, "");
}

// A source tree made by git archive, as a release tarball is, has its files
// at 0664; the control files are at Debian's 0644 all the same, as lintian
// wants them.
TEST(DebianPackageMade, ControlFilesAre0644WhateverTheSourceTreeHas) {
  if (!have_program("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not installed";
  support::scratch_folder tree;
  const std::string conffiles = tree / "conffiles";
  std::filesystem::copy_file(std::string(NMEAMON_SOURCE_DIR) + "/contrib/debian/conffiles",
                             conffiles);
  std::filesystem::permissions(conffiles, static_cast<std::filesystem::perms>(0664));
  debian_package made(build_dir, test_maintainer,
                      {"CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA=" + conffiles});
  ASSERT_FALSE(made.file.empty()) << "cpack made no package:\n" << made.output;

  // "-rw-r--r-- root/root  25 2026-12-25 14:35 ./conffiles", a line each.
  const std::string listing =
      run_command("dpkg-deb --ctrl-tarfile " + support::shell_word(made.file) + " | tar -tvf -")
          .output;
  EXPECT_NE(listing.find(" ./conffiles\n"), std::string::npos) << listing;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(line.starts_with("d") || line.starts_with("-rw-r--r-- ")) << line;
}

// cmake's messages as one line: it wraps them.
std::string unwrapped(const std::string& text) {
  std::string line;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n';
    if (!space || (!line.empty() && line.back() != ' ')) line += space ? ' ' : c;
  }
  return line;
}

// The package as whoever makes one makes it: a build of its own, configured
// and built without a maintainer (which works), refused by cpack until one is
// set, then checked by lintian.
TEST(DebianPackageMade, NeedsAMaintainerAndPassesLintian) {
  NMEAMON_NEED_PROGRAM("lintian", "lintian");
  if (!have_program("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not installed";
  support::scratch_folder build;
  const std::string configure =
      support::shell_word(NMEAMON_CMAKE) + " -S " + support::shell_word(NMEAMON_SOURCE_DIR) +
      " -B " + support::shell_word(build.path) +
      " -G Ninja -DCMAKE_BUILD_TYPE=Release -DNMEAMON_TESTS=OFF -DNMEAMON_BENCH=OFF "
      "-DNMEAMON_DOS=OFF" +
      (std::string(NMEAMON_TOOLCHAIN_FILE).empty()
           ? ""
           : " -DCMAKE_TOOLCHAIN_FILE=" + support::shell_word(NMEAMON_TOOLCHAIN_FILE));
  command_result r = run_command(configure);
  ASSERT_EQ(r.status, 0) << r.output;
  r = run_command(support::shell_word(NMEAMON_CMAKE) + " --build " +
                  support::shell_word(build.path) + " --parallel 4");
  ASSERT_EQ(r.status, 0) << r.output;

  {
    debian_package refused(build.path, "");
    EXPECT_TRUE(refused.file.empty()) << "a package without a maintainer: " << refused.file;
    EXPECT_NE(unwrapped(refused.output)
                  .find("No maintainer for the Debian package: configure with "
                        "-DNMEAMON_DEB_MAINTAINER="),
              std::string::npos)
        << refused.output;
  }

  r = run_command(configure + " -DNMEAMON_DEB_MAINTAINER=" + support::shell_word(test_maintainer));
  ASSERT_EQ(r.status, 0) << r.output;
  debian_package made(build.path, "");
  ASSERT_FALSE(made.file.empty()) << "cpack made no package:\n" << made.output;
  EXPECT_EQ(made.field("Maintainer"), test_maintainer);
  EXPECT_EQ(made.field("Architecture"), debian_architecture_of(NMEAMON_BINARY))
      << "a package for another machine than the tests' build";

  // Errors and warnings fail, and so do lintian's notes on hardening and
  // stripping (it only informs of those); its other notes, and its remark
  // on running as root, do not count.
  r = run_command("lintian --fail-on error,warning --display-info " +
                  support::shell_word(made.file));
  EXPECT_EQ(r.status, 0) << r.output;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    const bool unhardened = line.starts_with("I: ") &&
                            (line.find(": hardening-") != std::string::npos ||
                             line.find(": binary-has-unneeded-section") != std::string::npos);
    EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ") || unhardened) << line;
  }
}

TEST(DebianPackageMade, AMaintainerThatIsNoAddressIsRefused) {
  support::scratch_folder build;
  command_result r = run_command(
      support::shell_word(NMEAMON_CMAKE) + " -S " + support::shell_word(NMEAMON_SOURCE_DIR) +
      " -B " + support::shell_word(build.path) +
      " -G Ninja -DNMEAMON_TESTS=OFF -DNMEAMON_BENCH=OFF -DNMEAMON_DEB_MAINTAINER=Pat");
  ASSERT_EQ(r.status, 0) << r.output;
  debian_package refused(build.path, "");
  EXPECT_TRUE(refused.file.empty()) << refused.file;
  EXPECT_NE(unwrapped(refused.output)
                .find("NMEAMON_DEB_MAINTAINER is \"Pat\": expected \"Name <address>\""),
            std::string::npos)
      << refused.output;
}

}  // namespace
