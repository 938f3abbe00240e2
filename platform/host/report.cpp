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

std::string plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + (n == 1 ? one : many);
}

recurring_condition::recurring_condition(std::string kind, std::string what, clock_fn clock)
    : kind_(std::move(kind)), what_(std::move(what)), clock_(or_steady_clock(std::move(clock))) {}

void recurring_condition::happened(const std::string& line) {
  ++count_;
  const auto now = clock_();
  last_was_written_ = count_ == 1 || now - last_written_ >= journal_interval;
  if (last_was_written_) {
    journal(count_ == 1 ? line : line + " (" + std::to_string(count_) + " times so far)");
    last_written_ = now;
  }
  if (!kind_.empty()) report_set(kind_, what_ + " " + plural(count_, " time", " times"));
}

void recurring_condition::over(const std::string& line) {
  if (last_was_written_) journal(line);
  last_was_written_ = false;
}

}  // namespace platform
