// The keyboard on Linux: standard input when it is a terminal, and the
// signal that asks the program to end.
#include "platform/console/keyboard.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>

#include "platform/console/signal_flags.h"
#include "platform/console/wake_latch.h"
#include "platform/host/posix_io.h"

namespace platform {

namespace {

struct keyboard_state {
  bool is_terminal = false;
  // A key is waiting (it is never taken, so it stays waiting); set by a
  // wait's look, by kbhit's own, or by the watch on another thread.
  std::atomic<bool> key_seen{false};
  // Whether another thread watches the terminal.
  bool watched = false;
};

keyboard_state& keyboard() {
  static keyboard_state the_keyboard;
  return the_keyboard;
}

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

void set_keyboard_watched(bool watched) {
  keyboard_state& k = keyboard();
  k.watched = watched && k.is_terminal;
}

std::optional<pollfd> keyboard_poll() {
  const keyboard_state& k = keyboard();
  if (!k.is_terminal || k.watched) return std::nullopt;
  return pollfd{STDIN_FILENO, POLLIN, 0};
}

void keyboard_polled(const pollfd& keys) {
  if (key_pending(keys)) keyboard().key_seen.store(true);
}

// A flag while the terminal is watched: no system call a pass.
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

}  // namespace platform
