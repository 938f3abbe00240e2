// The built binary in a terminal, as a user runs it: a tmux server of its
// own (its socket in a scratch folder) with one pane, 80x25 unless asked
// otherwise, that runs a small shell script in a scratch folder:
//
//   stty -g > tty.before          the terminal's settings before
//   [wait for go]                 when the test asks to type first
//   nmeamon 2> stderr.txt         NMEAMON_COM1, NMEAMON_CAPTURE and TERM as the test
//                                 sets them; standard error on the terminal if asked
//   [printf PROMPT]               a shell's prompt, when the test gives one
//   echo $? > status              its exit status
//   stty -g > tty.after           the terminal's settings after
//   wait while the test runs      the last screen stays for capture
//
// The test reads the pane's screen, types keys, signals the binary and
// resizes the window; every wait is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/scratch_folder.h"

namespace e2e {

using std::chrono::milliseconds;
using screen_rows = std::vector<std::string>;  // row 1 first, trailing blanks trimmed

struct launch {
  // NMEAMON_COM1 for the binary; unset when empty.
  std::optional<std::string> com1;
  // The script waits for go() before it starts the binary, so that the test
  // can type ahead or put files in the folder first.
  bool wait_for_go = false;
  // NMEAMON_CAPTURE, relative to the folder or not; unset when empty.
  std::optional<std::string> capture = {};
  // The terminal's rows: more than 25 gives the status line its row.
  int rows = 25;
  // TERM for the binary; tmux's own when empty.
  std::optional<std::string> term = {};
  // NMEAMON_SHALLOW for the binary; unset when empty.
  std::optional<std::string> shallow = {};
  // The binary's standard error is the terminal, as in a user's shell, so
  // the exit report shows on the screen (error_output() is then empty).
  bool errors_on_terminal = false;
  // Printed on the terminal once the binary has ended, before its status
  // is written, as the shell's prompt would be; none when empty.
  std::optional<std::string> prompt = {};
  // NMEAMON_CAPTURE_FORM; unset when empty.
  std::optional<std::string> capture_form = {};
  // NMEAMON_SPEED; unset when empty.
  std::optional<std::string> speed = {};
};

class pane {
 public:
  explicit pane(const launch& how);
  ~pane();
  pane(const pane&) = delete;
  pane& operator=(const pane&) = delete;

  // The scratch folder: the binary's working directory.
  const std::filesystem::path& folder() const { return folder_; }

  // The pane's visible rows, as a user sees them.
  screen_rows capture() const;
  // The pane's cursor: column and row, counted from 1.
  std::pair<int, int> cursor() const;
  // Polls the screen until it meets the condition or the time is up; the
  // last screen seen is kept in `last` when given.
  bool wait_for(const std::function<bool(const screen_rows&)>& condition, milliseconds limit,
                screen_rows* last = nullptr) const;

  // Keys typed on the terminal, literally.
  void type(std::string_view keys);
  void resize(int cols, int rows);
  // From now on the bytes the terminal receives are kept, for
  // terminal_output().
  void record_output();
  // Lets a script that waits for go start the binary.
  void go();

  // The binary's process id, once it has started (0 when it did not within
  // the limit).
  pid_t program_pid(milliseconds limit = milliseconds(10'000)) const;
  // The binary's exit status, once it has ended within the limit.
  std::optional<int> wait_exit(milliseconds limit) const;

  // What the binary wrote on standard error; nmea.log; the terminal's
  // settings (stty -g) before and after the binary.
  std::string error_output() const;
  std::string terminal_output() const;
  std::string log() const;
  std::string terminal_before() const;
  std::string terminal_after() const;

 private:
  std::string tmux(const std::vector<std::string>& args) const;
  std::string file_text(const std::string& name) const;

  support::scratch_folder scratch_;
  std::filesystem::path folder_;
  std::string socket_;
};

// Waits until a condition holds, polling every 20 ms, at most `limit`.
bool eventually(const std::function<bool()>& condition, milliseconds limit);

// Runs a program (no shell between) and returns its standard output.
std::string command_output(const std::vector<std::string>& argv);

}  // namespace e2e
