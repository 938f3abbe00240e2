// The text files' one write of a record's bytes, the log's name and its
// check at start-up.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/host/result.h"

namespace platform {

// The monitor's log, in the working folder, which it appends a record to
// every 30 seconds or so: checked at start-up, and never COM1's replay or
// a capture.
inline constexpr char log_name[] = "nmea.log";

// Writes bytes of a record to its file: ::write itself (run/link_seam.cpp).
ssize_t write_part(int fd, const char* data, std::size_t size);

// Whether the file can be opened for appending, found without creating or
// opening it; why not when it cannot. A FIFO is not opened (a reader would
// see its input end), so one without a reader yet passes.
result<void> appendable(const char* name);

// At start-up: when the file could not be appended to, says so at once on
// the status line, in the journal and in the exit report, which a later
// record's failure or success replaces. Each record tries again all the
// same.
void check_appendable(const char* name);

}  // namespace platform
