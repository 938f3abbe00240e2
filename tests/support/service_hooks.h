// The services a test program plays itself: the keyboard, the calendar
// clock, halt, and the text files' write. Every test, benchmark and fuzz
// target links service_hooks.cpp, whose definitions of kbhit, halt,
// time_now and platform::write_part take the place of the platform's
// (platform/run/link_seam.cpp); while no hook is set each passes straight on
// to the platform's own service.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/api/services.h"

namespace support {

// Each replaces the real service while set; an empty function restores it.
void set_keyboard_hook(std::function<bool()> key_waiting);
void set_clock_hook(std::function<calendar_time()> now);
void set_halt_hook(std::function<void()> halt);

// A write that fails halfway, as on a disk that fills up during a record:
// the next record written at file_close stops after `bytes` bytes have
// really reached the file; writing on then fails with `error` (an errno
// value such as ENOSPC).
void cut_next_file_write(std::size_t bytes, int error);

}  // namespace support
