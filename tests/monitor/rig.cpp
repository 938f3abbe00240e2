/*
 * Runs the monitor's nmea_main against a simulated machine on a virtual line clock. The
 * constructor enters a work folder, attaches the machine and installs the clock, keyboard and halt
 * hooks; a test then queues bytes and actions by line time and calls run(). Line time moves only
 * in the halt hook, so the program brings in its own input by halting. The destructor takes the
 * hooks, the machine and the folder change back.
 */
#include "tests/monitor/rig.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <utility>

#include "platform/pc/machine.h"
#include "platform/seams.h"
#include "serial/serial.h"
#include "tests/support/scripted_line.h"

int nmea_main();

namespace rig {

namespace {
constexpr milliseconds slice(10);  // line time that passes in one halt
}

struct monitor_rig::impl {
  scripted_line line;
  pc::machine machine{line, line};
  std::chrono::nanoseconds now{0};
  // Line-time-ordered script: bytes to put on the line, and actions.
  std::multimap<milliseconds, std::function<void()>> script;
  // While this is empty, the keyboard hook reports a key once settled() holds, so a test that sets
  // no key still gets one after its input is used up.
  std::optional<milliseconds> key;

  bool settled() const {
    return script.empty() && line.drained() && !machine.next_due() &&
           input_index.load() == output_index.load();
  }
  void run_due() {
    while (!script.empty() && script.begin()->first <= now) {
      // The entry leaves the script before it runs, so an action may add entries itself; one that
      // is already due runs in this same loop.
      auto action = std::move(script.begin()->second);
      script.erase(script.begin());
      action();
    }
  }
};

monitor_rig::monitor_rig(std::filesystem::path folder) : impl_(std::make_unique<impl>()) {
  if (folder.empty()) {
    std::string name = (std::filesystem::temp_directory_path() / "nmeamon-test-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = name;
    own_folder_ = true;
  } else {
    folder_ = std::move(folder);
  }
  old_cwd_ = std::filesystem::current_path();
  std::filesystem::current_path(folder_);
  pc::attach(&impl_->machine);

  platform::set_clock_hook([this] {
    clock_reads_++;
    return clock_now();
  });
  platform::set_keyboard_hook([this] {
    if (impl_->key) return line_time() >= *impl_->key;
    return impl_->settled();
  });
  platform::set_halt_hook([this] {
    // Time moves first, then due entries fill the line, then the machine takes them. An entry for
    // 25 ms therefore runs in the third halt, at 30 ms.
    impl_->now += slice;
    impl_->run_due();
    impl_->machine.step(impl_->now);
  });
}

monitor_rig::~monitor_rig() {
  // The hooks capture this, so they must be gone before the rig is.
  platform::set_clock_hook({});
  platform::set_keyboard_hook({});
  platform::set_halt_hook({});
  pc::attach(nullptr);
  std::error_code ignored;
  std::filesystem::current_path(old_cwd_, ignored);
  if (own_folder_ && !keep_folder_) std::filesystem::remove_all(folder_, ignored);
}

void monitor_rig::send_at(milliseconds when, std::string_view bytes) {
  // The bytes are copied because the caller's view may be dead by the time the entry runs.
  impl_->script.emplace(when, [this, text = std::string(bytes)] { impl_->line.push(text); });
}

void monitor_rig::send_error_at(milliseconds when, std::uint8_t byte, std::uint8_t errors) {
  impl_->script.emplace(when, [this, byte, errors] { impl_->line.push_error(byte, errors); });
}

void monitor_rig::at(milliseconds when, std::function<void()> action) {
  impl_->script.emplace(when, std::move(action));
}

void monitor_rig::key_at(milliseconds when) { impl_->key = when; }

int monitor_rig::run() {
  // What is due at line time 0 is on the line before the monitor starts.
  impl_->run_due();
  impl_->machine.step(impl_->now);
  return nmea_main();
}

milliseconds monitor_rig::line_time() const {
  return std::chrono::duration_cast<milliseconds>(impl_->now);
}

calendar_time monitor_rig::clock_now() const {
  // Part seconds are cut off: at 5,500 ms of line time the clock has moved 5 seconds.
  return start_time + std::chrono::duration_cast<std::chrono::seconds>(impl_->now).count() +
         clock_shift_;
}

std::string monitor_rig::row(int r) { return platform::screen().row_text(r); }

std::string monitor_rig::row_trimmed(int r) {
  std::string text = row(r);
  // For a blank row the search gives npos, and npos + 1 wraps to 0, so the whole text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string monitor_rig::log_text() const {
  std::ifstream in(folder_ / "nmea.log", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace rig
