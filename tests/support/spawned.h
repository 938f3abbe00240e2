// A built binary (nmeamon) started directly, without a shell or tmux:
// standard input, output and error as the caller hands them over (or
// closed), in a folder of the caller's, with NMEAMON_COM1 and TERM set. For
// the ways of starting it that a terminal emulator cannot play: descriptors
// left closed, a terminal nobody reads.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace support {

struct spawn_setup {
  std::string program;
  std::string com1;
  // The descriptors that become 0, 1 and 2; -1 leaves that one closed.
  std::array<int, 3> standard{-1, -1, -1};
  std::filesystem::path folder;
  std::string term = "xterm";
  // In a session of its own, away from the caller's terminal.
  bool new_session = true;
};

class spawned {
 public:
  explicit spawned(const spawn_setup& setup);
  ~spawned();  // one still running is killed
  spawned(const spawned&) = delete;
  spawned& operator=(const spawned&) = delete;

  pid_t pid() const { return pid_; }
  // Whether it is still running (an end is collected).
  bool running();
  // Its exit status once it has ended within the limit; 128 + the signal
  // for one that a signal killed.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace support
