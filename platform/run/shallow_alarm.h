// The shallow-water alarm, set with NMEAMON_SHALLOW=METRES.
//
// It rises when any fresh depth source reads less than the setting (the
// depth under the keel where DPT gives it, else below the transducer), and
// falls when every fresh source reads at least 0.3 m more than the setting,
// so that a depth wavering at the setting does not raise it again and again.
// A source that goes stale while it is raised, or whose sentences come with
// the depth left empty, is "depth lost": it keeps the alarm up until it
// reads deep enough again. While it is raised the bell is due once a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/api/services.h"
#include "platform/run/sentence_decoders.h"

namespace run {

// hh:mm:ss of a calendar time, as the program shows its clock.
using clock_text_fn = std::function<std::string(calendar_time)>;

// NMEAMON_SHALLOW as read at start-up: none when unset; else a positive
// number of metres or why not, a line for standard error, e.g.
// "NMEAMON_SHALLOW=3m: not a positive number of metres (e.g. NMEAMON_SHALLOW=2.5)".
struct shallow_setting {
  std::optional<double> metres;
  std::string error;  // empty when the value is good or unset
};
shallow_setting read_shallow(const char* value);

class shallow_alarm {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  static constexpr double clearance = 0.3;
  static constexpr std::chrono::seconds bell_interval{1};

  // A depth source as it stands.
  struct source {
    std::string_view address;
    bool fresh = false;            // not stale
    std::optional<decimal> depth;  // its last sentence's depth, in metres
    time_point stale_at{};         // when it turned stale, if it is
  };
  enum class change : std::uint8_t { none, raised, fell };

  explicit shallow_alarm(double metres) : metres_(metres) {}

  // Looks at the sources as they stand at `now` (`wall` its calendar time,
  // for the exit report): whether the alarm rose or fell.
  change look(std::span<const source> sources, time_point now, calendar_time wall);

  bool raised() const { return raised_; }
  double metres() const { return metres_; }
  // Whether a source's row is to be marked while raised: it reads under the
  // level the alarm falls at, or its depth is lost.
  bool marks(const source& s) const;
  // Whether the bell is due at `now`; it is then taken as rung.
  bool bell_due(time_point now);
  // When the bell is due next; none while the alarm is down.
  std::optional<time_point> next_bell() const;

  // "shallow-water alarm under 3 m: 12.1 m (SDDPT)"; raised, "SHALLOW WATER
  // under 3 m since 14:02:11: 2.1 m (SDDBT)  depth lost: SDDPT".
  std::string text(std::span<const source> sources, const clock_text_fn& clock) const;
  // The journal's line for a change, e.g. "shallow water: 2.1 m (SDDBT),
  // under the alarm's 3 m".
  std::string journal_line(change c, std::span<const source> sources) const;
  // The exit report's line, when it rose and fell, e.g. "shallow-water
  // alarm under 3 m: raised at 14:02:11, over at 14:05:40"; empty if it
  // never rose.
  std::string report(const clock_text_fn& clock) const;

  // The setting as text: "3 m", "2.5 m".
  std::string setting_text() const;

 private:
  bool lost(const source& s) const;

  double metres_;
  bool raised_ = false;
  time_point raised_at_{};
  std::optional<time_point> rung_at_;
  std::uint64_t times_raised_ = 0;
  calendar_time first_raised_wall_ = 0;
  calendar_time last_raised_wall_ = 0;
  calendar_time last_fell_wall_ = 0;
};

}  // namespace run
