// Text files: DOS text mode, and a record that reaches the file whole or
// not at all, with the loss told in the exit report and the journal.
#include "platform/host/text_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

#include "platform/api/services.h"
#include "platform/host/report.h"
#include "tests/support/child_process.h"
#include "tests/support/file_text.h"
#include "tests/support/host_hooks.h"
#include "tests/support/large_file.h"
#include "tests/support/nobody.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using support::child_link;
using support::child_process;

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

// A set-up that gives the child's root privileges up (see
// tests/support/nobody.h); the folder it will work in is for the table
// below, which hands one to every set-up.
std::string become_nobody_in(const fs::path& /*dir*/) { return support::become_nobody(); }

// A read-only mount at dir/mnt holding mnt/nmea.log, in a mount namespace
// of the child's own, where it is root; "skip: ..." where the system allows
// none.
std::string mount_read_only(const fs::path& dir) {
  const std::string mnt = dir / "mnt";
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
    return std::string("skip: no namespace of its own: ") + std::strerror(errno);
  std::ofstream("/proc/self/setgroups") << "deny";
  std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
  std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  if (::mount("none", mnt.c_str(), "tmpfs", 0, nullptr) != 0)
    return std::string("skip: cannot mount: ") + std::strerror(errno);
  if (!write_record((mnt + "/nmea.log").c_str(), "first\n")) return "cannot write the log";
  if (::mount("none", mnt.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
    return std::string("cannot remount read-only: ") + std::strerror(errno);
  return "";
}

// At start-up the log is asked whether it could be appended to, without
// creating, opening or writing it; a refusal is said at once in the journal
// and kept for the exit report. Each case in a child of its own.
TEST(TextFile, ALogThatCannotBeAppendedToIsToldAtStartUpAndLeftAsItWas) {
  // A file anyone may write; a folder that takes no new file but may be
  // looked into.
  constexpr fs::perms writable = fs::perms::owner_read | fs::perms::owner_write |
                                 fs::perms::group_read | fs::perms::group_write |
                                 fs::perms::others_read | fs::perms::others_write;
  constexpr fs::perms read_only = fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec;
  struct start_case {
    const char* legend;
    const char* name;
    std::function<void(const fs::path& dir)> make;  // in the folder, before the child
    std::function<std::string(const fs::path& dir)> in_child;
    const char* reason;  // empty: it can be appended to
  };
  const start_case cases[] = {
      {"a log that takes records", "nmea.log",
       [](const fs::path& d) {
         std::ofstream(d / "nmea.log") << "first\r\n";
         fs::permissions(d / "nmea.log", writable);
       },
       become_nobody_in, ""},
      {"no log yet, in a folder that takes one", "nmea.log", nullptr, become_nobody_in, ""},
      {"a FIFO, whose reader may come later: not opened, so not waited on", "nmea.log",
       [](const fs::path& d) {
         ::mkfifo((d / "nmea.log").c_str(), 0600);
         fs::permissions(d / "nmea.log", writable);
       },
       become_nobody_in, ""},
      {"a directory of that name", "nmea.log",
       [](const fs::path& d) { fs::create_directory(d / "nmea.log"); }, nullptr, "Is a directory"},
      {"no log yet, in a folder the program may not write in", "nmea.log",
       [](const fs::path& d) { fs::permissions(d, read_only); }, become_nobody_in,
       "Permission denied"},
      {"a log the program may not write", "nmea.log",
       [](const fs::path& d) { std::ofstream(d / "nmea.log") << "first\r\n"; }, become_nobody_in,
       "Permission denied"},
      {"a name in another folder: that folder is asked, not the current one", "sub/nmea.log",
       [](const fs::path& d) {
         fs::create_directory(d / "sub");
         fs::permissions(d / "sub", read_only);
       },
       become_nobody_in, "Permission denied"},
      {"a read-only mount", "mnt/nmea.log",
       [](const fs::path& d) { fs::create_directory(d / "mnt"); }, mount_read_only,
       "Read-only file system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    scratch_folder dir;
    // Open to all, so that a child that gave up root can work in it.
    fs::permissions(dir.path, fs::perms::all);
    if (c.make) c.make(dir.path);
    auto listing = [&] {
      std::string all;
      for (const auto& entry : fs::recursive_directory_iterator(
               dir.path, fs::directory_options::skip_permission_denied))
        all += entry.path().string() + " " +
               std::to_string(static_cast<int>(entry.status().type())) + "\n";
      return all;
    };
    // The log's bytes, where it is a file (reading a FIFO would wait).
    auto log_text = [&] {
      return fs::is_regular_file(dir / c.name) ? file_text(dir / c.name) : std::string();
    };
    const std::string before = listing();
    const std::string log_before = log_text();
    child_process child({}, [&](child_link&) -> std::string {
      if (c.in_child) {
        std::string why = c.in_child(dir.path);
        if (!why.empty()) return why;
      }
      if (::chdir(dir.path.c_str()) != 0) return "chdir failed";
      platform::check_appendable(c.name);
      if (platform::appendable(c.name).error() != c.reason)
        return "refused for " + platform::appendable(c.name).error();
      platform::report_print();
      return "";
    });
    const std::string result = child.join();
    if (result.starts_with("skip: ")) {
      std::cout << "skipped: " << result << "\n";
      continue;
    }
    EXPECT_EQ(result, "");
    std::string expected;
    if (*c.reason != '\0') {
      const std::string line = std::string(c.name) + ": cannot be written: " + c.reason;
      // The journal's line, then the exit report's.
      expected = line + " (each record tries again)\n";
      expected += line + "\n";
    }
    EXPECT_EQ(child.err, expected);
    EXPECT_EQ(listing(), before) << "nothing created or removed";
    EXPECT_EQ(log_text(), log_before) << "the log as it was";
  }
}

// What was found at start-up lasts until the first record: its failure is
// counted as any other, its success takes the start-up line back.
TEST(TextFile, TheFirstRecordAfterARefusalAtStartUpIsToldAsUsual) {
  struct after_case {
    const char* legend;
    bool mended;  // the directory taken away before the record
    const char* journal;
    const char* report;
  };
  const after_case cases[] = {
      {"still a directory: the record is lost and counted", false,
       "nmea.log: cannot be written: Is a directory (each record tries again)\n"
       "nmea.log: record not written: Is a directory\n",
       "nmea.log: 1 record not written: Is a directory\n"},
      {"mended in time: the record is written and nothing is reported at the end", true,
       "nmea.log: cannot be written: Is a directory (each record tries again)\n"
       "nmea.log: first record written\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    scratch_folder dir;
    fs::create_directory(dir / "nmea.log");
    child_process child({}, [&](child_link&) -> std::string {
      if (::chdir(dir.path.c_str()) != 0) return "chdir failed";
      platform::check_appendable("nmea.log");
      if (c.mended) fs::remove(dir / "nmea.log");
      if (write_record("nmea.log", "first\n") != c.mended) return "the record went otherwise";
      std::fputs("--\n", stderr);
      platform::report_print();
      return "";
    });
    EXPECT_EQ(child.join(), "");
    EXPECT_EQ(child.err, std::string(c.journal) + "--\n" + c.report);
  }
}

// A directory the program may not write in.
TEST(TextFile, AReadOnlyDirectoryIsAFailureNotACrash) {
  scratch_folder dir;
  fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
  child_process child({}, [&](child_link&) -> std::string {
    if (std::string why = become_nobody_in(dir.path); !why.empty()) return why;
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
