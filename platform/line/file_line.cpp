#include "platform/line/file_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/host/pc_clock.h"
#include "platform/host/report.h"

namespace line {

opened<file_line> file_line::open(std::string name, const std::string& path,
                                  platform::clock_fn clock, placing_fn placing) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return opened<file_line>::failed(std::string("cannot open: ") + std::strerror(errno));
  // A FIFO is opened for writing too, so that it has a writer of its own: it
  // then never reports hang-up or end of file when the last other writer goes
  // (on Linux; the open does not wait for a writer either), and the next
  // writer's bytes simply follow.
  int mode = S_ISFIFO(st.st_mode) ? O_RDWR : O_RDONLY;
  unique_fd file(::open(path.c_str(), mode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return opened<file_line>::failed(std::string("cannot open: ") + std::strerror(errno));
  return std::unique_ptr<file_line>(
      new file_line(std::move(name), std::move(file),
                    S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0,
                    std::move(clock), std::move(placing)));
}

file_line::file_line(std::string name, unique_fd file, std::uint64_t size, platform::clock_fn clock,
                     placing_fn placing)
    : name_(std::move(name)),
      file_(std::move(file)),
      size_(size),
      clock_(clock ? std::move(clock) : [] { return platform::the_pc_clock().now(); }),
      placing_told_(std::move(placing)),
      feed_(name_) {}

file_line::~file_line() {
  const timed_reader::counts& c = reader_.skipped();
  struct {
    std::uint64_t count;
    const char* one;
    const char* many;
  } const kinds[] = {
      {c.bad_blocks, " TAG block with a bad checksum or no time (its sentence replayed untimed)",
       " TAG blocks with a bad checksum or no time (their sentences replayed untimed)"},
      {c.unterminated_blocks, " unterminated TAG block (replayed as bytes)",
       " unterminated TAG blocks (replayed as bytes)"},
      {c.skipped_lines, " line not of NMEA 0183 skipped", " lines not of NMEA 0183 skipped"},
      {c.lines_without_sentence, " NMEA 0183 line without a sentence skipped",
       " NMEA 0183 lines without a sentence skipped"},
      {c.comment_lines, " comment line skipped", " comment lines skipped"},
      {jumps_, " jump of the recorded clock", " jumps of the recorded clock"},
  };
  std::string what;
  for (const auto& kind : kinds) {
    if (kind.count == 0) continue;
    what += what.empty() ? ": " : ", ";
    what += platform::plural(kind.count, kind.one, kind.many);
  }
  if (!what.empty()) platform::report_set(name_ + " times", name_ + what);
}

bool file_line::wants_input() const { return file_ && out_.bytes.size() <= buffer_size / 2; }

void file_line::on_readable() {
  if (!file_ || out_.bytes.size() >= buffer_size) return;
  std::uint8_t bytes[buffer_size];
  ssize_t got = ::read(file_.get(), bytes, buffer_size - out_.bytes.size());
  if (got > 0) {
    read_.store(read_.load(std::memory_order_relaxed) + static_cast<std::uint64_t>(got),
                std::memory_order_relaxed);
    reader_.take(bytes, static_cast<std::size_t>(got));
  } else if (got == 0) {
    reader_.end();
    file_.reset();  // the end of the recording: quiet from here on
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    std::string what = name_ + ": cannot read: " + std::strerror(errno) + "; the replay stopped";
    platform::journal(what);
    platform::report_set(name_, what);
    reader_.end();
    file_.reset();
  }
  note_skipped();
  if (reader_.feed())
    feed_due(clock_());
  else
    capture_free();
}

void file_line::note_skipped() {
  if (told_skipping_) return;
  const timed_reader::counts& c = reader_.skipped();
  if (c.bad_blocks + c.unterminated_blocks + c.skipped_lines + c.lines_without_sentence == 0)
    return;
  platform::journal(name_ +
                    ": skipping what a timed recording cannot use; the exit report gives "
                    "the counts");
  told_skipping_ = true;
}

// When a mark's sentence is due on the line's clock: the first at once, the
// others at their distance from the last placing, except after a jump.
platform::steady_time file_line::due(const timed_reader::mark& m, platform::steady_time now) const {
  if (!placing_ || m.when < last_when_) return now;
  if (m.when - last_when_ > longest_quiet) return last_due_ + quiet_after_jump;
  return placed_ + std::chrono::duration_cast<std::chrono::nanoseconds>(m.when - recorded_);
}

// The front mark, if it is due: passed, with the times placed anew after a
// jump.
bool file_line::pass_mark(platform::steady_time now) {
  const timed_reader::mark m = out_.marks.front();
  const platform::steady_time when = due(m, now);
  if (when > now) return false;
  const bool jumped = placing_ && (m.when < last_when_ || m.when - last_when_ > longest_quiet);
  if (!placing_ || jumped) {
    placed_ = when;
    recorded_ = m.when;
    // gpsfake's times are times of day, on no date the calendar could take.
    if (placing_told_ && reader_.shape() != timed_reader::form::gpsfake)
      placing_told_(recorded_, placed_);
  }
  jumps_ += jumped ? 1 : 0;
  placing_ = true;
  last_when_ = m.when;
  last_due_ = when;
  out_.marks.pop_front();
  if (!reader_.feed()) capture_free();
  return true;
}

// Hands the capture the bytes that may go to the line now, once: a replay's
// capture is what the line was given, when.
void file_line::capture_free() {
  if (!capture_) return;
  // Bytes gone before a capture was set are not handed over.
  captured_ = std::max(captured_, taken_);
  const std::uint64_t limit = out_.marks.empty() ? out_.total : out_.marks.front().at;
  if (limit <= captured_) return;
  // The PC's calendar: a replay at another speed, or of a timed capture,
  // is captured as the PC received it, so that the capture replays alike.
  const platform::wall_time now = platform::the_pc_clock().wall();
  std::uint8_t chunk[buffer_size];
  auto from = out_.bytes.begin() + static_cast<std::ptrdiff_t>(captured_ - taken_);
  while (captured_ < limit) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(limit - captured_, buffer_size));
    std::copy_n(from, n, chunk);
    from += static_cast<std::ptrdiff_t>(n);
    captured_ += n;
    capture_->write(chunk, n, now);
  }
}

