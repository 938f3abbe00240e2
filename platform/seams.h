// Test seams: in-process tests drive the keyboard, the clock and halt from a
// script, and read the screen model, with no terminal and no sleeps.
#pragma once

#include <functional>

#include "platform/services.h"

namespace platform {

// Each replaces the real service while set; an empty function restores it.
void set_keyboard_hook(std::function<bool()> key_waiting);
void set_clock_hook(std::function<calendar_time()> now);
void set_halt_hook(std::function<void()> halt);

}  // namespace platform
