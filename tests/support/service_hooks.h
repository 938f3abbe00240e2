// The keyboard and halt, which a test program plays itself: every test,
// benchmark and fuzz target of the whole program links service_hooks.cpp,
// whose kbhit and halt take the place of the link seam's (platform/run/
// link_seam.cpp), and host_hooks.cpp for the rest of the seam; while no
// hook is set each passes straight on to the platform's own service.
#pragma once

#include <functional>

namespace support {

// Each replaces the real service while set; an empty function restores it.
void set_keyboard_hook(std::function<bool()> key_waiting);
void set_halt_hook(std::function<void()> halt);

}  // namespace support
