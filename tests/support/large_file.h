// Files past what a 32-bit offset reaches (a capture of months, an
// nmea.log of years), made at once: a hole but for the bytes at their ends.
// Made and read with the 64-bit calls whatever the build's off_t, so that
// they are what they say in a build of 32-bit offsets too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace support {

// 5 GiB: past 2 GiB and 4 GiB, the limits of a signed and an unsigned
// 32-bit offset.
constexpr std::int64_t five_gib = std::int64_t{5} << 30;

// Makes path size bytes long, head at its start and tail at its end, the
// rest a hole; false when it cannot.
bool make_sparse_file(const std::string& path, std::int64_t size, std::string_view head,
                      std::string_view tail);
// The file's size, or -1 when it has none.
std::int64_t file_size(const std::string& path);
// Up to count bytes of the file from offset at.
std::string file_bytes_at(const std::string& path, std::int64_t at, std::size_t count);
// Moves the descriptor's file offset to at; false when it cannot.
bool seek_to(int fd, std::int64_t at);

}  // namespace support
