/*
 * Turns a recording's bytes into bytes for the line and time marks, one byte at a time through a
 * state machine, so a read may end anywhere, even inside a block. The first line may be held until
 * it tells the form; begin_line then picks the state in which each new line of a Signal K or
 * gpsfake log starts. Text whose meaning is not yet known waits in held_ and is then emitted,
 * dropped or stepped through again. The file must come in order through take(), with end() last to
 * settle what is still held.
 */
#include "platform/line/timed_reader.h"

#include <string_view>
#include <utility>

#include "platform/line/tag_block.h"

namespace line {

namespace {

bool is_start(std::uint8_t byte) { return byte == '$' || byte == '!'; }
bool is_digit(std::uint8_t byte) { return byte >= '0' && byte <= '9'; }

std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// "DIGITS;LETTER;": a Signal K data log's line.
bool looks_like_signalk(std::string_view line) {
  std::size_t digits = 0;
  while (digits < line.size() && is_digit(static_cast<std::uint8_t>(line[digits]))) ++digits;
  return digits > 0 && digits + 2 < line.size() && line[digits] == ';' && line[digits + 2] == ';';
}

constexpr std::int64_t day_ms = 86'400'000;

// The time of day of a sentence's UTC field, in milliseconds; -1 for none.
std::int64_t time_of_day_ms(std::string_view sentence) {
  if (sentence.size() < 7 || sentence[0] != '$') return -1;
  const std::string_view type = sentence.substr(3, 3);
  int field = 1;
  if (type == "GLL")
    field = 5;
  else if (type != "GGA" && type != "RMC" && type != "GNS" && type != "ZDA" && type != "GST" &&
           type != "GBS")
    return -1;
  std::size_t at = 0;
  // Each round moves past one comma: five for GLL, whose time follows latitude, N or S, longitude
  // and E or W, and one for the other types.
  for (int i = 0; i < field; ++i) {
    at = sentence.find(',', at);
    if (at == std::string_view::npos) return -1;
    ++at;
  }
  const std::string_view text = sentence.substr(at);
  auto digit = [&](std::size_t i) {
    return i < text.size() && is_digit(static_cast<std::uint8_t>(text[i])) ? text[i] - '0' : -1;
  };
  int value[6];
  for (std::size_t i = 0; i < 6; ++i)
    if ((value[i] = digit(i)) < 0) return -1;
  const int hours = value[0] * 10 + value[1];
  const int minutes = value[2] * 10 + value[3];
  const int seconds = value[4] * 10 + value[5];
  if (hours > 23 || minutes > 59 || seconds > 60) return -1;
  std::int64_t ms = ((hours * 60 + minutes) * 60 + seconds) * std::int64_t{1000};
  // Up to three decimals count and further ones are dropped: 123519.25 gives 45319000 + 200 + 50 =
  // 45319250.
  if (text.size() > 6 && text[6] == '.') {
    int scale = 100;
    for (std::size_t i = 7; scale > 0 && digit(i) >= 0; ++i, scale /= 10)
      ms += static_cast<std::int64_t>(digit(i)) * scale;
  }
  return ms;
}

}  // namespace

void timed_reader::take(const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) step(bytes[i]);
}

