#include "platform/console/terminal_modes.h"

#include <sys/stat.h>
#include <termios.h>

#include <atomic>

namespace platform {

namespace {

// The modes found at boot, for each terminal the program changed: standard
// input (the keyboard) and standard output when it is another terminal.
// Plain data, so that a fatal-signal handler can put them back.
struct saved_mode {
  int fd = -1;
  termios found{};
  termios ours{};
};
saved_mode saved_modes[2];
std::atomic<int> saved_count{0};

// Keys arrive one at a time and unechoed; ^C, ^Z and ^S are keys too (so
// each ends the program through its clean-up instead of killing, stopping or
// freezing it); output bytes pass unchanged.
termios program_mode(termios mode) {
  mode.c_iflag &=
      ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | BRKINT | ISTRIP | PARMRK);
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  return mode;
}

}  // namespace

void enter_program_mode(int fd) {
  int n = saved_count.load();
  saved_mode& slot = saved_modes[n];
  if (::tcgetattr(fd, &slot.found) != 0) return;
  slot.fd = fd;
  slot.ours = program_mode(slot.found);
  // TCSANOW, not TCSAFLUSH: a key typed before the start stays waiting.
  if (::tcsetattr(fd, TCSANOW, &slot.ours) != 0) return;
  saved_count.store(n + 1);
}

void reenter_program_mode() {
  for (int i = 0; i < saved_count.load(); ++i)
    ::tcsetattr(saved_modes[i].fd, TCSANOW, &saved_modes[i].ours);
}

void restore_modes() {
  int n = saved_count.exchange(0);
  for (int i = 0; i < n; ++i) ::tcsetattr(saved_modes[i].fd, TCSANOW, &saved_modes[i].found);
}

bool same_terminal(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

}  // namespace platform
