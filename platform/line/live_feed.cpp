#include "platform/line/live_feed.h"

#include <algorithm>
#include <utility>

#include "platform/report.h"

namespace line {

namespace {

// However slow the line, one sentence of the longest kind seen in practice
// (82 characters by the standard, a few more from real instruments) must fit.
constexpr std::size_t least_limit = 256;

bool ends_line(std::uint8_t byte) { return byte == '\r' || byte == '\n'; }

bool starts_sentence(std::uint8_t byte) { return byte == '$' || byte == '!'; }

}  // namespace

live_feed::live_feed(std::string name) : name_(std::move(name)) { set_format(line_format{}); }

void live_feed::set_format(const line_format& format) {
  baud_ = format.baud;
  limit_ = std::max<std::size_t>(format.baud / format.bits_per_char(), least_limit);
  line_.reserve(limit_);
}

void live_feed::take(const std::uint8_t* bytes, std::size_t count) {
  if (capture_ && count > 0) capture_->write(bytes, count);
  bytes_taken_ += count;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t byte = bytes[i];
    if (line_.size() < limit_)
      line_.push_back(byte);
    else
      line_too_long_ = true;
    if (starts_sentence(byte)) line_holds_sentence_ = true;
    // A CR LF pair ends a line at the CR; the LF then is a line of its own,
    // which the monitor ignores whether or not it is kept.
    if (ends_line(byte)) end_line();
  }
}

void live_feed::cut() {
  line_.clear();
  line_holds_sentence_ = false;
  line_too_long_ = false;
}

void live_feed::end_line() {
  if (!line_too_long_ && waiting_.size() + line_.size() <= limit_)
    waiting_.insert(waiting_.end(), line_.begin(), line_.end());
  else if (line_holds_sentence_)
    count_drop();
  cut();
}

void live_feed::count_drop() {
  ++dropped_;
  std::string why = "; the feed sends more than " + std::to_string(baud_) + " baud carries";
  if (dropped_ == 1) platform::journal(name_ + ": dropping sentences" + why);
  platform::report_set(name_, name_ + ": " + std::to_string(dropped_) +
                                  (dropped_ == 1 ? " sentence dropped" : " sentences dropped") +
                                  why);
}

bool live_feed::next(line_event& event) {
  if (waiting_.empty()) return false;
  event = line_event{line_event::character, waiting_.front(), err_none};
  waiting_.pop_front();
  return true;
}

}  // namespace line