void timed_reader::step(std::uint8_t byte) {
  switch (state_) {
    case first_line:
      // This looks at the file's very first byte alone: no other form can begin with it, so a
      // plain capture flows at once without a line being held.
      if (held_.empty() && byte != '#' && !is_digit(byte)) {
        form_ = form::plain;
        state_ = ground;
        emit(byte);
        return;
      }
      held_ += static_cast<char>(byte);
      if (byte == '\n' || held_.size() >= longest_held) decide_form();
      return;
    case ground:
      if (byte == '#' && line_start_) {
        held_.assign(1, '#');
        state_ = hash_line;
      } else if (byte == '\\' && form_ == form::timed) {
        held_.assign(1, '\\');
        state_ = block;
      } else {
        emit(byte);
      }
      return;
    case hash_line:
      held_ += static_cast<char>(byte);
      if (byte == '\n' || held_.size() >= longest_held) end_hash_line();
      return;
    case block:
      // With 79 bytes held, a closing backslash still makes a block of 80; any other byte there
      // gives the block up.
      if (byte == '\\') {
        held_ += '\\';
        state_ = after_block;
      } else if (is_start(byte) || byte == '\r' || byte == '\n' ||
                 held_.size() + 1 >= tag_block::longest) {
        end_block_as_bytes();
        step(byte);
      } else {
        held_ += static_cast<char>(byte);
      }
      return;
    case after_block:
      if (is_start(byte)) {
        // The capture's own: taken off.
        const tag_block::reading r =
            tag_block::read(std::string_view(held_).substr(1, held_.size() - 2));
        // The mark is set before the start byte goes out, so it points at that byte.
        if (r.said == tag_block::verdict::timed)
          mark_here(r.when);
        else
          ++counts_.bad_blocks;
        held_.clear();
        state_ = ground;
        emit(byte);
      } else {
        // A source's own, before the capture's: as it came.
        emit_held();
        state_ = ground;
        // This byte may itself be a backslash that opens the next block, so it is handled afresh
        // in ground; the capture's own block after a source's is found this way.
        step(byte);
      }
      return;
    case sk_time:
      // Sixteen digits cannot overflow number_; a seventeenth makes the line a skipped one.
      if (is_digit(byte) && digits_ < 16) {
        number_ = number_ * 10 + (byte - '0');
        ++digits_;
      } else if (byte == ';' && digits_ > 0) {
        state_ = sk_kind;
      } else if ((byte == '\r' || byte == '\n') && digits_ == 0) {
        // A blank line.
      } else {
        skip_rest(byte, counts_.skipped_lines);
      }
      return;
    case sk_kind:
      kind_ = byte;
      state_ = sk_semicolon;
      // A line feed in the kind's place ends this line now; waiting for the semicolon would take
      // in the first byte of the next line.
      if (byte == '\n') skip_rest(byte, counts_.skipped_lines);
      return;
    case sk_semicolon:
      if (byte == ';' && kind_ == 'N')
        state_ = sk_first;
      else
        skip_rest(byte, counts_.skipped_lines);
      return;
    case sk_first:
      if (is_start(byte)) {
        if (const auto when = tag_block::unix_time(number_)) mark_here(*when);
        state_ = sk_sentence;
        emit(byte);
      } else {
        skip_rest(byte, counts_.lines_without_sentence);
      }
      return;
    case sk_sentence:
      // The log keeps a sentence without its line end; the line has CR LF.
      if (byte == '\n') {
        emit('\r');
        emit('\n');
        begin_line();
      } else if (byte != '\r') {
        emit(byte);
      }
      return;
    case skip_line:
      if (byte != '\n') return;
      ++*skip_count_;
      begin_line();
      return;
    case gf_line:
      if (held_.empty() && byte == '#') {
        skip_rest(byte, counts_.comment_lines);
        return;
      }
      held_ += static_cast<char>(byte);
      if (byte == '\n') {
        end_gpsfake_line();
      } else if (held_.size() >= longest_held) {
        emit_held();
        state_ = gf_rest;
      }
      return;
    case gf_rest:
      emit(byte);
      if (byte == '\n') begin_line();
      return;
  }
}

void timed_reader::end() {
  // Comes before the switch, as deciding may replay the held line into a state that itself needs
  // ending, such as sk_sentence for a log of one line without LF.
  if (state_ == first_line) decide_form();
  switch (state_) {
    case hash_line:
      end_hash_line();
      break;
    case block:
      end_block_as_bytes();
      break;
    case after_block:
      emit_held();
      break;
    case sk_sentence:
      emit('\r');
      emit('\n');
      break;
    case sk_time:
    case sk_kind:
    case sk_semicolon:
      if (digits_ > 0) ++counts_.skipped_lines;
      break;
    case sk_first:
      ++counts_.lines_without_sentence;
      break;
    case skip_line:
      ++*skip_count_;
      break;
    case gf_line:
      end_gpsfake_line();
      break;
    case first_line:
    case ground:
    case gf_rest:
      break;
  }
  state_ = ground;
}

