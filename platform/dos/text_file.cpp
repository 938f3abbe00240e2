// Text files through DOS handles, in text mode, a whole record at a time.
//
// What is written between open and close is held here, each line feed as
// CR LF, and appended at close: the file is opened (or created), the record
// written at its end and committed to the disk. If DOS refuses any step or
// writes less than the record (a full disk), the file is cut back to its
// size before the record, so the log only ever holds whole records. Lost
// records are counted and reported on standard output at the end; a disk
// that does not answer fails the call through the critical-error handler
// instead of asking on the screen.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/api/services.h"
#include "platform/dos/bios.h"
#include "platform/dos/dos.h"

namespace {

constexpr std::uint8_t open_write_only = 0x01;
constexpr std::uint8_t seek_from_start = 0x00;
constexpr std::uint8_t seek_from_end = 0x02;

// DOS error codes, and two of ours.
constexpr std::uint16_t error_invalid_function = 0x01;
constexpr std::uint16_t error_file_not_found = 0x02;
constexpr std::uint16_t error_path_not_found = 0x03;
constexpr std::uint16_t error_too_many_open = 0x04;
constexpr std::uint16_t error_access_denied = 0x05;
constexpr std::uint16_t error_write_protected = 0x13;
constexpr std::uint16_t error_not_ready = 0x15;
constexpr std::uint16_t error_critical_failed = 0x53;  // failed through int 24h
constexpr std::uint16_t error_disk_full = 0xFFFF;      // a short write
constexpr std::uint16_t error_record_too_long = 0xFFFE;

// A snapshot of the monitor's table is at most 25 + 20 * 76 + 2 bytes.
constexpr std::uint16_t record_capacity = 4096;
constexpr std::size_t name_capacity = 80;

}  // namespace

// One file at a time: the monitor opens the log within a snapshot only.
struct text_file {
  char name[name_capacity];
  char record[record_capacity];
  std::uint16_t length;
  bool overflow;  // the record did not fit
  bool open;
};

namespace {

text_file the_file;

struct failures {
  char name[name_capacity];
  long records_lost = 0;
  std::uint16_t last_error = 0;
  bool part_left = false;  // a cut-back failed: the file may hold part of a record
};
failures lost;

void copy_name(char* to, const char* from) {
  std::size_t n = 0;
  for (; n + 1 < name_capacity && from[n] != '\0'; ++n) to[n] = from[n];
  to[n] = '\0';
}

bool dos_call(dos::registers& r) {
  dos::call<dos::dos_function>(r);
  return !r.carry;
}

// Each returns false with the DOS error code in *error.
bool open_for_append(const char* name, std::uint16_t& handle, std::uint32_t& size,
                     std::uint16_t& error) {
  dos::registers r;
  r.eax = dos::ah_al(dos::int21::open, open_write_only);
  r.edx = dos::offset_of(name);
  if (!dos_call(r)) {
    if (r.ax() != error_file_not_found) {
      error = r.ax();
      return false;
    }
    r = dos::registers{};
    r.eax = dos::ah_al(dos::int21::create, 0);
    r.ecx = 0;  // normal attributes
    r.edx = dos::offset_of(name);
    if (!dos_call(r)) {
      error = r.ax();
      return false;
    }
  }
  handle = r.ax();
  r = dos::registers{};
  r.eax = dos::ah_al(dos::int21::seek, seek_from_end);
  r.ebx = handle;
  if (!dos_call(r)) {
    error = r.ax();
    return false;
  }
  size = static_cast<std::uint32_t>(r.dx()) << 16 | r.ax();
  return true;
}

bool write_all(std::uint16_t handle, const char* data, std::uint16_t length, std::uint16_t& error) {
  dos::registers r;
  r.eax = dos::ah_al(dos::int21::write, 0);
  r.ebx = handle;
  r.ecx = length;
  r.edx = dos::offset_of(data);
  if (!dos_call(r)) {
    error = r.ax();
    return false;
  }
  if (r.ax() != length) {
    error = error_disk_full;
    return false;
  }
  return true;
}

// Committing is DOS 3.3's; an older DOS writes its buffers at close.
bool commit(std::uint16_t handle, std::uint16_t& error) {
  dos::registers r;
  r.eax = dos::ah_al(dos::int21::commit, 0);
  r.ebx = handle;
  if (dos_call(r) || r.ax() == error_invalid_function) return true;
  error = r.ax();
  return false;
}

// Cuts the file back to size: a write of no bytes ends the file where the
// file pointer stands.
bool cut_back(std::uint16_t handle, std::uint32_t size) {
  dos::registers r;
  r.eax = dos::ah_al(dos::int21::seek, seek_from_start);
  r.ebx = handle;
  r.ecx = size >> 16;
  r.edx = size & 0xFFFF;
  if (!dos_call(r)) return false;
  std::uint16_t error = 0;
  return write_all(handle, nullptr, 0, error);
}

bool close_handle(std::uint16_t handle, std::uint16_t& error) {
  dos::registers r;
  r.eax = dos::ah_al(dos::int21::close, 0);
  r.ebx = handle;
  if (dos_call(r)) return true;
  error = r.ax();
  return false;
}

void note_failure(const char* name, std::uint16_t error, bool part_left) {
  copy_name(lost.name, name);
  ++lost.records_lost;
  lost.last_error = error;
  lost.part_left = lost.part_left || part_left;
}

const char* reason(std::uint16_t error) {
  switch (error) {
    case error_path_not_found:
      return "path not found";
    case error_too_many_open:
      return "too many open files";
    case error_access_denied:
      return "access denied";
    case error_write_protected:
      return "disk write-protected";
    case error_not_ready:
      return "drive not ready";
    case error_critical_failed:
      return "the disk did not answer";
    case error_disk_full:
      return "disk full";
    case error_record_too_long:
      return "record too long";
    default:
      return nullptr;
  }
}

}  // namespace

