#include "platform/run/status_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host/clock.h"
#include "platform/host/log_records.h"
#include "platform/host/pc_clock.h"
#include "platform/host/report.h"

namespace run {

namespace {

using line::link_state;

// The shortest the wiring's name is made to fit, its ends kept.
constexpr std::size_t shortest_name = 8;
constexpr char separator[] = "  ";

// hh:mm:ss of a span, the hours running on past a day.
std::string span_text(std::chrono::nanoseconds span) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(span).count();
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

// "replaying 60x, 01:23:45, 37%": the speed, the PC's time since the start
// and the share of the file read, for a replay not at 1x.
std::string replay_text(const pc_view& pc, status_line::time_point pc_start) {
  if (pc.speed == 1) return "replaying";
  std::string text = "replaying " + platform::speed_text(pc.speed);
  if (pc.clock) text += ", " + span_text(pc.clock() - pc_start);
  if (pc.position) {
    const auto [done, size] = pc.position();
    if (size > 0) text += ", " + std::to_string(std::min(done, size) * 100 / size) + "%";
  }
  return text;
}

std::string state_text(const line::line_figures& figures, status_line::time_point now,
                       const pc_view& pc, status_line::time_point pc_start) {
  switch (figures.link()) {
    case link_state::listening:
      return "listening";
    case link_state::port_open:
      return "open";
    case link_state::connecting:
      return "connecting";
    case link_state::connected:
      return "connected";
    case link_state::retrying: {
      std::string lead = figures.was_connected.load(std::memory_order_relaxed) ? "connection lost"
                                                                               : "cannot connect";
      auto left = std::chrono::ceil<std::chrono::seconds>(figures.next_attempt() - now);
      if (left.count() <= 0) return lead + ", retrying";
      return lead + ", retry in " + std::to_string(left.count()) + " s";
    }
    case link_state::device_gone:
      return "device gone";
    case link_state::replaying:
      return replay_text(pc, pc_start);
    case link_state::end_of_capture:
      return "end of capture";
    case link_state::running:
      return "running";
  }
  return "";
}

// The name with its middle taken out, to at most `room` characters. Three
// dots, which every terminal shows and nobody reads as a range ("1..9"),
// and never beside a dot of the name, which would make them four
// ("tcp:127....1:10110").
std::string shortened(const std::string& name, std::size_t room) {
  constexpr std::string_view elided = "...";
  room = std::max(room, shortest_name);
  if (name.size() <= room) return name;
  std::size_t head = (room - elided.size()) / 2;
  std::size_t tail = room - elided.size() - head;
  while (head > 0 && name[head - 1] == '.') --head;
  while (tail > 0 && name[name.size() - tail] == '.') --tail;
  return name.substr(0, head).append(elided).append(name.substr(name.size() - tail));
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

}  // namespace

status_line::status_line(std::string wiring, const line::line_figures& figures, pc_view pc)
    : wiring_(std::move(wiring)),
      figures_(figures),
      pc_(std::move(pc)),
      pc_start_(pc_.clock ? pc_.clock() : time_point{}) {}

std::string status_line::text(time_point now, int width) const {
  const std::size_t room = static_cast<std::size_t>(std::clamp(width, 0, screen_cols));
  std::string lead;
  if (width < screen_cols) lead = "screen cut at " + std::to_string(width) + " columns" + separator;

  const std::uint64_t skipped = figures_.sentences_skipped.load(std::memory_order_relaxed);
  const std::uint64_t bad = figures_.bad_checksums.load(std::memory_order_relaxed);
  const std::string state = state_text(figures_, now, pc_, pc_start_);
  const std::string rate = std::to_string(rate_) + " B/s";
  const std::string skips = std::to_string(skipped) + " skipped";
  const std::string sums = platform::plural(bad, " bad checksum", " bad checksums");
  const std::string& log = platform::record_text();

  std::string rest = joined({state, rate, skips, sums, log});
  std::string row = lead + wiring_ + separator + rest;
  if (row.size() > room) {
    // The counts that are 0 say least.
    std::vector<std::string> parts{state};
    if (rate_ != 0) parts.push_back(rate);
    if (skipped != 0) parts.push_back(skips);
    if (bad != 0) parts.push_back(sums);
    parts.push_back(log);
    rest = joined(parts);
    const std::size_t fixed = lead.size() + std::size(separator) - 1 + rest.size();
    const std::size_t name_room = room > fixed ? room - fixed : 0;
    row = lead + shortened(wiring_, name_room) + separator + rest;
  }
  if (row.size() > room) row.resize(room);
  return row;
}

std::optional<std::string> status_line::update(time_point now, int cols) {
  const std::uint64_t characters = figures_.characters.load(std::memory_order_relaxed);
  const time_point pc = pc_.clock ? pc_.clock() : now;
  if (characters != characters_seen_) {
    characters_seen_ = characters;
    characters_moved_at_ = now;
  }
  if (!sampled_) {
    sampled_ = true;
    sampled_at_ = now;
    sampled_at_pc_ = pc;
    characters_at_sample_ = characters;
  } else if (now - sampled_at_ >= spacing) {
    // In the PC's seconds: a replay at 10x shows the line's own rate. A
    // virtual clock that stood still keeps the rate it had.
    const double seconds = std::chrono::duration<double>(pc - sampled_at_pc_).count();
    if (seconds > 0)
      rate_ = static_cast<std::uint64_t>(
          std::llround(static_cast<double>(characters - characters_at_sample_) / seconds));
    sampled_at_ = now;
    sampled_at_pc_ = pc;
    characters_at_sample_ = characters;
  }

  // A countdown follows the clock too; every other text its figures alone.
  const made_of shown_figures{rate_, figures_.sentences_skipped.load(std::memory_order_relaxed),
                              figures_.bad_checksums.load(std::memory_order_relaxed),
                              figures_.link(), cols};
  const std::string& record = platform::record_text();
  if (!made_of_ || *made_of_ != shown_figures || made_record_ != record ||
      shown_figures.link == link_state::retrying) {
    made_ = text(now, cols);
    made_of_ = shown_figures;
    made_record_ = record;
  }
  const std::string& row = made_;
  std::optional<std::string> draw;
  bool waiting = !shown_ || *shown_ != row;
  if (waiting && (!shown_ || now - shown_at_ >= spacing)) {
    shown_ = row;
    shown_at_ = now;
    draw = row;
    waiting = false;
  }

  next_.reset();
  auto at_latest = [this](time_point t) {
    if (!next_ || t < *next_) next_ = t;
  };
  if (waiting) at_latest(shown_at_ + spacing);
  if (figures_.link() == link_state::retrying) {
    // The countdown's next second, where it shows one.
    auto left = std::chrono::ceil<std::chrono::seconds>(figures_.next_attempt() - now);
    if (left.count() > 0)
      at_latest(std::max(figures_.next_attempt() - (left - std::chrono::seconds(1)),
                         shown_at_ + spacing));
  }
  // Until the rate has come back to 0 after the line went quiet.
  if (rate_ != 0 || characters != characters_at_sample_) at_latest(sampled_at_ + spacing);
  if (characters_moved_at_)
    next_ = platform::after_line_quiet(next_, *characters_moved_at_ + platform::line_quiet_after);
  return draw;
}

}  // namespace run