// The first line is whole (or as long as one is held, or all there is).
void timed_reader::decide_form() {
  const std::string_view line = without_line_end(held_);
  // Asked first, since a marker also begins with "#" and would pass for gpsfake's. The optional is
  // tested, not its value: false is a marker too, that of a line.
  if (const std::optional<bool> feed = tag_block::marker_names_feed(line)) {
    form_ = form::timed;
    feed_ = *feed;
    held_.clear();
    state_ = ground;
    line_start_ = true;
  } else if (looks_like_signalk(line)) {
    form_ = form::signalk;
    replay_held();
  } else if (!held_.empty() && held_[0] == '#') {
    form_ = form::gpsfake;
    replay_held();
  } else {
    form_ = form::plain;
    state_ = ground;
    emit_held();
  }
}

void timed_reader::replay_held() {
  std::string held;
  // held_ must be emptied into a local first: begin_line clears it, and step may fill it again
  // while the loop runs.
  std::swap(held, held_);
  begin_line();
  for (char c : held) step(static_cast<std::uint8_t>(c));
}

void timed_reader::begin_line() {
  held_.clear();
  number_ = 0;
  digits_ = 0;
  state_ = form_ == form::signalk ? sk_time : form_ == form::gpsfake ? gf_line : ground;
}

void timed_reader::skip_rest(std::uint8_t byte, std::uint64_t& count) {
  skip_count_ = &count;
  state_ = skip_line;
  // The byte goes through skip_line itself, so a line feed ends and counts this line at once
  // instead of taking the next line with it.
  step(byte);
}

void timed_reader::emit(std::uint8_t byte) {
  out_.bytes.push_back(byte);
  ++out_.total;
  line_start_ = byte == '\n';
}

void timed_reader::emit_held() {
  for (char c : held_) emit(static_cast<std::uint8_t>(c));
  held_.clear();
}

// total is the index of the next byte to go out: with 120 bytes emitted, the mark is at 120. So
// the call must come before the sentence's first byte is emitted.
void timed_reader::mark_here(platform::wall_time when) { out_.marks.push_back({out_.total, when}); }

// A line that began with "#" in a plain or timed capture: a marker line
// begins a timed run (and is taken off), any other goes on as it came.
void timed_reader::end_hash_line() {
  state_ = ground;
  const std::optional<bool> feed = tag_block::marker_names_feed(without_line_end(held_));
  if (!feed) {
    emit_held();
    return;
  }
  // Only the first marker sets feed_; a later one in a timed capture is just taken off.
  if (form_ == form::plain) {
    form_ = form::timed;
    feed_ = *feed;
  }
  held_.clear();
  line_start_ = true;
}

void timed_reader::end_block_as_bytes() {
  ++counts_.unterminated_blocks;
  emit_held();
  state_ = ground;
}

// gpsfake's times are times of day: one more than half a day before the
// last is on the next day.
void timed_reader::end_gpsfake_line() {
  const std::int64_t ms = time_of_day_ms(held_);
  if (ms >= 0) {
    // After 86399000 (23:59:59) a 0 is below 43199000, so the day goes up and the mark is at
    // 86400000. A step back of one second stays on the same day.
    if (gf_last_ms_ >= 0 && ms < gf_last_ms_ - day_ms / 2) ++gf_day_;
    gf_last_ms_ = ms;
    mark_here(platform::wall_time(std::chrono::milliseconds(gf_day_ * day_ms + ms)));
  }
  emit_held();
  begin_line();
}

}  // namespace line
