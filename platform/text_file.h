// The text files' one write of a record's bytes.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace platform {

// Writes bytes of a record to its file: ::write itself (entry_points.cpp).
ssize_t write_part(int fd, const char* data, std::size_t size);

}  // namespace platform
