// The instrument panel: what the line carries, since start-up, as rows of
// text for the terminal's rows below the status line. Is each instrument
// still sending, how often, are its sentences valid, and what do they say.
// Its figures are the line's own, taken before the overload policy of a
// fast feed, not the PC's table (which each snapshot empties).
//
// At 80 columns, with a shallow-water alarm set and more addresses than
// rows (the layout the tests hold it to):
//
//   shallow-water alarm under 3 m: 31.62 m (IIDBT)
//   line  480 B/s  no line errors
//   AIS    1.55/s    0.4s ok          647  14 vessels in 10 min  own ship 61
//   unreadable: 5 sentences, with a bad checksum or no address
//   not in the PC's table, the readout cannot show them: IIMWD IIVTG IIGSV
//   IIDBT  0.78/s    0.4s ok         1234  depth 31.62 m  103.7 ft
//   IIMWV  1.62/s    0.2s BAD 3      2471  wind rel 32.5 5.7 kn  true 90.0 3.0 kn
//   SDDPT  stale 14:08:46 ok          310  depth 12.4 m  under keel 12.1 m
//   20 more addresses
//
// - The alarm's row, when NMEAMON_SHALLOW is set (shallow_alarm.h).
// - The line's health: bytes a second as the source sent them; for a serial
//   port its line errors per cause (parity errors, framing errors, overruns,
//   breaks) as the emulated UART raised them, else "line errors do not
//   apply"; then, on rows of their own, a hint when the figures point at the
//   wiring ("framing errors and no sentence: is the instrument at 4800
//   baud? ...").
// - AIS, when the line carries it: the other vessels' reports (VDM) in the
//   columns of an address, of any talker, the vessels seen in the last ten
//   minutes (the MMSI of each message's first part), and the own ship's
//   reports (VDO), counted apart.
// - The sentences that name no address: a failed checksum and an address
//   with no row yet, or no checksum and no plausible address.
// - The addresses that came since the PC's table was last emptied but are
//   not in it, when it is full: the readout cannot show them.
// - One row an address, in the order they first came, as many as fit; the
//   last says how many did not. An address gets its row with its first
//   sentence whose checksum passes, or that has none and names a plausible
//   address. Its columns: the address; sentences a second (over the last
//   minute; from its first sentence while it is younger; over its last ten
//   arrivals when they span more); the age of its last valid sentence; its
//   checksum state (ok, BAD n for failures in the last 60 s, none when it
//   sends no checksum); its sentences since start-up, failed ones included;
//   what it says (sentence_decoders.h). An address silent for more than five
//   times its mean interval (over its last ten arrivals, at least 5 s) is
//   stale: rate and age give way to "stale" and the time of its last valid
//   sentence, a text that no longer changes; it keeps its last meaning.
//   While the alarm is raised the depth rows that keep it up say SHALLOW.
// - Narrower than 64 columns the count is left out; every row is cut at the
//   terminal's width, and only the hint is wrapped.
//
// At most 256 addresses are tracked (their figures take about 230 KiB, laid
// out at start); a further address's sentences are counted in the last row.
// A sentence costs a checksum, a hash look-up and a copy of its body, with
// no allocation but for a new address, a new vessel or a journal line;
// decoding waits for the rows, which a caller draws at most once a second.
//
// Time comes in as arguments (the steady clock's, and the calendar's where a
// text shows a time), so that the panel runs on any clock. One thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/api/services.h"
#include "platform/run/sentence_decoders.h"
#include "platform/run/shallow_alarm.h"

