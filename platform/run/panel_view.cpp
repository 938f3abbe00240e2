/*
 * Feeds the instrument panel and decides when its rows are made again. An update takes in the
 * waiting sentences and the line's counts, brings the panel up to date if that is due, and only
 * then makes rows. Callers speak in the host's time and the panel works in the PC's, so moments
 * are converted both ways by the pair the last update stored. next_update relies on the state that
 * update left.
 */
#include "platform/run/panel_view.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <utility>

#include "platform/console/screen.h"
#include "platform/host/clock.h"

namespace run {

namespace {

// The PC's table: the addresses its readout shows on rows 2 to 21.
constexpr int first_table_row = 2;
constexpr std::size_t address_size = 5;

}  // namespace

// Members are initialised in the order they are declared: errors_apply_ is read before settings is
// moved into panel_, and wall_clock_ is set before it is called for panel_. A clock at speed 1 is
// dropped, so both conversions return their argument unchanged.
panel_view::panel_view(panel_settings settings, sentence_ring& ring,
                       const pc::raised_errors& errors, platform::steady_time start,
                       wall_clock_fn wall_clock, const platform::pc_clock* pc)
    : ring_(ring),
      errors_(errors),
      errors_apply_(settings.line_errors_apply),
      wall_clock_(wall_clock ? std::move(wall_clock) : wall_clock_fn(platform::system_time)),
      pc_(pc != nullptr && pc->speed() != 1 ? pc : nullptr),
      panel_(std::move(settings), start, wall_clock_()) {}

platform::steady_time panel_view::pc_time(platform::steady_time now) const {
  if (pc_ == nullptr) return now;
  return pc_at_ +
         std::chrono::duration_cast<platform::steady_time::duration>(pc_->pc_span(now - host_at_));
}

std::optional<platform::steady_time> panel_view::host_time(
    std::optional<platform::steady_time> pc) const {
  if (pc_ == nullptr || !pc) return pc;
  return host_at_ +
         std::chrono::duration_cast<platform::steady_time::duration>(pc_->host_span(*pc - pc_at_));
}

// Between draws only what the journal and the alarm follow (an address or a
// depth source falling silent) is due by time alone; rows drawn bring the
// rest up to date.
bool panel_view::update_due(platform::steady_time now) const {
  if (!updated_at_) return true;
  // Both moments are the PC's: after an update at 10.00 s, a sentence taken in at 10.10 s can
  // wait, but a flush at 10.25 s brings it up to date.
  if (taken_since_update_ && now - *updated_at_ >= catch_up) return true;
  const std::optional<platform::steady_time> event = panel_.next_event();
  return event && now >= *event;
}

void panel_view::take_in(platform::steady_time now, bool drawing) {
  ring_.drain([this](std::string_view text, platform::steady_time when) {
    panel_.sentence(text, when);
    taken_since_update_ = true;
  });
  line_counts counts;
  counts.bytes = ring_.bytes();
  if (errors_apply_) {
    counts.parity_errors = errors_.parity.load(std::memory_order_relaxed);
    counts.framing_errors = errors_.framing.load(std::memory_order_relaxed);
    counts.overruns = errors_.overruns.load(std::memory_order_relaxed);
    counts.breaks = errors_.breaks.load(std::memory_order_relaxed);
  }
  if (counts != counts_seen_) {
    // Line errors alone do not move this, so they do not put off the moment the line counts as
    // quiet.
    if (counts.bytes != counts_seen_.bytes) bytes_moved_at_ = now;
    counts_seen_ = counts;
    panel_.line(counts, now);
    taken_since_update_ = true;
  }
  // Leaving here keeps taken_since_update_ set, which makes next_update ask for the catch-up.
  if (!drawing && !update_due(now)) return;
  panel_.update(now, wall_clock_());
  updated_at_ = now;
  taken_since_update_ = false;
  tell(panel_.take_events());
  if (ring_.dropped() > 0 && !told_dropped_) {
    platform::journal(
        "instrument panel: sentences came faster than it was drawn; some not counted");
    told_dropped_ = true;
  }
}

// The table as the PC's screen shows it now: one that holds fewer than
// before was emptied by a snapshot.
void panel_view::look_at_table(platform::steady_time now) {
  const platform::screen_model& screen = platform::screen();
  std::array<std::array<char, address_size>, instrument_panel::pc_table_slots> names{};
  // These views point into names, which must outlive their use. Blank rows are closed up:
  // addresses on rows 2 and 4 with row 3 blank give a table of two.
  std::array<std::string_view, instrument_panel::pc_table_slots> table{};
  std::size_t size = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const int row = first_table_row + static_cast<int>(i);
    if (screen.at(1, row) == platform::screen_model::blank) continue;
    for (std::size_t c = 0; c < address_size; ++c)
      names[i][c] = static_cast<char>(screen.at(static_cast<int>(c) + 1, row));
    table[size++] = std::string_view(names[i].data(), address_size);
  }
  panel_.pc_table(std::span(table).first(size), now);
}

