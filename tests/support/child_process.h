// Runs a piece of a test in a forked child with its standard descriptors
// wired as the case needs (the null device, a pipe, or a pseudo-terminal),
// so that boot, signals and terminal modes are tried on a real process.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

namespace support {

struct child_setup {
  enum class wiring { null, pipe, pty };
  wiring in = wiring::null;
  wiring out = wiring::pipe;
  wiring err = wiring::pipe;
  std::string in_text;  // written to a piped standard input
  int pty_cols = 80;
  int pty_rows = 25;
};

// The child's side: tell the parent it is ready, wait for its go.
class child_link {
 public:
  void ready();
  void wait_go();

 private:
  friend class child_process;
  int ready_fd_ = -1;
  int go_fd_ = -1;
};

class child_process {
 public:
  // The child runs body and reports what it returns: empty when all went
  // well, else what went wrong.
  child_process(const child_setup& setup, const std::function<std::string(child_link&)>& body);
  ~child_process();
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  pid_t pid() const { return pid_; }
  int pty_master() const { return master_; }
  int pty_slave() const { return slave_; }

  void wait_ready();
  void go();
  // Bytes as the user types them on the terminal.
  void type(std::string_view keys);
  // Reads the terminal's output until it holds text (the echo of a key).
  void read_pty_until(std::string_view text);

  // Whether the child's body has ended (its result is there to read), waiting
  // at most ms for it.
  bool ended_within(int ms);

  // Waits for the child's end, collecting its output; returns what the
  // body returned, or how the child died.
  std::string join();

  std::string out;         // standard output, when a pipe
  std::string err;         // standard error, when a pipe
  std::string pty_output;  // all the terminal received

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int result_fd_ = -1;
  int ready_fd_ = -1;
  int go_fd_ = -1;
  bool joined_ = false;
};

}  // namespace support