namespace run {

// The line's counts since start-up, as the caller has them.
struct line_counts {
  std::uint64_t bytes = 0;  // received from the source
  std::uint64_t parity_errors = 0;
  std::uint64_t framing_errors = 0;
  std::uint64_t overruns = 0;
  std::uint64_t breaks = 0;
  bool operator==(const line_counts&) const = default;
};

struct panel_settings {
  std::optional<double> shallow_metres;  // NMEAMON_SHALLOW; none: no alarm
  bool line_errors_apply = true;         // false for a network source
  clock_text_fn clock_text;              // hh:mm:ss; UTC unless given
};

// What the journal is to hear. `condition` names what it is about (an
// address, or "shallow water"), so that a caller may limit each as other
// recurring conditions are: `silent` is one happening again, `back` its
// end.
struct panel_event {
  enum class kind : std::uint8_t { silent, back, alarm_raised, alarm_over };
  kind what;
  std::string condition;
  std::string line;
};

class instrument_panel {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = time_point::duration;

  static constexpr std::size_t max_addresses = 256;
  static constexpr std::size_t max_vessels = 4096;
  // The PC's table: rows 2 to 21 of its screen.
  static constexpr std::size_t pc_table_slots = 20;
  // What a sentence keeps of its body for its meaning.
  static constexpr std::size_t body_kept = 96;
  static constexpr std::chrono::seconds window{60};  // rates and BAD n
  static constexpr std::size_t arrivals_kept = 10;   // the mean interval's
  static constexpr int stale_factor = 5;
  static constexpr std::chrono::seconds stale_at_least{5};
  // A regular address: ten arrivals or more, none more than this apart.
  static constexpr std::chrono::seconds regular_interval{10};
  static constexpr std::chrono::minutes vessel_window{10};
  // Errors, bytes and no sentence over this long make a hint.
  static constexpr std::chrono::seconds hint_window{10};
  // The rows are drawn at most once a second.
  static constexpr std::chrono::seconds spacing{1};

  instrument_panel(panel_settings settings, time_point start, calendar_time start_wall);
  ~instrument_panel();
  instrument_panel(const instrument_panel&) = delete;
  instrument_panel& operator=(const instrument_panel&) = delete;

  // ---- What the caller hands in ----

  // A whole sentence as received: its bytes from "$" or "!" to before CR or
  // LF, and when it came. Its checksum is checked here.
  void sentence(std::string_view text, time_point when);
  // The line's counts as they stand (any time they may have moved).
  void line(const line_counts& counts, time_point now);
  // The addresses in the PC's table (the first five characters of each of
  // its rows 2 to 21 that is not empty), whenever they may have changed:
  // fewer than last time is the table emptied by a snapshot.
  void pc_table(std::span<const std::string_view> addresses, time_point now);

  // ---- Time ----

  // Brings what time alone changes up to `now` (`wall`: its calendar
  // time): rows turning stale, the alarm, the AIS window, bytes a second.
  // Before rows(), and whenever next_update() or next_event() comes.
  void update(time_point now, calendar_time wall);
  // When the rows next change by time alone, for a caller that draws them:
  // while any figure can (a row not yet stale, a BAD n not yet out of its
  // minute, bytes a second not yet back at 0, a hint not yet settled, a
  // vessel still in the AIS window, the bell while the alarm is raised);
  // none once all are at rest.
  std::optional<time_point> next_update() const;
  // The same for a caller that draws nothing (headless): only when a
  // regular address or a depth source falls silent, for the journal and
  // the alarm.
  std::optional<time_point> next_event() const;
  // Whether the terminal's bell is to ring now: once a second while the
  // alarm is raised. It is then taken as rung.
  bool bell_due(time_point now);
  // The journal's lines since the last call.
  std::vector<panel_event> take_events();

  // ---- What the caller shows ----

  // The rows as of the last update(), at most `height` of them, each of at
  // most `width` printable ASCII characters. Taken as drawn then: the next
  // second's rows are due a second later.
  std::vector<std::string> rows(int width, int height);
  // The exit report's line for the alarm (when it rose and fell); empty if
  // it never rose.
  std::string exit_report() const;
  // Whether the shallow-water alarm is raised now.
  bool alarm_raised() const { return alarm_ && alarm_->raised(); }

