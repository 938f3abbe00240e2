// Text files: DOS text mode, and a record that reaches the file whole or
// not at all, with the loss told in the exit report and the journal.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "child_process.h"
#include "platform/report.h"
#include "platform/services.h"
#include "tests/support/file_text.h"
#include "tests/support/large_file.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/service_hooks.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::child_link;
using platform::testing::child_process;

using support::file_text;
using support::scratch_folder;

bool write_record(const char* name, const char* text) {
  text_file* file = file_open_append(name);
  if (file == nullptr) return false;
  file_puts(file, text);
  return file_close(file);
}

TEST(TextFile, StoresEachLineFeedAsCrLfAndAppends) {
  scratch_folder dir;
  std::string name = dir / "nmea.log";
  ASSERT_TRUE(write_record(name.c_str(), "Tue Mar 05 00:53:20 2024\nIIDBT,012.3,f\n\n"));
  text_file* file = file_open_append(name.c_str());
  ASSERT_NE(file, nullptr);
  file_puts(file, "second\n");
  file_puts(file, "100%s\r\n");  // text, never a format; a CR already there stays
  ASSERT_TRUE(file_close(file));
  EXPECT_EQ(file_text(name),
            "Tue Mar 05 00:53:20 2024\r\nIIDBT,012.3,f\r\n\r\n"
            "second\r\n100%s\r\r\n");
}

TEST(TextFile, NothingReachesTheFileBeforeTheClose) {
  scratch_folder dir;
  std::string name = dir / "nmea.log";
  text_file* file = file_open_append(name.c_str());
  ASSERT_NE(file, nullptr);
  file_puts(file, "half a record\n");
  EXPECT_EQ(file_text(name), "") << "a crash now leaves no half record";
  ASSERT_TRUE(file_close(file));
  EXPECT_EQ(file_text(name), "half a record\r\n");
}

// An nmea.log of years, past what a 32-bit offset reaches: a record is
// appended to it, and one that fails halfway is taken back to its end.
TEST(TextFile, ALogLargerThan4GiBTakesRecordsAndLosesNoneOfIt) {
  scratch_folder dir;
  const std::string name = dir / "nmea.log";
  ASSERT_TRUE(
      support::make_sparse_file(name, support::five_gib, "Tue Mar 05 00:53:20 2024\r\n", "\r\n"));
  ASSERT_TRUE(write_record(name.c_str(), "first\n"));
  EXPECT_EQ(support::file_size(name), support::five_gib + 7);
  EXPECT_EQ(support::file_bytes_at(name, support::five_gib - 2, 9), "\r\nfirst\r\n");
  support::cut_next_file_write(3, ENOSPC);
  EXPECT_FALSE(write_record(name.c_str(), "second\n"));
  EXPECT_EQ(support::file_size(name), support::five_gib + 7) << "a part of the record is left";
}

// Each way of failing, in a child of its own (the failure counts and the
// journal are the process's): the first record is written, then two fail,
// then the fault is taken away and one more is written. The file must hold
// only whole records, the journal the first failure and the recovery, and
// the exit report the count.
struct failure_case {
  const char* legend;
  std::function<void(const fs::path& dir)> make_fault;
  std::function<void(const fs::path& dir)> take_fault_away;
  bool arm_cut;  // the fault is a write that fails halfway
  const char* reason;
  const char* after;  // nmea.log at the end
};

