// The keyboard and halt on Linux: standard input when it is a terminal, the
// signal that asks the program to end, and the latched wake-up.
#include "platform/console/keyboard.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <utility>

#include "platform/console/console.h"
#include "platform/console/signal_flags.h"
#include "platform/console/wake_latch.h"
#include "platform/host/posix_io.h"

namespace platform {

namespace {

struct keyboard_state {
  bool is_terminal = false;
  // A key is waiting (it is never taken, so it stays waiting); set by halt,
  // by kbhit's own look, or by the PC's watch on another thread.
  std::atomic<bool> key_seen{false};
  // Whether the PC watches the terminal, and its halt.
  bool watched = false;
  halted_wait pc_halt;
};

keyboard_state& keyboard() {
  static keyboard_state the_keyboard;
  return the_keyboard;
}

// Input on the keyboard's descriptor. A terminal that hung up ends the
// program too, instead of waking halt for ever.
bool key_pending(const pollfd& keys) { return (keys.revents & input_or_hang_up) != 0; }

// One look at the terminal, without waiting.
bool look_for_key() {
  pollfd key{STDIN_FILENO, POLLIN, 0};
  return ::poll(&key, 1, 0) > 0 && key_pending(key);
}

}  // namespace

bool keyboard_boot() {
  keyboard_state& k = keyboard();
  k.is_terminal = is_terminal(STDIN_FILENO);
  return k.is_terminal;
}

void keyboard_ready() {
  keyboard_state& k = keyboard();
  if (k.is_terminal && look_for_key()) k.key_seen.store(true);
}

void discard_waiting_keys() {
  if (keyboard().is_terminal) ::tcflush(STDIN_FILENO, TCIFLUSH);
}

int keyboard_fd() { return keyboard().is_terminal ? STDIN_FILENO : -1; }

void key_arrived() {
  keyboard().key_seen.store(true);
  wake();
}

void set_pc_halt(halted_wait wait, bool watches_keyboard) {
  keyboard_state& k = keyboard();
  k.pc_halt = std::move(wait);
  k.watched = watches_keyboard && k.is_terminal;
}

bool halt_for(int timeout_ms) {
  keyboard_state& k = keyboard();
  console_flush();
  if (stop_requested()) {
    clear_wake_latch();
    return true;
  }
  // A key that the PC watches for wakes the latch.
  pollfd waits[2] = {{wake_latch(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  const nfds_t count = k.is_terminal && !k.watched ? 2 : 1;
  const int bound = console_wait_bound(timeout_ms);
  int ready;
  bool interrupted = false;
  if (k.pc_halt) {
    const halted_wait_result result = k.pc_halt(waits, count, bound);
    ready = result.ready;
    interrupted = result.interrupted;
  } else {
    ready = ::poll(waits, count, bound);
  }
  // After a quiet time-out the latch is known clear: no read to find that.
  if (ready < 0 || (ready > 0 && waits[0].revents != 0)) clear_wake_latch();
  if (count == 2 && ready > 0 && key_pending(waits[1])) k.key_seen.store(true);
  return ready != 0 || interrupted;
}

// A flag while the PC watches the terminal: no system call a pass.
bool key_waiting() {
  keyboard_state& k = keyboard();
  if (stop_requested()) return true;
  if (!k.is_terminal) return false;
  if (k.key_seen.load(std::memory_order_relaxed)) return true;
  if (k.watched) return false;
  if (!look_for_key()) return false;
  k.key_seen.store(true);
  return true;
}

void halt_until_woken() { halt_for(-1); }

}  // namespace platform
