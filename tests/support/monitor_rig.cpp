/*
 * Drives the monitor by virtual time that moves only when the program halts. Each halt adds one
 * slice, runs the script entries now due and steps the machine to the new time. The keyboard hook
 * ends the run, either at a set time or once script, line and receive queue are all empty. Script
 * entries must be added before run or from an action during it.
 */
#include "tests/support/monitor_rig.h"

#include <map>
#include <optional>
#include <utility>

#include "tests/support/file_text.h"
#include "tests/support/in_process_monitor.h"

namespace support {

namespace {
constexpr milliseconds slice(10);  // line time that passes in one halt
}

struct monitor_rig::impl {
  explicit impl(std::filesystem::path folder) : monitor(in(std::move(folder))) {}
  static support::in_process_monitor::options in(std::filesystem::path folder) {
    support::in_process_monitor::options how;
    how.folder = std::move(folder);
    return how;
  }

  support::in_process_monitor monitor;
  std::chrono::nanoseconds now{0};
  // Line-time-ordered script: bytes to put on the line, and actions.
  std::multimap<milliseconds, std::function<void()>> script;
  std::optional<milliseconds> key;

  bool settled() const { return script.empty() && monitor.settled(); }
  // Entries run in time order, and those of the same time in the order they were added. One due at
  // 15 ms runs in the halt that reaches 20 ms.
  void run_due() {
    while (!script.empty() && script.begin()->first <= now) {
      // Taken out of the script before it runs, so an action may itself schedule more; what it
      // adds for now or earlier runs in this same loop.
      auto action = std::move(script.begin()->second);
      script.erase(script.begin());
      action();
    }
  }
};

monitor_rig::monitor_rig(std::filesystem::path folder)
    : impl_(std::make_unique<impl>(std::move(folder))) {
  impl_->monitor.play(
      [this] {
        // A set key time replaces the settled test entirely: the key may come while bytes are
        // still due, and with 25 ms it shows at 30 ms.
        if (impl_->key) return line_time() >= *impl_->key;
        return impl_->settled();
      },
      [this] {
        clock_reads_++;
        return clock_now();
      },
      [this] {
        impl_->now += slice;
        // Before the step, so that bytes pushed now are on the line when the machine moves to this
        // time.
        impl_->run_due();
        impl_->monitor.machine.step(impl_->now);
      });
}

monitor_rig::~monitor_rig() = default;

void monitor_rig::send_at(milliseconds when, std::string_view bytes) {
  // The bytes are copied, as the caller's view may be gone when the entry runs.
  impl_->script.emplace(when,
                        [this, text = std::string(bytes)] { impl_->monitor.line.push(text); });
}

void monitor_rig::send_error_at(milliseconds when, std::uint8_t byte, std::uint8_t errors) {
  impl_->script.emplace(when,
                        [this, byte, errors] { impl_->monitor.line.push_error(byte, errors); });
}

void monitor_rig::at(milliseconds when, std::function<void()> action) {
  impl_->script.emplace(when, std::move(action));
}

void monitor_rig::key_at(milliseconds when) { impl_->key = when; }

int monitor_rig::run() {
  // What is due at line time 0 is on the line before the monitor starts.
  impl_->run_due();
  impl_->monitor.machine.step(impl_->now);
  return impl_->monitor.run();
}

milliseconds monitor_rig::line_time() const {
  return std::chrono::duration_cast<milliseconds>(impl_->now);
}

calendar_time monitor_rig::clock_now() const {
  if (calendar_) return calendar_();
  // Line time counts in whole seconds: at 2500 ms with a shift of -60 the clock reads 1700000000 +
  // 2 - 60 = 1699999942.
  return start_time + std::chrono::duration_cast<std::chrono::seconds>(impl_->now).count() +
         clock_shift_;
}

std::string monitor_rig::row(int r) { return platform::screen().row_text(r); }

std::string monitor_rig::row_trimmed(int r) {
  std::string text = row(r);
  // In a blank row nothing is found, and npos + 1 wraps to 0, so the whole text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

const std::filesystem::path& monitor_rig::folder() const { return impl_->monitor.folder(); }

void monitor_rig::keep_folder() { impl_->monitor.keep_folder(); }

std::string monitor_rig::log_text() const { return support::file_text(folder() / "nmea.log"); }

}  // namespace support