TEST(TextFile, AFailedRecordLeavesOnlyWholeRecordsAndIsReported) {
  // The reading end of a FIFO whose reader has stopped reading.
  int fifo_reader = -1;
  const failure_case cases[] = {
      {"nmea.log is a directory",
       [](const fs::path& d) {
         fs::remove(d / "nmea.log");
         fs::create_directory(d / "nmea.log");
       },
       [](const fs::path& d) { fs::remove(d / "nmea.log"); }, false, "Is a directory",
       "fourth\r\n"},
      {"a full disk",
       [](const fs::path& d) {
         fs::rename(d / "nmea.log", d / "kept.log");
         fs::create_symlink("/dev/full", d / "nmea.log");
       },
       [](const fs::path& d) {
         fs::remove(d / "nmea.log");
         fs::rename(d / "kept.log", d / "nmea.log");
       },
       false, "No space left on device", "first\r\nfourth\r\n"},
      {"a write that fails halfway", nullptr, nullptr, true, "No space left on device",
       "first\r\nfourth\r\n"},
      {"a FIFO whose reader stopped reading, its pipe full",
       [&](const fs::path& d) {
         fs::rename(d / "nmea.log", d / "kept.log");
         ::mkfifo((d / "nmea.log").c_str(), 0600);
         fifo_reader = ::open((d / "nmea.log").c_str(), O_RDONLY | O_NONBLOCK);
         int writer = ::open((d / "nmea.log").c_str(), O_WRONLY | O_NONBLOCK);
         std::string page(4096, 'x');
         while (::write(writer, page.data(), page.size()) > 0) {
         }
         ::close(writer);
       },
       [&](const fs::path& d) {
         ::close(fifo_reader);
         fs::remove(d / "nmea.log");
         fs::rename(d / "kept.log", d / "nmea.log");
       },
       false, "its reader takes nothing", "first\r\nfourth\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    scratch_folder dir;
    child_process child({}, [&](child_link&) -> std::string {
      if (::chdir(dir.path.c_str()) != 0) return "chdir failed";
      if (!write_record("nmea.log", "first\n")) return "the first record failed";
      if (c.make_fault) c.make_fault(dir.path);
      for (const char* text : {"second\nsecond\n", "third\nthird\n"}) {
        if (c.arm_cut) support::cut_next_file_write(9, ENOSPC);
        if (write_record("nmea.log", text)) return std::string("a record succeeded: ") + text;
        if (c.make_fault == nullptr && file_text(dir / "nmea.log") != "first\r\n")
          return "a part of the record is left: " + file_text(dir / "nmea.log");
      }
      if (c.take_fault_away) c.take_fault_away(dir.path);
      if (!write_record("nmea.log", "fourth\n")) return "the record after the fault failed";
      platform::report_print();
      return "";
    });
    EXPECT_EQ(child.join(), "");
    EXPECT_EQ(file_text(dir / "nmea.log"), c.after);
    std::string reason = c.reason;
    std::string expected = "nmea.log: record not written: " + reason;
    expected += "\nnmea.log: records written again, 2 records lost so far\n";
    expected += "nmea.log: 2 records not written: " + reason + "\n";
    EXPECT_EQ(child.err, expected);
    EXPECT_EQ(child.out, "") << "nothing is shown";
  }
}

// A directory the program may not write in. Tests run as root in CI, and
// root writes anywhere, so the child gives its privileges up first.
TEST(TextFile, AReadOnlyDirectoryIsAFailureNotACrash) {
  scratch_folder dir;
  fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
  child_process child({}, [&](child_link&) -> std::string {
    if (::geteuid() == 0) {
      constexpr uid_t nobody = 65534;
      if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
        return std::string("cannot drop privileges: ") + std::strerror(errno);
    }
    if (::chdir(dir.path.c_str()) != 0) return "chdir failed";
    if (file_open_append("nmea.log") != nullptr) return "opened in a read-only directory";
    platform::report_print();
    return "";
  });
  EXPECT_EQ(child.join(), "");
  EXPECT_EQ(child.err,
            "nmea.log: record not written: Permission denied\n"
            "nmea.log: 1 record not written: Permission denied\n");
  EXPECT_FALSE(fs::exists(dir / "nmea.log"));
}

TEST(TextFile, AFifoWithoutAReaderFailsAtOnceInsteadOfHanging) {
  scratch_folder dir;
  std::string name = dir / "nmea.log";
  ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
  child_process child({}, [&](child_link&) -> std::string {
    if (file_open_append(name.c_str()) != nullptr) return "opened with no reader";
    platform::report_print();
    return "";
  });
  EXPECT_EQ(child.join(), "");
  EXPECT_EQ(child.err, name + ": record not written: no reader on the FIFO\n" + name +
                           ": 1 record not written: no reader on the FIFO\n");
}

}  // namespace
