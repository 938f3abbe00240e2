#include "platform/host/report.h"

#include <unistd.h>

#include <mutex>
#include <utility>
#include <vector>

#include "platform/host/posix_io.h"

namespace platform {

namespace {

// The report's kinds in the order they were first set; a kind taken back
// keeps its place with an empty line. Set from any thread.
struct exit_report {
  std::mutex lock;
  std::vector<std::pair<std::string, std::string>> lines;
};

exit_report& report() {
  static exit_report the_report;
  return the_report;
}

}  // namespace

void report_set(const std::string& kind, const std::string& line) {
  exit_report& r = report();
  std::lock_guard<std::mutex> hold(r.lock);
  for (auto& [k, l] : r.lines) {
    if (k == kind) {
      l = line;
      return;
    }
  }
  if (!line.empty()) r.lines.emplace_back(kind, line);
}

void report_print() {
  std::string text;
  {
    exit_report& r = report();
    std::lock_guard<std::mutex> hold(r.lock);
    for (const auto& entry : r.lines) {
      if (!entry.second.empty()) {
        text += entry.second;
        text += '\n';
      }
    }
  }
  if (text.empty()) return;
  write_all(STDERR_FILENO, text);
}

// Not flushed first: the line goes only where the screen is not, and the
// line services call this from the interrupt delivery, which must not touch
// the screen.
void journal(const std::string& line) {
  if (is_terminal(STDERR_FILENO)) return;
  write_all(STDERR_FILENO, line + '\n');
}

recurring_condition::recurring_condition(std::string kind, std::string what, clock_fn clock)
    : kind_(std::move(kind)), what_(std::move(what)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

void recurring_condition::happened(const std::string& line) {
  ++count_;
  const auto now = clock_();
  last_was_written_ = count_ == 1 || now - last_written_ >= journal_interval;
  if (last_was_written_) {
    journal(count_ == 1 ? line : line + " (" + std::to_string(count_) + " times so far)");
    last_written_ = now;
  }
  if (!kind_.empty())
    report_set(kind_, what_ + " " + std::to_string(count_) + (count_ == 1 ? " time" : " times"));
}

void recurring_condition::over(const std::string& line) {
  if (last_was_written_) journal(line);
  last_was_written_ = false;
}

}  // namespace platform