text_file* file_open_append(const char* name) {
  if (name == nullptr || the_file.open) return nullptr;
  copy_name(the_file.name, name);
  the_file.length = 0;
  the_file.overflow = false;
  the_file.open = true;
  return &the_file;
}

void file_puts(text_file* file, const char* text) {
  if (file == nullptr || text == nullptr) return;
  for (; *text != '\0'; ++text) {
    const std::uint16_t need = *text == '\n' ? 2 : 1;
    if (file->length + need > record_capacity) {
      file->overflow = true;
      return;
    }
    if (*text == '\n') file->record[file->length++] = '\r';
    file->record[file->length++] = *text;
  }
}

bool file_close(text_file* file) {
  if (file == nullptr || !file->open) return false;
  file->open = false;
  if (file->overflow) {
    note_failure(file->name, error_record_too_long, false);
    return false;
  }
  std::uint16_t handle = 0;
  std::uint32_t size = 0;
  std::uint16_t error = 0;
  if (!open_for_append(file->name, handle, size, error)) {
    note_failure(file->name, error, false);
    return false;
  }
  bool written = write_all(handle, file->record, file->length, error) && commit(handle, error);
  bool part_left = false;
  if (!written) part_left = !cut_back(handle, size);
  std::uint16_t close_error = 0;
  if (!close_handle(handle, close_error) && written) {
    written = false;
    error = close_error;
  }
  if (!written) note_failure(file->name, error, part_left);
  return written;
}

namespace dos {

void report_file_failures() {
  if (lost.records_lost == 0) return;
  char line[200];
  const char* why = reason(lost.last_error);
  char code[24];
  if (why == nullptr) {
    std::snprintf(code, sizeof code, "DOS error %u", lost.last_error);
    why = code;
  }
  std::snprintf(line, sizeof line, "%s: %ld %s not written: %s%s\n", lost.name, lost.records_lost,
                lost.records_lost == 1 ? "record" : "records", why,
                lost.part_left ? " (part of a record is left in the file)" : "");
  stdout_puts(line);
}

}  // namespace dos
