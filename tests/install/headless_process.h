// nmeamon started as a service manager starts it: standard input the null
// device, standard output and standard error pipes (not terminals), in a
// working folder of its own, with NMEAMON_COM1 set (and any other variable
// given).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace install_test {

class headless_process {
 public:
  headless_process(const std::string& binary, const std::string& com1,
                   const std::string& working_dir,
                   const std::vector<std::pair<std::string, std::string>>& more_env = {});
  ~headless_process();  // one still running is killed
  headless_process(const headless_process&) = delete;
  headless_process& operator=(const headless_process&) = delete;

  bool started() const { return pid_ > 0; }

  // Waits until done() holds, looked at whenever standard error or `watch`
  // (another descriptor, -1 for none) has news. False when the time runs out
  // or the process ends first.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                  int watch = -1);
  // Whether the process is still running after `time`; it is watched all
  // the while, so an early end shows at once.
  bool stays_up_for(std::chrono::milliseconds time);
  bool running() const { return running_; }

  // SIGTERM, then the end, collecting all output. The wait status, or -1
  // when it did not end within seconds (it is killed then).
  int terminate();

  std::string out;  // standard output, complete after terminate()
  std::string err;  // standard error so far

 private:
  // Takes what the pipes hold; false when nothing more will come.
  bool read_pipes(int timeout_ms, int watch);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool running_ = false;
};

// What nmeamon prints on standard output as it ends (in DOS text mode).
inline constexpr char termination_message[] = "\r\nProgram Terminated.\r\n\r\n";

// Whether a program of that name is on the PATH.
bool have_program(const char* name);

// In a test that cannot be done without something installed (found false
// when it is missing): skips the test then, but fails it in CI (CI set),
// where scripts/run-tests installs it, so that a check never passes there by
// not running.
#define NMEAMON_NEED(found, name, debian_package)                                   \
  if (!(found)) {                                                                   \
    if (std::getenv("CI") != nullptr)                                               \
      FAIL() << (name) << " is not installed (Debian: " << (debian_package) << ")"; \
    GTEST_SKIP() << (name) << " is not installed (Debian: " << (debian_package)     \
                 << "; scripts/run-tests installs it)";                             \
  }
// The same for a program on the PATH.
#define NMEAMON_NEED_PROGRAM(name, debian_package) \
  NMEAMON_NEED(install_test::have_program((name)), (name), (debian_package))

// A command run through the shell: its exit status and what it printed on
// standard output and standard error together.
struct command_result {
  int status = -1;
  std::string output;
};
command_result run_command(const std::string& command);

}  // namespace install_test
