// Text files in DOS text mode, written a whole record at a time.
//
// What is written between open and close is held here and appended at close
// with one write on an O_APPEND descriptor, then forced to the disk. If the
// write or the sync fails, the file is cut back to its size before the record,
// so a log only ever holds whole records. A file that is not a regular one (a
// FIFO, a device) is written without waiting: a record it does not take at
// once is a record not written, as on a full disk, so a reader that stops
// reading cannot hold the monitor. Failures are counted for the exit report,
// and a service's journal hears of the first failure of a run of them and of
// the first success after it (at most a line a minute when the runs keep
// coming). Nothing is shown on the PC's screen; the status line below it
// shows the last record's time, or why it failed.
//
// The sync costs a fraction of a millisecond on a disk and at worst tens of
// milliseconds on a slow card; the monitor writes one record every 31
// seconds, and its receive queue holds seconds of line, so a record is on
// the disk before the monitor empties its table.
#include "platform/host/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/api/services.h"
#include "platform/host/log_records.h"
#include "platform/host/posix_io.h"
#include "platform/host/report.h"

struct text_file {
  std::string name;
  int fd = -1;
  bool regular = false;
  std::string record;
};

namespace platform {

namespace {

// The failures of the file written, for the exit report and the journal;
// main thread only, like the file services. The monitor writes one file; a
// failure of another name starts a count of its own, and the report keeps
// the last line of the one before.
struct file_failures {
  explicit file_failures(const std::string& file)
      : name(file), not_written("", file + ": record not written") {}
  std::string name;
  std::uint64_t records_lost = 0;
  bool failing = false;
  bool part_left = false;  // a cut-back failed once: the file may hold half a record
  // Found unwritable at start-up, and no record tried since.
  bool refused_at_start = false;
  // Its kind is empty: the report's line is the one set below, with the
  // count of records.
  recurring_condition not_written;
};

std::optional<file_failures>& failures() {
  static std::optional<file_failures> the_file;
  return the_file;
}

std::string report_kind(const std::string& name) { return "text file " + name; }

std::string records(std::uint64_t count) { return plural(count, " record", " records"); }

// What the user is told for an errno value; the system's words where they
// say what happened.
std::string reason_of(int error) {
  if (error == EAGAIN || error == EWOULDBLOCK) return "its reader takes nothing";
  return std::strerror(error);
}

void note_failure(const std::string& name, const std::string& reason, bool part_left) {
  std::optional<file_failures>& f = failures();
  if (!f || f->name != name) f.emplace(name);
  ++f->records_lost;
  f->part_left = f->part_left || part_left;
  std::string line = name + ": " + records(f->records_lost) + " not written: " + reason;
  if (f->part_left) line += " (part of a record is left in the file)";
  report_set(report_kind(name), line);
  f->refused_at_start = false;
  note_record_failed(reason);
  if (!f->failing) f->not_written.happened(name + ": record not written: " + reason);
  f->failing = true;
}

void note_success(const std::string& name) {
  note_record_written(time_now());
  std::optional<file_failures>& f = failures();
  if (!f || f->name != name) return;
  if (f->refused_at_start) {
    // What was found at start-up passed before any record was lost.
    f->refused_at_start = false;
    report_set(report_kind(name), "");
    journal(name + ": first record written");
  }
  if (!f->failing) return;
  f->failing = false;
  f->not_written.over(name + ": records written again, " + records(f->records_lost) +
                      " lost so far");
}

// Appends the record; 0 when it is all in the file, else the errno value,
// with `done` the bytes that went. One write in the normal case; a short
// write goes on with the rest, which either completes the record or tells
// why the file refused it.
int append_record(int fd, const std::string& record, std::size_t& done) {
  done = 0;
  while (done < record.size()) {
    ssize_t n = write_part(fd, record.data() + done, record.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n == 0 ? EIO : errno;
  }
  return 0;
}

}  // namespace

// Asked of the file as it stands, with the program's own (effective) ids:
// a read-only mount refuses it, a directory of that name is no file.
result<void> appendable(const char* name) {
  struct stat st {};
  if (::stat(name, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return result<void>::failed(reason_of(EISDIR));
    if (::faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) != 0)
      return result<void>::failed(reason_of(errno));
    return {};
  }
  if (errno != ENOENT) return result<void>::failed(reason_of(errno));
  // The first record creates it: its folder must take a new file.
  const std::filesystem::path parent = std::filesystem::path(name).parent_path();
  const char* folder = parent.empty() ? "." : parent.c_str();
  if (::faccessat(AT_FDCWD, folder, W_OK | X_OK, AT_EACCESS) != 0)
    return result<void>::failed(reason_of(errno));
  return {};
}

void check_appendable(const char* name) {
  const result<void> can = appendable(name);
  if (can) return;
  const std::string& reason = can.error();
  std::optional<file_failures>& f = failures();
  if (!f || f->name != name) f.emplace(name);
  f->refused_at_start = true;
  note_log_not_writable(name, reason);
  const std::string line = std::string(name) + ": cannot be written: " + reason;
  journal(line + " (each record tries again)");
  report_set(report_kind(name), line);
}

}  // namespace platform

text_file* file_open_append(const char* name) {
  if (name == nullptr) return nullptr;
  // Non-blocking, so that a FIFO with no reader is a failure instead of a
  // hang.
  int fd = ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) {
    int error = errno;
    struct stat st {};
    bool fifo = ::stat(name, &st) == 0 && S_ISFIFO(st.st_mode);
    platform::note_failure(
        name, error == ENXIO && fifo ? "no reader on the FIFO" : platform::reason_of(error), false);
    return nullptr;
  }
  struct stat st {};
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // A regular file is written blocking, as a disk is; anything else stays
  // non-blocking.
  int flags = ::fcntl(fd, F_GETFL);
  if (regular && flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  auto* file = new text_file;
  file->name = name;
  file->fd = fd;
  file->regular = regular;
  return file;
}

void file_puts(text_file* file, const char* text) {
  if (file == nullptr || text == nullptr) return;
  platform::append_text_mode(file->record, text);
}

bool file_close(text_file* file) {
  if (file == nullptr) return false;
  struct stat before {};
  bool regular = file->regular && ::fstat(file->fd, &before) == 0;

  std::size_t done = 0;
  int error = platform::append_record(file->fd, file->record, done);
  if (error == 0 && regular && ::fdatasync(file->fd) != 0) error = errno;
  // What went into a pipe or a device cannot be taken back.
  bool part_left = error != 0 && !regular && done > 0;
  if (error != 0 && regular) {
    // Another program appending at the same moment would lose its
    // bytes too; nmea.log has no other writer.
    part_left = ::ftruncate(file->fd, before.st_size) != 0;
  }
  // Once the sync has succeeded the record is on the disk, whatever close
  // says; for anything else close is the last word.
  if (::close(file->fd) != 0 && error == 0 && !regular && errno != EINTR) error = errno;

  if (error != 0)
    platform::note_failure(file->name, platform::reason_of(error), part_left);
  else
    platform::note_success(file->name);
  delete file;
  return error == 0;
}
