/*
 * Keeps running figures for each instrument address and for AIS traffic, and turns them into
 * terminal rows, journal events and wake-up times. sentence() sorts each sentence into the AIS
 * figures, the own-ship count or an address row, and stores only bodies, which rows() decodes
 * later. update() sets now_ and wall_, against which ages, staleness and hints are measured, so it
 * has to run before rows(). Whatever moves a deadline ends in plan(), which works out next_update_
 * and next_event_ afresh. Events queue up in sentence() and update() until take_events() drains
 * them.
 */
#include "platform/run/instrument_panel.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "platform/host/report.h"

namespace run {

namespace {

using std::chrono::duration_cast;
using seconds_f = std::chrono::duration<double>;

constexpr char separator[] = "  ";
constexpr int narrow = 64;  // narrower, the count is left out

constexpr std::string_view framing_hint =
    "framing errors and no sentence: is the instrument at 4800 baud? (AIS receivers send at "
    "38400) Are RS-422 A and B swapped?";
constexpr std::string_view break_hint =
    "breaks and no sentence: the line is held at space: are RS-422 A and B swapped?";
constexpr std::string_view bytes_hint =
    "bytes and no sentence: does the source send NMEA 0183 (at 4800 baud, on a serial port)?";

std::string utc_clock_text(calendar_time when) {
  // The second remainder brings times before the epoch into the day: -1 gives -1, then 86399,
  // which reads 23:59:59.
  const calendar_time day = ((when % 86400) + 86400) % 86400;
  // Starts as eight colons; the digits overwrite positions 0, 1, 3, 4, 6 and 7, so the colons at 2
  // and 5 remain.
  std::string text(8, ':');
  const calendar_time parts[] = {day / 3600, day / 60 % 60, day % 60};
  for (std::size_t i = 0; i < 3; ++i) {
    text[i * 3] = static_cast<char>('0' + parts[i] / 10);
    text[i * 3 + 1] = static_cast<char>('0' + parts[i] % 10);
  }
  return text;
}

std::string fixed(double value, int decimals) {
  std::string out;
  append_decimal(out, decimal{value, decimals});
  return out;
}

// "0.78/s", "1.56/s", "12.5/s", "480/s".
std::string rate_text(double rate) {
  // The limits lie half a last digit below 10 and 100, so a rate that would round up to a longer
  // number already takes the shorter format: 9.99 gets two decimals, 9.996 gets one.
  const int decimals = rate < 9.995 ? 2 : rate < 99.95 ? 1 : 0;
  return fixed(rate, decimals) + "/s";
}

// "0.4s", "14.2s", "125s", "17m", "3h", "2d".
std::string age_text(double seconds) {
  // Each limit sits where the next rounding would add a digit, so the number keeps to a few
  // characters: 99.9 s has a decimal, 99.96 s has none, and 1000 s is 16.7 minutes, shown as 17m.
  if (seconds < 99.95) return fixed(seconds, 1) + "s";
  if (seconds < 999.5) return fixed(seconds, 0) + "s";
  if (seconds < 99.5 * 60) return fixed(seconds / 60, 0) + "m";
  if (seconds < 99.5 * 3600) return fixed(seconds / 3600, 0) + "h";
  return fixed(seconds / 86400, 0) + "d";
}

// "35 s", "12 min", "3 h": a silence's length for the journal.
std::string span_text(double seconds) {
  if (seconds < 99.5) return fixed(seconds, 0) + " s";
  if (seconds < 99.5 * 60) return fixed(seconds / 60, 0) + " min";
  return fixed(seconds / 3600, 0) + " h";
}

void pad_left(std::string& out, std::string_view text, std::size_t width) {
  // A text wider than its column is appended whole, which shifts the rest of the row but loses no
  // digit. The test also keeps the unsigned subtraction from wrapping round.
  if (text.size() < width) out.append(width - text.size(), ' ');
  out += text;
}

void pad_right(std::string& out, std::string_view text, std::size_t width) {
  out += text;
  if (text.size() < width) out.append(width - text.size(), ' ');
}

// At most `width` characters, and no blank at the end.
std::string cut(std::string text, int width) {
  // A negative width counts as 0; cast as it is, it would become a huge size and nothing would be
  // cut. Blanks are trimmed after the cut, because the cut may end inside a column's padding.
  if (text.size() > static_cast<std::size_t>(std::max(width, 0)))
    text.resize(static_cast<std::size_t>(std::max(width, 0)));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The start character and up to five characters of the address, one word.
std::uint64_t key_of(char start, std::string_view body) {
  // The start character takes the lowest byte, where missing_from_table() looks for it, and the
  // address follows byte by byte: "$IIDBT" gives 0x544244494924. A short address is filled up with
  // zeros. The casts to unsigned keep a character above 127 from spreading its sign into the other
  // bytes.
  std::uint64_t key = static_cast<std::uint8_t>(start);
  for (std::size_t i = 0; i < 5; ++i) {
    const std::uint8_t c = i < body.size() ? static_cast<std::uint8_t>(body[i]) : 0;
    key |= static_cast<std::uint64_t>(c) << (8 * (i + 1));
  }
  return key;
}

// The sum over the seconds from..to of a count held up to second `held`.
template <std::size_t kept_seconds>
std::uint64_t sum(const std::array<std::uint32_t, kept_seconds>& per_second, std::int64_t held,
                  std::int64_t from, std::int64_t to) {
  constexpr auto kept = static_cast<std::int64_t>(kept_seconds);
  // Both ends are clamped to what the ring holds. With 61 slots and `held` at 100, seconds 40 to
  // 100 are there; second 101 would read slot 40, which still has the count of second 40. Before
  // the first sentence `held` is -1, so the loop does not run and the sum is 0.
  from = std::max({from, held - kept + 1, std::int64_t{0}});
  to = std::min(to, held);
  std::uint64_t total = 0;
  for (std::int64_t s = from; s <= to; ++s) total += per_second[static_cast<std::size_t>(s % kept)];
  return total;
}

// The words of a text on rows of at most `width`.
void wrap(std::string_view text, int width, std::vector<std::string>& out) {
  const auto room = static_cast<std::size_t>(std::max(width, 1));
  std::string row;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    // The 1 is the blank between the row and the new word. An empty row takes the word whatever
    // its length, so a long word cannot make an empty row.
    if (!row.empty() && row.size() + 1 + word.size() > room) {
      out.push_back(std::move(row));
      row.clear();
    }
    if (!row.empty()) row += ' ';
    // A word longer than a whole row is cut to the row, not continued on the next.
    row += word.substr(0, room);
  }
  if (!row.empty()) out.push_back(std::move(row));
}

}  // namespace

instrument_panel::instrument_panel(panel_settings settings, time_point start,
                                   calendar_time start_wall)
    : clock_(std::move(settings.clock_text)),
      errors_apply_(settings.line_errors_apply),
      start_(start),
      now_(start),
      wall_(start_wall),
      table_emptied_at_(start) {
  if (!clock_) clock_ = utc_clock_text;
  if (settings.shallow_metres) alarm_.emplace(*settings.shallow_metres);
  // sentence() and ais_sentence() stop adding at these maxima, so later additions neither move the
  // large rows nor rehash the maps.
  rows_.reserve(max_addresses);
  index_.reserve(max_addresses);
  depth_rows_.reserve(max_addresses);
  sources_.reserve(max_addresses);
  vessels_.reserve(max_vessels);
  plan();
}

instrument_panel::~instrument_panel() = default;

// A time before the start counts as second 0, which keeps the ring indexes made from it from being
// negative.
std::int64_t instrument_panel::second_of(time_point t) const {
  if (t <= start_) return 0;
  return duration_cast<std::chrono::seconds>(t - start_).count();
}

calendar_time instrument_panel::wall_of(time_point t) const {
  // Counts back from the pair now_ and wall_ of the last update(): 2.6 s before now_ is wall_ - 3.
  // For a sentence that came after that update `back` is negative, and the result lies after
  // wall_.
  const auto back = std::chrono::round<std::chrono::seconds>(now_ - t);
  return wall_ - back.count();
}

// ---- Sentences ----

void instrument_panel::count(figures& f, checksum_state check, time_point when) {
  constexpr auto kept = static_cast<std::int64_t>(std::tuple_size_v<second_count>);
  const std::int64_t second = second_of(when);
  if (second > f.second) {
    // Slots entered since the last sentence still hold counts from a minute ago and are zeroed
    // first. From second 10 to 13 that is 11, 12 and 13; after a gap of 500 s it is the whole
    // ring, once.
    const std::int64_t fresh = std::min(second - f.second, kept);
    for (std::int64_t s = second - fresh + 1; s <= second; ++s) {
      const auto at = static_cast<std::size_t>(s % kept);
      f.sentences[at] = 0;
      f.failures[at] = 0;
    }
    f.second = second;
  }
  // Uses f.second rather than `second`, so a sentence stamped earlier than the last one is added
  // to the latest second instead of a slot that may stand for another time.
  const auto at = static_cast<std::size_t>(f.second % kept);
  ++f.sentences[at];
  if (check == checksum_state::failed) {
    ++f.failures[at];
    f.last_failure = f.second;
  }
  if (f.count == 0) f.first = when;
  f.arrivals[f.count % arrivals_kept] = when;
  ++f.count;
  if (f.count >= arrivals_kept) {
    // Ten arrivals, none more than the regular interval apart.
    f.regular = true;
    // Nine gaps between ten arrivals, newest first, stopping at the first that is too long. The
    // answer is worked out again at each sentence, so one long gap makes the address irregular
    // until it has left the ring.
    for (std::size_t i = 1; i < arrivals_kept && f.regular; ++i) {
      const time_point later = f.arrivals[(f.count - i) % arrivals_kept];
      const time_point earlier = f.arrivals[(f.count - i - 1) % arrivals_kept];
      f.regular = later - earlier <= regular_interval;
    }
  }
}

void instrument_panel::note_valid(figures& f, time_point when) {
  f.valid = true;
  f.last_valid = when;
  // Shared by the address rows and AIS: a valid sentence of either kind holds back the wiring
  // hints of hint().
  last_sentence_ = when;
}

void instrument_panel::sentence(std::string_view text, time_point when) {
  if (text.empty()) return;
  const checksum_state check = sentence_checksum(text);
  const std::string_view body = sentence_body(text);
  const bool failed = check == checksum_state::failed;
  // AIS reports branch off here, before the address look-up, so they take none of the address
  // rows.
  switch (ais_kind(text)) {
    case ais_report::other_vessel:
      ais_sentence(body, check, when);
      return;
    case ais_report::own_ship:
      ++own_ship_;
      // A failed own-ship report is counted, but it does not show that the line is readable, so it
      // leaves the hints alone.
      if (!failed) last_sentence_ = when;
      return;
    case ais_report::none:
      break;
  }

  const std::uint64_t key = key_of(text[0], text.substr(1));
  auto found = index_.find(key);
  if (found == index_.end()) {
    // This applies only while the address has no row, so that garbled text does not use up the
    // rows. Once a row exists, a failed checksum is counted against it.
    if (failed || (check == checksum_state::absent && !names_address(body))) {
      ++unreadable_;
      return;
    }
    if (rows_.size() == max_addresses) {
      // The address itself is not remembered, so what is counted is its sentences, not how many
      // such addresses there are.
      ++untracked_;
      return;
    }
    address_row& made = rows_.emplace_back();
    made.key = key;
    // A "$" is dropped and five characters are shown; another start character stays and makes six,
    // the size of `shown`.
    const std::string_view address = text.substr(text[0] == '$' ? 1 : 0, text[0] == '$' ? 5 : 6);
    // Only the text on screen is replaced; the key keeps the bytes as received, so two addresses
    // that look alike here still have rows of their own.
    for (char c : address) made.shown[made.shown_size++] = c >= ' ' && c <= '~' ? c : '?';
    made.depth_source = gives_depth(body);
    if (made.depth_source) depth_rows_.push_back(rows_.size() - 1);
    found = index_.emplace(key, static_cast<std::uint16_t>(rows_.size() - 1)).first;
  }
  address_row& row = rows_[found->second];
  figures& f = row.f;
  // Comes before the return for failed sentences: they count in the total, the rate and the mean
  // interval, but leave last_valid alone. An address that sends nothing but failures therefore
  // turns stale as a silent one does.
  count(f, check, when);
  if (failed) return;

  // Has to come before note_valid(), which overwrites the last_valid that the length of the
  // silence is measured from. The event is queued only if update() reported the silence, so the
  // two come in pairs.
  if (f.stale) {
    f.stale = false;
    if (f.silence_told) {
      const double silence = seconds_f(when - f.last_valid).count();
      events_.push_back({panel_event::kind::back, std::string(row.name()),
                         std::string(row.name()) + ": sending again after " + span_text(silence) +
                             " of silence"});
      f.silence_told = false;
    }
  }
  note_valid(f, when);
  f.last_check = check;
  const auto slot = static_cast<std::size_t>(meaning_slot(body));
  // Each slot keeps its own last body, so sentences that fill different slots do not overwrite
  // each other. A longer body is cut to body_kept bytes, while the depth below is read from the
  // whole body.
  row.body_sizes[slot] = std::min(body.size(), body_kept);
  std::copy_n(body.begin(), row.body_sizes[slot], row.bodies[slot].begin());
  if (row.depth_source) {
    row.depth = depth_metres(body);
    look_at_alarm(when);
  }
}

void instrument_panel::ais_sentence(std::string_view body, checksum_state check, time_point when) {
  // A failed checksum does not begin the AIS figures; it counts against them only once a good
  // report has come.
  if (check == checksum_state::failed && ais_.count == 0) {
    ++unreadable_;
    return;
  }
  count(ais_, check, when);
  if (check == checksum_state::failed) return;
  ais_.stale = false;
  note_valid(ais_, when);
  ais_.last_check = check;
  const std::optional<std::uint32_t> mmsi = first_part_mmsi(body);
  if (!mmsi) return;
  auto seen = vessels_.find(*mmsi);
  if (seen != vessels_.end()) {
    seen->second->at = when;
    // Splicing moves the node without invalidating the iterator held in vessels_. It keeps the
    // list ordered by last sighting, which lets update() drop old vessels from the front alone.
    sightings_.splice(sightings_.end(), sightings_, seen->second);
  } else if (vessels_.size() < max_vessels) {
    sightings_.push_back({*mmsi, when});
    vessels_.emplace(*mmsi, std::prev(sightings_.end()));
  }
}

void instrument_panel::line(const line_counts& counts, time_point now) {
  // Compared with the previous counts before they are replaced: only a count that rose stamps its
  // time, so calling this with unchanged counts does not prolong a hint.
  if (counts.bytes > counts_.bytes) last_bytes_ = now;
  if (counts.framing_errors > counts_.framing_errors) last_framing_ = now;
  if (counts.breaks > counts_.breaks) last_break_ = now;
  counts_ = counts;
}

void instrument_panel::pc_table(std::span<const std::string_view> addresses, time_point now) {
  if (addresses.size() < table_size_) table_emptied_at_ = now;
  table_size_ = std::min(addresses.size(), table_.size());
  // The table gives addresses without a start character; adding "$" makes the keys comparable with
  // those of the rows.
  for (std::size_t i = 0; i < table_size_; ++i) table_[i] = key_of('$', addresses[i]);
}

// ---- Time ----

std::size_t instrument_panel::figures::kept() const {
  return static_cast<std::size_t>(std::min<std::uint64_t>(count, arrivals_kept));
}

instrument_panel::time_point instrument_panel::figures::newest() const {
  // count has already moved past the newest arrival. There must be at least one: a row is counted
  // as soon as it is made, and the other callers check for two.
  return arrivals[(count - 1) % arrivals_kept];
}

instrument_panel::time_point instrument_panel::figures::oldest_kept() const {
  // With 23 arrivals and ten kept, the oldest is in slot 13 % 10 = 3 and the newest in slot 22 %
  // 10 = 2.
  return arrivals[(count - kept()) % arrivals_kept];
}

std::optional<instrument_panel::duration> instrument_panel::mean_interval(const figures& f) {
  if (f.kept() < 2) return std::nullopt;
  // Ten arrivals have nine gaps between them, so ten arrivals over 18 s have a mean interval of 2
  // s.
  return (f.newest() - f.oldest_kept()) / static_cast<int>(f.kept() - 1);
}

instrument_panel::duration instrument_panel::stale_after(const figures& f) {
  const std::optional<duration> mean = mean_interval(f);
  // A mean interval of 3 s allows 15 s of silence; one of 0.2 s would allow 1 s and is raised to 5
  // s.
  return mean ? std::max<duration>(stale_at_least, stale_factor * *mean) : stale_at_least;
}

// True only at the moment of the change, so the caller reports a silence once. stale_at is the
// deadline itself, not now_, so it does not depend on how late update() was called.
bool instrument_panel::turn_stale(figures& f) {
  if (!f.valid || f.stale) return false;
  const time_point deadline = f.last_valid + stale_after(f);
  if (now_ < deadline) return false;
  f.stale = true;
  f.stale_at = deadline;
  f.silent_since = wall_of(f.last_valid);
  return true;
}

shallow_alarm::source instrument_panel::address_row::source() const {
  return {name(), f.valid && !f.stale, depth, f.stale_at};
}

// Refills one shared vector; the next call overwrites what the returned reference shows.
const std::vector<shallow_alarm::source>& instrument_panel::depth_sources() {
  sources_.clear();
  for (std::size_t at : depth_rows_) sources_.push_back(rows_[at].source());
  return sources_;
}

void instrument_panel::look_at_alarm(time_point now) {
  if (!alarm_) return;
  const std::vector<shallow_alarm::source>& sources = depth_sources();
  const shallow_alarm::change change = alarm_->look(sources, now, wall_of(now));
  if (change == shallow_alarm::change::none) return;
  events_.push_back({change == shallow_alarm::change::raised ? panel_event::kind::alarm_raised
                                                             : panel_event::kind::alarm_over,
                     "shallow water", alarm_->journal_line(change, sources)});
}

void instrument_panel::update(time_point now, calendar_time wall) {
  now_ = now;
  wall_ = wall;

  // Bytes a second, over the last whole second or more.
  if (!sampled_) {
    sampled_ = true;
    sampled_at_ = now;
    bytes_at_sample_ = counts_.bytes;
  } else if (now - sampled_at_ >= spacing) {
    // Divides by the time that really passed, since a call may come late: 960 bytes over 2 s are
    // 480 a second. The first call only takes a sample, so the rate stays 0 until a second later.
    const double seconds = seconds_f(now - sampled_at_).count();
    byte_rate_ = static_cast<std::uint64_t>(
        std::llround(static_cast<double>(counts_.bytes - bytes_at_sample_) / seconds));
    sampled_at_ = now;
    bytes_at_sample_ = counts_.bytes;
  }

  bool depth_went_stale = false;
  for (address_row& row : rows_) {
    figures& f = row.f;
    if (!turn_stale(f)) continue;
    // Noted before the test for regularity, because the alarm has to hear of a silent depth source
    // even when the journal does not.
    depth_went_stale = depth_went_stale || row.depth_source;
    if (!f.regular) continue;
    const double interval = seconds_f(mean_interval(f).value_or(duration{})).count();
    events_.push_back({panel_event::kind::silent, std::string(row.name()),
                       std::string(row.name()) + ": silent since " + clock_(f.silent_since) +
                           " (it sent a sentence every " + fixed(interval, 1) + " s)"});
    f.silence_told = true;
  }
  turn_stale(ais_);
  // Looked at once after the loop, so that the alarm sees all the rows that turned stale in this
  // update together.
  if (depth_went_stale) look_at_alarm(now);

  while (!sightings_.empty() && sightings_.front().at + vessel_window <= now) {
    // The map entry goes first, while the front of the list can still be read for its key.
    vessels_.erase(sightings_.front().mmsi);
    sightings_.pop_front();
  }
  plan();
}

void instrument_panel::plan() {
  std::optional<time_point> draw;
  std::optional<time_point> event;
  // Despite its name it keeps the earlier of the two times: `next` ends up as the first moment at
  // which something is due.
  auto at_latest = [](std::optional<time_point>& next, time_point t) {
    if (!next || t < *next) next = t;
  };
  const std::int64_t second = second_of(now_);
  // A figure whose text changes as time goes: its next second's text.
  bool moving = false;
  auto watch = [&](const figures& f, bool tells) {
    if (f.valid && !f.stale) {
      const time_point deadline = f.last_valid + stale_after(f);
      at_latest(draw, deadline);
      if (tells) at_latest(event, deadline);
      moving = true;
    }
    // Matches the sum in figures_text(): a failure in second 100 is shown through second 159, so
    // redrawing goes on until it has dropped out.
    if (f.last_failure >= 0 && second - f.last_failure < window.count()) moving = true;
  };
  // A silence concerns a caller that draws nothing only if the journal reports it (a regular
  // address) or the alarm depends on it (a depth source).
  for (const address_row& row : rows_) watch(row.f, row.f.regular || (alarm_ && row.depth_source));
  watch(ais_, false);
  // Counted from the last drawing, so that changing figures do not bring drawings closer together
  // than `spacing`; before the first drawing it is due at once.
  if (moving) at_latest(draw, drawn_ ? drawn_at_ + spacing : now_);
  if (!sightings_.empty()) at_latest(draw, sightings_.front().at + vessel_window);
  // Goes on while the rate is not 0, even if no byte came, so that update() takes another sample
  // and the rate can fall back to 0.
  if (byte_rate_ != 0 || counts_.bytes != bytes_at_sample_) at_latest(draw, sampled_at_ + spacing);
  // While bytes or errors come, a hint stands or goes as its figures leave
  // the window.
  if (in_hint_window(last_bytes_) || in_hint_window(last_framing_) || in_hint_window(last_break_)) {
    // The start and the last sentence hold a hint back, the other three bring one up; hint() may
    // change its answer as each of them leaves the window.
    for (const std::optional<time_point>& since : {std::optional<time_point>(start_), last_bytes_,
                                                   last_framing_, last_break_, last_sentence_}) {
      if (in_hint_window(since)) at_latest(draw, *since + hint_window);
    }
  }
  if (alarm_) {
    if (std::optional<time_point> bell = alarm_->next_bell()) at_latest(draw, *bell);
  }
  next_update_ = draw;
  next_event_ = event;
}

std::optional<instrument_panel::time_point> instrument_panel::next_update() const {
  return next_update_;
}

std::optional<instrument_panel::time_point> instrument_panel::next_event() const {
  return next_event_;
}

bool instrument_panel::bell_due(time_point now) {
  if (!alarm_ || !alarm_->bell_due(now)) return false;
  // next_update_ may rest on the alarm's bell time, so it is worked out again after a bell.
  plan();
  return true;
}

std::vector<panel_event> instrument_panel::take_events() { return std::exchange(events_, {}); }

// ---- Rows ----

std::optional<double> instrument_panel::rate_of(const figures& f) const {
  if (f.count < 2) return std::nullopt;
  const time_point newest = f.newest();
  if (now_ - f.first < window) {
    // Young: since its first sentence.
    if (newest == f.first) return std::nullopt;
    // Intervals over time, not sentences over time: eleven sentences with the last 5 s after the
    // first are 10 / 5 = 2 a second.
    return static_cast<double>(f.count - 1) / seconds_f(newest - f.first).count();
  }
  // At one sentence every 30 s the ten arrivals span 270 s, giving 9 / 270 a second, steadier than
  // a count of one to three in the minute.
  if (newest - f.oldest_kept() > window) {
    // Slow: over its last arrivals, which span more than the minute.
    return static_cast<double>(f.kept() - 1) / seconds_f(newest - f.oldest_kept()).count();
  }
  // Over the last whole minute.
  const std::int64_t second = second_of(now_);
  // The second going on is left out, as it is not complete: in second 100 this sums seconds 40 to
  // 99. That is why the ring has 61 slots, not 60.
  return static_cast<double>(sum(f.sentences, f.second, second - window.count(), second - 1)) /
         static_cast<double>(window.count());
}

std::string instrument_panel::figures_text(std::string_view name, const figures& f,
                                           bool with_count) const {
  std::string out;
  pad_right(out, name, 6);
  out += ' ';
  if (f.stale) {
    // Six characters and a clock of eight fill the 14 columns that rate, blank and age take
    // otherwise (6 + 1 + 7), so the check column stays in line.
    out += "stale ";
    pad_left(out, clock_(f.silent_since), 8);
  } else {
    const std::optional<double> rate = rate_of(f);
    pad_left(out, rate ? rate_text(*rate) : "--", 6);
    out += ' ';
    pad_left(out, f.valid ? age_text(std::max(0.0, seconds_f(now_ - f.last_valid).count())) : "--",
             7);
  }
  out += ' ';
  const std::int64_t second = second_of(now_);
  // Unlike the rate, this includes the second going on, so a failure shows at once.
  const std::uint64_t failures = sum(f.failures, f.second, second - window.count() + 1, second);
  std::string check = failures != 0                            ? "BAD " + std::to_string(failures)
                      : !f.valid                               ? "--"
                      : f.last_check == checksum_state::absent ? "none"
                                                               : "ok";
  pad_right(out, check, 7);
  if (with_count) {
    out += ' ';
    pad_left(out, std::to_string(f.count), 7);
  }
  out += separator;
  return out;
}

bool instrument_panel::in_hint_window(const std::optional<time_point>& t) const {
  return t && *t + hint_window > now_;
}

std::string_view instrument_panel::hint() const {
  // No hint in the first ten seconds, nor within ten of a valid sentence. Below, the first match
  // wins; bytes are tested last because they may arrive along with the errors, whose hints say
  // more.
  if (now_ - start_ < hint_window || in_hint_window(last_sentence_)) return {};
  if (errors_apply_ && in_hint_window(last_framing_)) return framing_hint;
  if (errors_apply_ && in_hint_window(last_break_)) return break_hint;
  if (in_hint_window(last_bytes_)) return bytes_hint;
  return {};
}

std::string instrument_panel::health_text() const {
  std::string out = "line  " + std::to_string(byte_rate_) + " B/s  ";
  if (!errors_apply_) return out + "line errors do not apply";
  const std::pair<std::uint64_t, std::pair<const char*, const char*>> causes[] = {
      {counts_.parity_errors, {" parity error", " parity errors"}},
      {counts_.framing_errors, {" framing error", " framing errors"}},
      {counts_.overruns, {" overrun", " overruns"}},
      {counts_.breaks, {" break", " breaks"}},
  };
  bool any = false;
  for (const auto& [n, words] : causes) {
    if (n == 0) continue;
    if (any) out += separator;
    out += platform::plural(n, words.first, words.second);
    any = true;
  }
  if (!any) out += "no line errors";
  return out;
}

std::vector<std::string> instrument_panel::missing_from_table() const {
  std::vector<std::string> missing;
  if (table_size_ < pc_table_slots) return missing;
  for (const address_row& row : rows_) {
    if ((row.key & 0xFF) != '$') continue;
    // A row not heard since the table was emptied has had no chance to enter it again, so it is
    // not reported as missing.
    if (row.f.newest() < table_emptied_at_) continue;
    if (std::find(table_.begin(), table_.begin() + static_cast<std::ptrdiff_t>(table_size_),
                  row.key) == table_.begin() + static_cast<std::ptrdiff_t>(table_size_))
      missing.emplace_back(row.name());
  }
  return missing;
}

std::vector<std::string> instrument_panel::rows(int width, int height) {
  drawn_ = true;
  // Set before plan(), which counts the next drawing from it.
  drawn_at_ = now_;
  plan();

  std::vector<std::string> out;
  const auto room = static_cast<std::size_t>(std::max(height, 0));
  auto add = [&](std::string text) {
    if (out.size() < room) out.push_back(cut(std::move(text), width));
  };
  if (alarm_) add(alarm_->text(depth_sources(), clock_));
  add(health_text());
  if (std::string_view hint_text = hint(); !hint_text.empty()) {
    std::vector<std::string> wrapped;
    wrap(hint_text, width, wrapped);
    for (std::string& row : wrapped) add(std::move(row));
  }
  const bool with_count = width >= narrow;
  // Own-ship reports alone also bring up this row; ais_ is then empty and its rate, age and check
  // columns show "--".
  if (ais_.count != 0 || own_ship_ != 0) {
    std::string row = figures_text("AIS", ais_, with_count);
    row += platform::plural(vessels_.size(), " vessel", " vessels");
    // A full map takes no new vessel until an old one leaves the window, so the number is then a
    // lower bound.
    if (vessels_.size() == max_vessels) row += '+';
    row += " in 10 min";
    if (own_ship_ != 0) row += "  own ship " + std::to_string(own_ship_);
    add(std::move(row));
  }
  if (unreadable_ != 0)
    add("unreadable: " + platform::plural(unreadable_, " sentence", " sentences") +
        ", with a bad checksum or no address");
  if (std::vector<std::string> missing = missing_from_table(); !missing.empty()) {
    std::string row = "not in the PC's table, the readout cannot show them:";
    std::size_t shown = 0;
    for (const std::string& name : missing) {
      // Room for one more name, and for the count of those after it.
      const std::size_t after = missing.size() - shown - 1;
      // A blank, a plus sign and the digits: with 12 names left after this one, " +12" needs four
      // characters.
      const std::size_t more = after == 0 ? 0 : 2 + std::to_string(after).size();
      if (row.size() + 1 + name.size() + more > static_cast<std::size_t>(width)) break;
      row += ' ' + name;
      ++shown;
    }
    if (shown < missing.size()) row += " +" + std::to_string(missing.size() - shown);
    add(std::move(row));
  }

  // Also guarantees that `left` is at least 1, so that left - 1 below cannot wrap round.
  if (out.size() >= room) return out;
  const std::size_t left = room - out.size();
  // The last row is kept back when it has something to say. With five rows left, five addresses
  // all fit; if there are untracked sentences too, four are shown and the fifth row tells of the
  // rest.
  const bool all_fit = rows_.size() <= left && (untracked_ == 0 || rows_.size() < left);
  const std::size_t shown = all_fit ? rows_.size() : left - 1;
  std::string meaning;
  for (std::size_t i = 0; i < shown; ++i) {
    const address_row& row = rows_[i];
    std::string text = figures_text(row.name(), row.f, with_count);
    // Stands before the meaning, so that a narrow terminal cuts the meaning off first.
    if (alarm_ && row.depth_source && alarm_->marks(row.source())) text += "SHALLOW ";
    meaning.clear();
    describe({row.bodies[0].data(), row.body_sizes[0]}, {row.bodies[1].data(), row.body_sizes[1]},
             meaning);
    text += meaning;
    add(std::move(text));
  }
  if (shown < rows_.size() || untracked_ != 0) {
    std::string row;
    if (shown < rows_.size())
      row = platform::plural(rows_.size() - shown, " more address", " more addresses");
    if (untracked_ != 0) {
      if (!row.empty()) row += ", and ";
      row += platform::plural(untracked_, " sentence", " sentences") + " of addresses past the " +
             std::to_string(max_addresses) + " tracked";
    }
    add(std::move(row));
  }
  return out;
}

std::string instrument_panel::exit_report() const {
  return alarm_ ? alarm_->report(clock_) : std::string();
}

}  // namespace run
