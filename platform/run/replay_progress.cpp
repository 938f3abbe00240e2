/*
 * Builds the progress line of a replay from figures fetched at each write. tick rewrites it in
 * place at a limited pace, while finish writes it regardless of the pace and ends it; both measure
 * from the moment of construction.
 */
#include "platform/run/replay_progress.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/host/posix_io.h"

namespace run {

// clock_ is declared before started_ and next_, whose initial values depend on it.
replay_progress::replay_progress(std::string name, figures_fn figures, bool redrawn,
                                 platform::clock_fn clock,
                                 std::function<void(const std::string&)> write)
    : name_(std::move(name)),
      figures_(std::move(figures)),
      redrawn_(redrawn),
      clock_(platform::or_steady_clock(std::move(clock))),
      write_(write ? std::move(write)
                   : [](const std::string& text) { platform::write_all(STDERR_FILENO, text); }),
      started_(clock_()),
      next_(started_ + spacing) {}

void replay_progress::tick() {
  if (!redrawn_) return;
  const platform::steady_time now = clock_();
  if (now < next_) return;
  // Counted from now, not from the old next_, so a late tick is not followed by a burst.
  next_ = now + spacing;
  write_(redrawn_line(text(name_, figures_(), seconds_since(now))));
}

void replay_progress::finish() {
  const std::string last = text(name_, figures_(), seconds_since(clock_()));
  write_((redrawn_ ? redrawn_line(last) : last) + "\n");
}

double replay_progress::seconds_since(platform::steady_time now) const {
  return std::chrono::duration<double>(now - started_).count();
}

// Back to the line's start, and blanks after a line shorter than the one it
// is written over, so that nothing of that one is left, on any terminal.
std::string replay_progress::redrawn_line(const std::string& line) {
  std::string out(1, '\r');
  out += line;
  // After a line of 60 characters, one of 57 gets 3 blanks; shown_ then holds 57, without the
  // blanks.
  if (line.size() < shown_) out.append(shown_ - line.size(), ' ');
  shown_ = line.size();
  return out;
}

std::string replay_progress::text(const std::string& name, const figures& f, double seconds) {
  char text[160];
  const long long rate = seconds > 0 ? std::llround(static_cast<double>(f.sentences) / seconds) : 0;
  std::string out = name + ": " + std::to_string(f.done);
  if (f.total > 0) {
    // Held to the total, so the percentage cannot pass 100 if more bytes are read than the size
    // given.
    const std::uint64_t done = std::min(f.done, f.total);
    std::snprintf(text, sizeof text, " of %llu bytes (%llu%%)",
                  static_cast<unsigned long long>(f.total),
                  static_cast<unsigned long long>(done * 100 / f.total));
    out += text;
  } else {
    out += " bytes";
  }
  std::snprintf(text, sizeof text, ", %lld sentences a second", rate);
  out += text;
  if (f.total > 0 && f.done > 0 && seconds > 0) {
    // With 250 of 1000 bytes done in 5 s the pace is 50 a second, so 750 bytes give 15 s.
    const double left = static_cast<double>(f.total - std::min(f.done, f.total)) /
                        (static_cast<double>(f.done) / seconds);
    std::snprintf(text, sizeof text, ", %lld s left", std::llround(std::ceil(left)));
    out += text;
  }
  return out;
}

}  // namespace run
