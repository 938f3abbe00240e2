// The link seam: the services that a test program plays itself, the
// keyboard, halt, the calendar clock and the text files' write. Each passes
// straight on to the platform's own. This file holds nothing else, so that a
// test program that links definitions of its own of these
// (tests/support/service_hooks.cpp and host_hooks.cpp) takes those instead
// of this file, and the platform reads the same in both.
#include <unistd.h>

#include "platform/api/services.h"
#include "platform/console/keyboard.h"
#include "platform/host/pc_clock.h"
#include "platform/host/text_file.h"
#include "platform/run/halt.h"

bool kbhit() { return platform::key_waiting(); }

void halt() { run::halt_until_woken(); }

calendar_time time_now() { return platform::the_pc_clock().calendar(); }

ssize_t platform::write_part(int fd, const char* data, std::size_t size) {
  return ::write(fd, data, size);
}
