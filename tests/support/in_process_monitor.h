// The monitor's main in-process, on the emulated PC: a scripted line wired
// to a machine attached as the PC, in a scratch folder that is the current
// directory while the monitor runs, with the keyboard, the calendar clock
// and halt played by the caller. The tests' rig, the fuzz targets and the
// benchmarks build on it:
//
//   support::in_process_monitor m;
//   m.play([&] { return m.settled(); }, [&] { return start; },
//          [&] { now += 10ms; m.machine.step(now); });
//   m.line.push("$IIDBT,...\r\n");
//   int status = m.run();
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/api/services.h"
#include "platform/pc/machine.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/scripted_line.h"

namespace support {

class in_process_monitor {
 public:
  struct options {
    std::string_view prefix = "nmeamon-test";
    scratch_folder::place where = scratch_folder::place::temporary;
    // A folder of the caller's instead of a scratch folder (kept after).
    std::filesystem::path folder;
    // Standard output (the termination message of every run) goes nowhere
    // while this object lives.
    bool quiet = false;
  };

  in_process_monitor() : in_process_monitor(options{}) {}
  explicit in_process_monitor(const options& how);
  // The services back, the machine detached, the folder removed.
  ~in_process_monitor();
  in_process_monitor(const in_process_monitor&) = delete;
  in_process_monitor& operator=(const in_process_monitor&) = delete;

  scripted_line line;
  pc::machine machine{line, line};

  // The keyboard, the calendar clock and halt for the runs to come.
  void play(std::function<bool()> key_waiting, std::function<calendar_time()> clock,
            std::function<void()> on_halt);

  // Everything pushed has reached the UART.
  bool line_idle() const { return line.drained() && !machine.next_due(); }
  // The monitor has taken every byte of the receive queue.
  static bool queue_empty();
  // Both: nothing more is coming.
  bool settled() const { return line_idle() && queue_empty(); }

  // Runs the monitor's main to its end in the folder; returns its status.
  int run();

  const std::filesystem::path& folder() const { return folder_; }
  // Leaves a scratch folder in place after this object is gone.
  void keep_folder();

 private:
  std::optional<scratch_folder> scratch_;
  std::filesystem::path folder_;
  int saved_stdout_ = -1;
};

}  // namespace support
