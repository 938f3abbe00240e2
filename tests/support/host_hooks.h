// The host's services that a test program plays itself: the calendar clock
// and the text files' write. host_hooks.cpp defines time_now and
// platform::write_part in place of the link seam's (platform/run/
// link_seam.cpp); while no hook is set each passes straight on to the
// host's own. A test of the host alone links it with nmeamon_host; every
// test of the whole program links it with service_hooks.cpp.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/api/services.h"

namespace support {

// Replaces the calendar clock while set; an empty function restores it.
void set_clock_hook(std::function<calendar_time()> now);

// A write that fails halfway, as on a disk that fills up during a record:
// the next record written at file_close stops after `bytes` bytes have
// really reached the file; writing on then fails with `error` (an errno
// value such as ENOSPC).
void cut_next_file_write(std::size_t bytes, int error);

}  // namespace support
