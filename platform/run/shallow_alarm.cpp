/*
 * Judges depth sources against a limit and words the result for the panel, the journal and the
 * exit report. look is the only place where the alarm rises or falls; the other methods read the
 * state it leaves, and bell_due alone records a ring. The sources are passed in on each call and
 * not kept, so what text and journal_line say depends on the list they are given.
 */
#include "platform/run/shallow_alarm.h"

#include <array>
#include <charconv>

namespace run {

namespace {

// A depth read as text and its setting's sum are not exact in binary: 3.3
// against 3.0 + 0.3 must count as 0.3 m more.
constexpr double slack = 1e-9;

// The fresh source that reads least, if any reads at all.
const shallow_alarm::source* shallowest(std::span<const shallow_alarm::source> sources) {
  const shallow_alarm::source* least = nullptr;
  for (const shallow_alarm::source& s : sources) {
    // A strict comparison keeps the earlier source when two read the same depth.
    if (s.fresh && s.depth && (least == nullptr || s.depth->value < least->depth->value))
      least = &s;
  }
  return least;
}

// s.depth must be set; callers pass only what shallowest returned, which has one.
void append_reading(std::string& out, const shallow_alarm::source& s) {
  append_decimal(out, *s.depth);
  out += " m (";
  out += s.address;
  out += ')';
}

}  // namespace

shallow_setting read_shallow(const char* value) {
  shallow_setting setting;
  if (value == nullptr) return setting;
  if (*value == '\0') {
    setting.error =
        "NMEAMON_SHALLOW is empty: expected a depth in metres, e.g. NMEAMON_SHALLOW=2.5";
    return setting;
  }
  const std::optional<decimal> number = read_decimal(value);
  // Zero and negative numbers are refused along with text such as "3m", so metres is set only to a
  // positive value.
  if (number && number->value > 0) {
    setting.metres = number->value;
  } else {
    setting.error = std::string("NMEAMON_SHALLOW=") + value +
                    ": not a positive number of metres (e.g. NMEAMON_SHALLOW=2.5)";
  }
  return setting;
}

shallow_alarm::change shallow_alarm::look(std::span<const source> sources, time_point now,
                                          calendar_time wall) {
  bool below = false;
  bool reads = false;
  bool clear = true;
  for (const source& s : sources) {
    // A source that went stale after the rise blocks the fall here, before the next line skips it.
    if (lost(s)) clear = false;
    if (!s.fresh) continue;
    if (!s.depth) {
      clear = false;
      continue;
    }
    reads = true;
    if (s.depth->value < metres_) below = true;
    // With a setting of 3, a reading of 3.2 neither raises the alarm nor lets it fall; 3.3 lets it
    // fall.
    if (s.depth->value < metres_ + clearance - slack) clear = false;
  }
  if (!raised_ && below) {
    raised_ = true;
    raised_at_ = now;
    // Forgetting the last ring makes the bell due at once, even if an earlier alarm rang under a
    // second ago.
    rung_at_.reset();
    if (times_raised_++ == 0) first_raised_wall_ = wall;
    last_raised_wall_ = wall;
    return change::raised;
  }
  // clear starts out true, so without reads an empty list would end the alarm with no depth seen.
  if (raised_ && reads && clear) {
    raised_ = false;
    last_fell_wall_ = wall;
    return change::fell;
  }
  return change::none;
}

bool shallow_alarm::lost(const source& s) const {
  if (!raised_) return false;
  // A source already stale before the rise does not count as lost, so an instrument long silent
  // cannot hold the alarm up.
  return s.fresh ? !s.depth : s.stale_at >= raised_at_;
}

bool shallow_alarm::marks(const source& s) const {
  if (!raised_) return false;
  return lost(s) || (s.fresh && s.depth && s.depth->value < metres_ + clearance - slack);
}

bool shallow_alarm::bell_due(time_point now) {
  if (!raised_ || (rung_at_ && now - *rung_at_ < bell_interval)) return false;
  rung_at_ = now;
  return true;
}

std::optional<shallow_alarm::time_point> shallow_alarm::next_bell() const {
  if (!raised_) return std::nullopt;
  // Before the first ring this is the moment of the rise, already due.
  return rung_at_ ? *rung_at_ + bell_interval : raised_at_;
}

std::string shallow_alarm::setting_text() const {
  std::array<char, 32> text{};
  // to_chars gives the shortest text that reads back the same, so 3.0 shows as "3".
  auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), metres_);
  return std::string(text.data(), error == std::errc() ? end : text.data()) + " m";
}

std::string shallow_alarm::text(std::span<const source> sources, const clock_text_fn& clock) const {
  const source* least = shallowest(sources);
  if (!raised_) {
    std::string out = "shallow-water alarm under " + setting_text() + ": ";
    if (least != nullptr)
      append_reading(out, *least);
    else
      out += "no fresh depth";
    return out;
  }
  std::string out =
      "SHALLOW WATER under " + setting_text() + " since " + clock(last_raised_wall_) + ": ";
  if (least != nullptr) append_reading(out, *least);
  bool first = true;
  for (const source& s : sources) {
    if (!lost(s)) continue;
    out += first ? (least != nullptr ? "  depth lost: " : "depth lost: ") : " ";
    out += s.address;
    first = false;
  }
  return out;
}

std::string shallow_alarm::journal_line(change c, std::span<const source> sources) const {
  const source* least = shallowest(sources);
  std::string out = c == change::raised ? "shallow-water alarm: " : "shallow-water alarm over: ";
  if (least != nullptr) append_reading(out, *least);
  if (c == change::raised) out += " is under " + setting_text();
  return out;
}

std::string shallow_alarm::report(const clock_text_fn& clock) const {
  if (times_raised_ == 0) return {};
  std::string out = "shallow-water alarm under " + setting_text() + ": raised ";
  if (times_raised_ == 1) {
    out += "at " + clock(first_raised_wall_);
  } else {
    out += std::to_string(times_raised_) + " times, first at " + clock(first_raised_wall_) +
           ", last at " + clock(last_raised_wall_);
  }
  // last_fell_wall_ is read only when the alarm has risen and is down again, so look has set it.
  out += raised_ ? ", still raised at the end" : ", over at " + clock(last_fell_wall_);
  return out;
}

}  // namespace run
