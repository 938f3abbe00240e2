// The one latched wake-up that halt waits on.
#pragma once

namespace platform {

// Sets the latched wake-up: the next halt, or the one in progress, returns at
// once. Thread-safe and async-signal-safe.
void wake();

// The latch's descriptor, readable while the wake-up is set; -1 when none
// could be made.
int wake_latch();
// Clears the wake-up.
void clear_wake_latch();
// Gives the process a latch of its own, under the same descriptor number:
// one inherited through fork would be shared with the parent. Called by
// console_boot.
void renew_wake_latch();

}  // namespace platform
