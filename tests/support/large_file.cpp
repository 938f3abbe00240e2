/*
 * Builds and probes files by explicit 64-bit offsets. Each helper but seek_to takes a path and
 * opens or queries the file afresh, so they share no state.
 */
#include "tests/support/large_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace support {

namespace {

// A short write counts as failure too.
bool write_at(int fd, std::string_view bytes, std::int64_t at) {
  return ::pwrite64(fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size());
}

}  // namespace

bool make_sparse_file(const std::string& path, std::int64_t size, std::string_view head,
                      std::string_view tail) {
  const int fd = ::open64(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The size is set first, which leaves the hole; the ends are then written into it. A 4-byte tail
  // in a 100-byte file goes to offset 96.
  const bool made = ::ftruncate64(fd, size) == 0 && write_at(fd, head, 0) &&
                    write_at(fd, tail, size - static_cast<std::int64_t>(tail.size()));
  // close comes first in the test so that the descriptor is released even when a step failed.
  return ::close(fd) == 0 && made;
}

std::int64_t file_size(const std::string& path) {
  struct stat64 st {};
  return ::stat64(path.c_str(), &st) == 0 ? st.st_size : -1;
}

std::string file_bytes_at(const std::string& path, std::int64_t at, std::size_t count) {
  std::string bytes(count, '\0');
  const int fd = ::open64(path.c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t got = fd >= 0 ? ::pread64(fd, bytes.data(), count, at) : -1;
  if (fd >= 0) ::close(fd);
  // Cut to what was really read: 8 bytes asked at offset 6 of a 10-byte file give 4, and a failure
  // gives none.
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

bool seek_to(int fd, std::int64_t at) { return ::lseek64(fd, at, SEEK_SET) == at; }

}  // namespace support
