// The instrument panel in the running program: fed with what the line's
// source sent (through the sentence ring), the line errors the UART raised
// and the PC's table as its screen shows it; drawn under the status line
// at most once a second; its notes sent to the journal, headless too.
//
// Redrawn on the wake-ups the line makes anyway: each flush takes in the
// sentences waiting, and the rows are made again once `spacing` has passed
// since they were last drawn. Under load every address's row changes each
// second (its count, its meaning, its age), which at 80 columns costs the
// terminal about 350 bytes a second, as much again as the PC's screen;
// drawing every other second halves that. While bytes come the line wakes
// the program many times a second, and the panel asks for no time-out of
// its own: its rows and its bell wait for those wake-ups. A quiet line (no
// byte for `platform::line_quiet_after`) asks for one only while a figure
// can still change by time alone (instrument_panel::next_update, no sooner
// than the next draw is due but for the bell while the alarm is raised), and
// none once every figure is at rest; where nothing is drawn, only while a
// regular address or a depth source can still fall silent (next_event).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/host/pc_clock.h"
#include "platform/host/report.h"
#include "platform/pc/uart8250.h"
#include "platform/run/instrument_panel.h"
#include "platform/run/sentence_ring.h"

namespace run {

class panel_view final : public platform::panel_rows {
 public:
  using wall_clock_fn = std::function<calendar_time()>;
  static constexpr std::chrono::seconds spacing{2};
  // Under load a flush comes with every sentence, and bringing every row up
  // to date each time (which rows turn stale, when the next change is due)
  // was most of the panel's cost. What time alone changes is brought up to
  // date when the rows are drawn and when a silence the journal or the alarm
  // follows falls due; sentences taken in between are brought up to date
  // within `catch_up` of the last time, so that a row that came back has its
  // time-out asked for.
  static constexpr std::chrono::milliseconds catch_up{250};

  // ring: the sentences and bytes of the source, stamped on the PC's clock;
  // errors: the UART's, shown when settings.line_errors_apply. wall_clock:
  // calendar seconds, the system's unless given. pc: the PC's clocks when
  // a replay runs them at another speed than the host's, so that rates and
  // ages are the PC's (start is then the PC's moment); the host's unless
  // given. The rows are drawn, and the time-outs asked for, in the host's
  // time.
  panel_view(panel_settings settings, sentence_ring& ring, const pc::raised_errors& errors,
             platform::steady_time start, wall_clock_fn wall_clock = {},
             const platform::pc_clock* pc = nullptr);

  std::optional<std::vector<std::string>> update(platform::steady_time now, int cols,
                                                 int height) override;
  bool bell_due(platform::steady_time now) override { return panel_.bell_due(pc_time(now)); }
  std::optional<platform::steady_time> next_update() const override;

  // The exit report's lines: when the alarm rose and fell, and sentences
  // the ring had no room for.
  void report() const;

 private:
  // The PC's moment at the host's `now`, and a moment of the PC's as the
  // host's, both by the last update's pair of them.
  platform::steady_time pc_time(platform::steady_time now) const;
  std::optional<platform::steady_time> host_time(std::optional<platform::steady_time> pc) const;
  void take_in(platform::steady_time now, bool drawing);
  bool update_due(platform::steady_time now) const;
  void look_at_table(platform::steady_time now);
  void tell(const std::vector<panel_event>& events);

  sentence_ring& ring_;
  const pc::raised_errors& errors_;
  bool errors_apply_;
  wall_clock_fn wall_clock_;
  const platform::pc_clock* pc_;
  // The last update's moment, the host's and the PC's.
  platform::steady_time host_at_{};
  platform::steady_time pc_at_{};
  instrument_panel panel_;
  // A regular address's silences, each limited as a recurring condition.
  std::map<std::string, platform::recurring_condition> silences_;
  bool told_dropped_ = false;
  // The line's counts as last seen, and when its bytes last moved (the PC's).
  line_counts counts_seen_;
  std::optional<platform::steady_time> bytes_moved_at_;
  // When the panel was last brought up to date (the PC's), and whether
  // sentences or counts have come since.
  std::optional<platform::steady_time> updated_at_;
  bool taken_since_update_ = false;
  // What was last drawn, at what size and when; none while nothing is.
  int height_ = 0;
  int cols_ = 0;
  std::optional<platform::steady_time> drawn_at_;
  // A flush came before the rows were due again: they may have changed.
  bool due_ = false;
  std::vector<std::string> shown_;
};

}  // namespace run
