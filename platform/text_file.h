// Test seam of the text files: a write that fails halfway, as on a disk that
// fills up during a record.
#pragma once

#include <cstddef>

namespace platform {

// The next record written at file_close stops after `bytes` bytes have
// really reached the file; writing on then fails with `error` (an errno
// value such as ENOSPC).
void cut_next_file_write(std::size_t bytes, int error);

}  // namespace platform
