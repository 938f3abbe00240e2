// The keyboard and halt on Linux: standard input when it is a terminal, the
// signal that asks the program to end, and the latched wake-up.
#include "platform/keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/posix_io.h"
#include "platform/signal_flags.h"
#include "platform/wake_latch.h"

namespace platform {

namespace {

constexpr int halt_bound_ms = 100;
// kbhit is asked once a pass of the main loop, that is once a byte. While
// bytes keep coming the loop halts every slice of line time anyway, and halt
// watches the keyboard while it waits; between halts the terminal itself is
// looked at only every so many passes, not with a system call a byte.
constexpr int passes_between_key_polls = 64;

struct keyboard_state {
  bool is_terminal = false;
  // A key is waiting (it is never taken, so it stays waiting), and the
  // passes since the keyboard was last looked at; the first pass looks.
  bool key_seen = false;
  int passes_since_key_poll = passes_between_key_polls;
};

keyboard_state& keyboard() {
  static keyboard_state the_keyboard;
  return the_keyboard;
}

// Input on the keyboard's descriptor. A terminal that hung up ends the
// program too, instead of waking halt for ever.
bool key_pending(const pollfd& keys) {
  return (keys.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

bool keyboard_boot() {
  keyboard().is_terminal = is_terminal(STDIN_FILENO);
  return keyboard().is_terminal;
}

void discard_waiting_keys() {
  if (keyboard().is_terminal) ::tcflush(STDIN_FILENO, TCIFLUSH);
}

bool halt_for(int timeout_ms) {
  console_flush();
  if (stop_requested()) {
    clear_wake_latch();
    return true;
  }
  pollfd waits[2] = {{wake_latch(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  nfds_t count = keyboard().is_terminal ? 2 : 1;
  if (wake_latch() < 0) {
    waits[0].fd = -1;
  }
  int ready = ::poll(waits, count, console_wait_bound(timeout_ms));
  // After a quiet time-out the latch is known clear: no read to find that.
  if (ready < 0 || (ready > 0 && waits[0].revents != 0)) clear_wake_latch();
  if (count == 2) {
    keyboard().passes_since_key_poll = 0;
    if (ready > 0 && key_pending(waits[1])) keyboard().key_seen = true;
  }
  return ready != 0;
}

bool key_waiting() {
  keyboard_state& k = keyboard();
  if (stop_requested()) return true;
  if (!k.is_terminal) return false;
  if (k.key_seen) return true;
  if (++k.passes_since_key_poll < passes_between_key_polls) return false;
  k.passes_since_key_poll = 0;
  pollfd key{STDIN_FILENO, POLLIN, 0};
  k.key_seen = ::poll(&key, 1, 0) > 0 && key_pending(key);
  return k.key_seen;
}

void halt_bounded() { halt_for(halt_bound_ms); }

}  // namespace platform
