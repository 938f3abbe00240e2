/*
 * Passes calls on to an inner host line and publishes figures about it in atomics that another
 * thread can read. Characters are counted, checksum-checked and, for a line that is no feed,
 * framed for the tap as next() hands them out. The link is polled rather than reported: look()
 * compares the inner status with noted_ after each readiness, each timer call and each next() that
 * finds nothing, and calls on_change_ only when the state or retry time moved.
 */
#include "platform/line/watched_line.h"

#include <utility>

#include "platform/host/clock.h"

namespace line {

namespace {

bool is_down(link_state s) {
  return s == link_state::connecting || s == link_state::retrying || s == link_state::device_gone;
}

}  // namespace

watched_line::watched_line(host_line& inner, line_figures& figures, std::function<void()> on_change,
                           wall_clock_fn wall_clock)
    : inner_(inner),
      figures_(figures),
      on_change_(std::move(on_change)),
      wall_clock_(std::move(wall_clock)) {
  if (!wall_clock_) wall_clock_ = platform::system_time;
  noted_ = inner_.status();
  // Set whatever the state, so a line that starts out connecting counts as down from here; look()
  // sees no up-to-down step for it.
  figures_.down_since.store(wall_clock_(), std::memory_order_relaxed);
  figures_.sentences_skipped.store(noted_.sentences_skipped, std::memory_order_relaxed);
  figures_.retry_at.store(noted_.retry_at, std::memory_order_relaxed);
  figures_.was_connected.store(noted_.state == link_state::connected, std::memory_order_relaxed);
  // Stored last with release, so a reader that acquires this state also sees the figures stored
  // above.
  figures_.state.store(static_cast<std::uint8_t>(noted_.state), std::memory_order_release);
}

void watched_line::on_readable() {
  inner_.on_readable();
  look();
}

void watched_line::on_timer() {
  inner_.on_timer();
  look();
}

bool watched_line::next(line_event& event) {
  if (!inner_.next(event)) {
    // The line has run dry: a recording may just have reached its end.
    look();
    return false;
  }
  if (event.kind != line_event::character) return true;
  figures_.characters.store(++characters_, std::memory_order_relaxed);
  if (check_.take(event.value))
    figures_.bad_checksums.store(++bad_checksums_, std::memory_order_relaxed);
  // A feed was given the tap itself; framing here too would deliver its sentences twice.
  if (tap_ && !inner_.is_feed()) frame(event.value);
  return true;
}

void watched_line::set_sentence_tap(sentence_tap* tap) {
  inner_.set_sentence_tap(tap);
  tap_ = tap;
}

void watched_line::frame(std::uint8_t byte) {
  tap_->received(1);
  // One byte rarely completes a sentence; framing_ carries the unfinished part over to the next
  // call.
  sentence_lexer::read r(&byte, 1);
  while (framing_.lex(r) != sentence_lexer::token::end_of_read) tap_->sentence(framing_.sentence());
}

void watched_line::look() {
  const link_status now = inner_.status();
  if (now.sentences_skipped != noted_.sentences_skipped)
    figures_.sentences_skipped.store(now.sentences_skipped, std::memory_order_relaxed);
  const bool changed = now.state != noted_.state || now.retry_at != noted_.retry_at;
  // A skipped count that moves alone is stored without waking anyone.
  if (!changed) {
    noted_.sentences_skipped = now.sentences_skipped;
    return;
  }
  // Only the step from up to down sets the time: connected, retrying, connecting, retrying keeps
  // the first one.
  if (is_down(now.state) && !is_down(noted_.state))
    figures_.down_since.store(wall_clock_(), std::memory_order_relaxed);
  if (now.state == link_state::connected)
    figures_.was_connected.store(true, std::memory_order_relaxed);
  figures_.retry_at.store(now.retry_at, std::memory_order_relaxed);
  figures_.state.store(static_cast<std::uint8_t>(now.state), std::memory_order_release);
  noted_ = now;
  if (on_change_) on_change_();
}

std::string link_down_report(const std::string& wiring, const line_figures& figures) {
  const std::string since =
      platform::clock_text(figures.down_since.load(std::memory_order_relaxed));
  switch (figures.link()) {
    case link_state::connecting:
    case link_state::retrying:
      return wiring + ": no connection since " + since;
    case link_state::device_gone:
      return wiring + ": device gone since " + since;
    default:
      return {};
  }
}

}  // namespace line
