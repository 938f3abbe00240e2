/*
 * Sets up one run of the monitor's main inside the test process. The constructor picks the folder,
 * may silence standard output and attaches the machine; play installs the three hooks, and run
 * then calls main from the folder. The hooks and the attached machine are process-wide, so the
 * destructor takes them back.
 */
#include "tests/support/in_process_monitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "serial/serial.h"
#include "tests/support/host_hooks.h"
#include "tests/support/service_hooks.h"

// The monitor's main, renamed by the build.
int nmea_main();

namespace support {

in_process_monitor::in_process_monitor(const options& how) {
  if (how.folder.empty()) {
    scratch_.emplace(how.prefix, how.where);
    folder_ = scratch_->path;
  } else {
    folder_ = how.folder;
  }
  if (how.quiet) {
    // Text already buffered must leave before the descriptor is switched, or it would end up in
    // the null device.
    std::fflush(stdout);
    saved_stdout_ = ::dup(STDOUT_FILENO);
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
      ::dup2(null_fd, STDOUT_FILENO);
      ::close(null_fd);
    }
  }
  pc::attach(&machine);
}

in_process_monitor::~in_process_monitor() {
  set_clock_hook({});
  set_keyboard_hook({});
  set_halt_hook({});
  pc::attach(nullptr);
  if (saved_stdout_ >= 0) {
    // Flushed while the descriptor still points at the null device, so that the run's buffered
    // output stays hidden.
    std::fflush(stdout);
    ::dup2(saved_stdout_, STDOUT_FILENO);
    ::close(saved_stdout_);
  }
}

void in_process_monitor::play(std::function<bool()> key_waiting,
                              std::function<calendar_time()> clock, std::function<void()> on_halt) {
  set_keyboard_hook(std::move(key_waiting));
  set_clock_hook(std::move(clock));
  set_halt_hook(std::move(on_halt));
}

bool in_process_monitor::queue_empty() { return input_index.load() == output_index.load(); }

int in_process_monitor::run() {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(folder_);
  const int status = nmea_main();
  std::error_code ignored;
  // The error_code form does not throw, so main's status is returned even when the old directory
  // is gone.
  std::filesystem::current_path(before, ignored);
  return status;
}

void in_process_monitor::keep_folder() {
  if (scratch_) scratch_->keep = true;
}

}  // namespace support