// A network feed's capture: what is due goes to the live feed at once, as
// a read of the feed would have brought it.
void file_line::feed_due(platform::steady_time now) {
  const platform::wall_time received = platform::the_pc_clock().wall();
  std::uint8_t chunk[buffer_size];
  for (;;) {
    const std::uint64_t limit = out_.marks.empty() ? out_.total : out_.marks.front().at;
    while (taken_ < limit) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(limit - taken_, buffer_size));
      std::copy_n(out_.bytes.begin(), n, chunk);
      out_.bytes.erase(out_.bytes.begin(), out_.bytes.begin() + static_cast<std::ptrdiff_t>(n));
      taken_ += n;
      feed_.take(chunk, n, received);
    }
    if (out_.marks.empty() || !pass_mark(now)) return;
  }
}

std::optional<std::chrono::milliseconds> file_line::timeout() const {
  // A mark holds the line back only once what precedes it has gone, and
  // only until it is due: then the next look takes it (a network feed's
  // capture is handed on at on_timer).
  if (out_.marks.empty() || out_.marks.front().at != taken_) return std::nullopt;
  const platform::steady_time now = clock_();
  const platform::steady_time when = due(out_.marks.front(), now);
  if (when <= now && !reader_.feed()) return std::nullopt;
  return platform::milliseconds_until(when, now);
}

void file_line::on_timer() {
  if (reader_.feed()) feed_due(clock_());
}

bool file_line::next(line_event& event) {
  if (!next_event(event)) return false;
  if (event.kind == line_event::character && event.value == '\n')
    lines_.store(lines_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  return true;
}

bool file_line::next_event(line_event& event) {
  if (reader_.feed()) return feed_.next(event);
  if (out_.bytes.empty()) return false;
  if (!out_.marks.empty() && out_.marks.front().at == taken_ && !pass_mark(clock_())) return false;
  event = line_event{line_event::character, out_.bytes.front(), err_none};
  out_.bytes.pop_front();
  ++taken_;
  return true;
}

link_status file_line::status() const {
  const bool left = file_ || !out_.bytes.empty() || feed_.waiting() > 0;
  return {left ? link_state::replaying : link_state::end_of_capture, {}, feed_.skipped()};
}

void file_line::set_capture(byte_sink* capture) {
  capture_ = capture;
  feed_.set_capture(capture);
}

}  // namespace line
