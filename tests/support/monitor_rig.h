// The monitor in-process for the tests: its main loop runs on the emulated
// PC (support::in_process_monitor) with a scripted line stepped on a
// virtual line clock, a scripted keyboard and clock, and the screen model.
// Each halt of the loop advances line time by 10 ms; nothing sleeps.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/api/services.h"
#include "platform/console/screen.h"

namespace support {

using std::chrono::milliseconds;

class monitor_rig {
 public:
  // The clock reads this at start-up (a Tuesday, 14 Nov 2023 22:13:20 UTC).
  static constexpr calendar_time start_time = 1'700'000'000;

  // Runs in a scratch folder of its own, or in the folder given.
  explicit monitor_rig(std::filesystem::path folder = {});
  ~monitor_rig();
  monitor_rig(const monitor_rig&) = delete;
  monitor_rig& operator=(const monitor_rig&) = delete;

  // Puts bytes on the line at a line time (they then arrive at line rate).
  void send_at(milliseconds when, std::string_view bytes);
  void send(std::string_view bytes) { send_at(milliseconds(0), bytes); }
  // A line error: the byte arrives with these line_error bits.
  void send_error_at(milliseconds when, std::uint8_t byte, std::uint8_t errors);
  // Runs an action at a line time (a check of the screen, a clock change).
  void at(milliseconds when, std::function<void()> action);
  // A key is waiting from this line time on. Without one, a key comes once
  // everything scheduled has happened and every byte has been taken.
  void key_at(milliseconds when);
  // Moves the calendar clock against line time (set back or forward).
  void shift_clock(std::int64_t seconds) { clock_shift_ += seconds; }
  // The calendar clock read from here on, in place of the rig's own (a
  // replaying PC's, which a recording sets).
  void use_calendar(std::function<calendar_time()> calendar) { calendar_ = std::move(calendar); }

  // Runs the monitor's main to its end; returns its status.
  int run();

  // The screen as a user sees it.
  static std::string row(int r);          // 80 raw bytes
  static std::string row_trimmed(int r);  // without trailing blanks
  // Calls of the calendar clock so far.
  int clock_reads() const { return clock_reads_; }
  milliseconds line_time() const;
  calendar_time clock_now() const;

  // The test's own scratch folder, made the current directory for the run.
  const std::filesystem::path& folder() const;
  // Leaves the scratch folder in place after the rig is gone.
  void keep_folder();
  std::string log_text() const;  // nmea.log's bytes, or empty

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
  int clock_reads_ = 0;
  std::int64_t clock_shift_ = 0;
  std::function<calendar_time()> calendar_;
};

}  // namespace support