void panel_view::tell(const std::vector<panel_event>& events) {
  for (const panel_event& e : events) {
    switch (e.what) {
      case panel_event::kind::silent:
      case panel_event::kind::back: {
        // An entry already there is kept, so an address's silences and returns reach the same
        // condition from one call to the next.
        auto [at, added] = silences_.try_emplace(e.condition, "", e.condition + " silent");
        if (e.what == panel_event::kind::silent)
          at->second.happened(e.line);
        else
          at->second.over(e.line);
        break;
      }
      case panel_event::kind::alarm_raised:
      case panel_event::kind::alarm_over:
        platform::journal(e.line);
        break;
    }
  }
}

std::optional<std::vector<std::string>> panel_view::update(platform::steady_time now, int cols,
                                                           int height) {
  if (pc_ != nullptr) {
    host_at_ = now;
    pc_at_ = pc_->now();
  }
  const platform::steady_time pc = pc_time(now);
  // Compared before the stored size is overwritten below. A new size draws at once; otherwise rows
  // drawn at 10 s are not made again before 12 s.
  const bool resized = cols != cols_ || height != height_;
  const bool drawing = height != 0 && (resized || !drawn_at_ || now - *drawn_at_ >= spacing);
  take_in(pc, drawing);
  height_ = height;
  cols_ = cols;
  if (height == 0) {
    drawn_at_.reset();
    due_ = false;
    shown_.clear();
    return std::nullopt;
  }
  if (!drawing) {
    due_ = true;
    return std::nullopt;
  }
  look_at_table(pc);
  std::vector<std::string> rows = panel_.rows(std::min(cols, screen_cols), height);
  drawn_at_ = now;
  due_ = false;
  // Unchanged rows still count as drawn, so the spacing starts afresh; a new size returns them
  // even when they read the same.
  if (!resized && rows == shown_) return std::nullopt;
  shown_ = rows;
  return rows;
}

std::optional<platform::steady_time> panel_view::next_update() const {
  std::optional<platform::steady_time> next;
  if (height_ == 0) {
    next = host_time(panel_.next_event());
  } else {
    next = host_time(panel_.next_update());
    if (drawn_at_) {
      const platform::steady_time draw = *drawn_at_ + spacing;
      if (due_ && (!next || draw < *next)) next = draw;
      // After a draw at 10 s, a figure that changes at 11 s waits until 12 s, but a raised alarm
      // keeps the 11 s for its bell.
      if (next && *next < draw && !panel_.alarm_raised()) next = draw;
    }
  }
  // Sentences taken in but not yet brought up to date: by catch_up.
  if (taken_since_update_ && updated_at_)
    next = platform::sooner(next, host_time(*updated_at_ + catch_up));
  if (!bytes_moved_at_) return next;
  return platform::after_line_quiet(next, host_time(*bytes_moved_at_ + platform::line_quiet_after));
}

void panel_view::report() const {
  platform::report_set("shallow water", panel_.exit_report());
  if (const std::uint64_t dropped = ring_.dropped(); dropped > 0)
    platform::report_set(
        "instrument panel",
        "instrument panel: " + platform::plural(dropped, " sentence", " sentences") +
            " not counted, coming faster than it was drawn");
}

}  // namespace run