 private:
  // A count for each second of the last minute, and for the second going on.
  using second_count = std::array<std::uint32_t, window.count() + 1>;

  // The figures of one address, or of the AIS reports.
  struct figures {
    std::uint64_t count = 0;  // every sentence, failed ones too
    time_point first{};
    std::array<time_point, arrivals_kept> arrivals{};  // a ring, at count
    // Sentences and failures in each second (since the start) of the minute
    // before `second` and in `second`, the one of the last sentence.
    std::int64_t second = -1;
    second_count sentences{};
    second_count failures{};
    std::int64_t last_failure = -1;  // the second of the last failure
    // The last sentence that did not fail.
    bool valid = false;
    time_point last_valid{};
    checksum_state last_check = checksum_state::absent;
    bool regular = false;
    bool stale = false;
    time_point stale_at{};
    calendar_time silent_since = 0;
    bool silence_told = false;

    // The arrivals kept (up to ten), the last one, and the first of them.
    std::size_t kept() const;
    time_point newest() const;
    time_point oldest_kept() const;
  };
  struct address_row {
    std::uint64_t key = 0;
    std::string_view name() const { return {shown.data(), shown_size}; }
    std::array<char, 6> shown{};
    std::size_t shown_size = 0;
    figures f;
    std::array<std::array<char, body_kept>, meaning_slots> bodies{};
    std::array<std::size_t, meaning_slots> body_sizes{};
    bool depth_source = false;
    std::optional<decimal> depth;
    shallow_alarm::source source() const;
  };

  std::int64_t second_of(time_point t) const;
  calendar_time wall_of(time_point t) const;
  void count(figures& f, checksum_state check, time_point when);
  void note_valid(figures& f, time_point when);
  void ais_sentence(std::string_view body, checksum_state check, time_point when);
  bool turn_stale(figures& f);
  static std::optional<duration> mean_interval(const figures& f);
  static duration stale_after(const figures& f);
  bool in_hint_window(const std::optional<time_point>& t) const;
  void look_at_alarm(time_point now);
  const std::vector<shallow_alarm::source>& depth_sources();
  void plan();

  std::optional<double> rate_of(const figures& f) const;
  std::string figures_text(std::string_view name, const figures& f, bool with_count) const;
  std::string health_text() const;
  std::string_view hint() const;
  std::vector<std::string> missing_from_table() const;

  clock_text_fn clock_;
  bool errors_apply_;
  time_point start_;
  time_point now_;
  calendar_time wall_;

  std::vector<address_row> rows_;
  std::unordered_map<std::uint64_t, std::uint16_t> index_;
  std::vector<std::size_t> depth_rows_;
  std::vector<shallow_alarm::source> sources_;
  std::uint64_t unreadable_ = 0;
  std::uint64_t untracked_ = 0;
  std::optional<time_point> last_sentence_;

  figures ais_;
  std::uint64_t own_ship_ = 0;
  // The vessels seen in the window, the one seen longest ago first.
  struct sighting {
    std::uint32_t mmsi;
    time_point at;
  };
  std::list<sighting> sightings_;
  std::unordered_map<std::uint32_t, std::list<sighting>::iterator> vessels_;

  line_counts counts_;
  std::optional<time_point> last_bytes_, last_framing_, last_break_;
  bool sampled_ = false;
  time_point sampled_at_{};
  std::uint64_t bytes_at_sample_ = 0;
  std::uint64_t byte_rate_ = 0;

  std::array<std::uint64_t, pc_table_slots> table_{};
  std::size_t table_size_ = 0;
  time_point table_emptied_at_{};

  std::optional<shallow_alarm> alarm_;
  std::vector<panel_event> events_;
  time_point drawn_at_{};
  bool drawn_ = false;
  std::optional<time_point> next_update_;
  std::optional<time_point> next_event_;
};

}  // namespace run
