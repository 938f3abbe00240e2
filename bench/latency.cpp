// The latencies a user sees: how far the screen trails the line at a full
// 4800-baud load, how long a key takes to end nmeamon, and how long SIGTERM
// takes, at load and at idle.
//
//   latency NMEAMON [SECONDS [RUNS]]
//
// Each of RUNS rounds starts NMEAMON four times, each time in a scratch
// folder on a pty of its own as the terminal (80x25, TERM=xterm, read all the
// while) with COM1 another pty that this tool feeds:
//   key at load     the feed runs for SECONDS (default 20), then one key is
//                   typed while it goes on; the time until the process ends;
//   SIGTERM at load the same, ended by SIGTERM after 3 s of feed;
//   key at idle     nothing on the line for 3 s, then one key;
//   SIGTERM at idle nothing on the line for 3 s, then SIGTERM.
// The time of an end is when the process's pidfd becomes readable.
//
// The feed is the sarima-v recording, over and over, at exactly 480 bytes a
// second in 10 ms writes. Only the recording's 19 most frequent addresses are
// kept, so that with a 20th of this tool's own every address has a row on the
// screen (the table has 20). Once 120 bytes of line (a quarter of a second)
// have gone since the last marker began, a marker sentence of that 20th
// address goes in before the recording's next sentence (about three a
// second), "$BNXDR,C,<code>,C,MARK*hh": its code is six characters that
// all differ from the previous marker's, place by place, and from their
// neighbours, so that a renderer that sends only the cells that changed, or
// repeats a character, still sends the whole code; codes repeat after 36
// markers (over ten seconds), far beyond any lag measured. The screen lag of a marker is
// the time from the write that carried its carriage return (the byte that
// completes it) to the read of the terminal that carried its code, or the
// code of a later marker if the screen skipped it. A marker that was due on
// the screen (written at least 1 s before the end) but never appeared there
// is reported as missed.
//
// Prints a line a run and a table of medians with minima and maxima over the
// runs, beside the goals.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/pty.h"
#include "tests/support/recordings.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/spawned.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr long rate = 480;  // bytes a second: 4800 baud, 10 bits a character
constexpr auto slice = milliseconds(10);
constexpr long slices_per_second = 100;
constexpr std::size_t marker_every = 120;  // bytes of line between two markers
constexpr int kept_addresses = 19;
constexpr auto settle = milliseconds(1000);  // after the first frame, before a phase
constexpr auto short_phase = milliseconds(3000);
constexpr auto due_on_screen = milliseconds(1000);
constexpr auto end_limit = milliseconds(10000);

double ms_between(clock_type::time_point from, clock_type::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The recording cut to its most frequent addresses: whole sentences with
// their line ends, in their order.
std::vector<std::string> feed_sentences(const std::string& recording) {
  std::vector<std::string> sentences;
  std::map<std::string, int> count;
  for (std::size_t at = 0; at < recording.size();) {
    std::size_t end = recording.find('\n', at);
    end = end == std::string::npos ? recording.size() : end + 1;
    std::string line = recording.substr(at, end - at);
    at = end;
    if (line.size() < 7 || line[0] != '$') continue;
    sentences.push_back(line);
    count[line.substr(1, 5)]++;
  }
  std::vector<std::pair<int, std::string>> by_count;
  by_count.reserve(count.size());
  for (const auto& [address, n] : count) by_count.emplace_back(-n, address);
  std::sort(by_count.begin(), by_count.end());
  if (by_count.size() > kept_addresses) by_count.resize(kept_addresses);
  std::vector<std::string> kept;
  for (const std::string& s : sentences) {
    const std::string address = s.substr(1, 5);
    if (std::any_of(by_count.begin(), by_count.end(),
                    [&](const auto& entry) { return entry.second == address; }))
      kept.push_back(s);
  }
  return kept;
}

std::string marker_code(unsigned n) {
  static constexpr std::string_view alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string code;
  for (unsigned i = 0; i < 6; i++) code += alphabet[(n + 7 * i) % alphabet.size()];
  return code;
}

std::string marker_sentence(const std::string& code) {
  const std::string body = "BNXDR,C," + code + ",C,MARK";
  unsigned sum = 0;
  for (const char c : body) sum ^= static_cast<unsigned char>(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

// The line's bytes, the recording's sentences with a marker once
// marker_every bytes have gone since the last one began; remembers where each marker's carriage
// return lies.
class feed_stream {
 public:
  explicit feed_stream(std::vector<std::string> sentences) : sentences_(std::move(sentences)) {}

  struct marker {
    std::string code;
    std::size_t end;  // offset of the byte after its carriage return
    clock_type::time_point written{};
  };

  // The next n bytes of the line, from offset from on.
  std::string_view bytes(std::size_t from, std::size_t n) {
    while (from + n > produced_) extend();
    if (from - base_ > 65536) {
      buffer_.erase(0, from - base_);
      base_ = from;
    }
    return std::string_view(buffer_).substr(from - base_, n);
  }

  std::deque<marker>& markers() { return markers_; }

 private:
  void extend() {
    std::string next;
    if (produced_ - last_marker_ >= marker_every) {
      std::string code = marker_code(markers_made_++);
      next = marker_sentence(code);
      markers_.push_back({std::move(code), produced_ + next.size() - 1});
      last_marker_ = produced_;
    } else {
      next = sentences_[next_sentence_++ % sentences_.size()];
    }
    buffer_ += next;
    produced_ += next.size();
  }

  std::vector<std::string> sentences_;
  std::size_t next_sentence_ = 0;
  std::string buffer_;
  std::size_t base_ = 0;      // line offset of buffer_[0]
  std::size_t produced_ = 0;  // line offset of buffer_'s end
  std::size_t last_marker_ = 0;
  unsigned markers_made_ = 0;
  std::deque<marker> markers_;
};

enum class ending { key, signal };

struct run_kind {
  const char* name;
  bool load;
  ending end;
};

struct run_result {
  std::vector<double> lags_ms;  // one a marker drawn
  int missed = 0;               // markers due on the screen, never drawn
  std::optional<double> end_ms;
  int status = -1;
  std::string problem;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(p * static_cast<double>(values.size()) + 0.999999);
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// The middle value, or the mean of the two middle ones.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The terminal's bytes as they come, searched for the codes of the markers
// written and not yet seen (a code may straddle two reads).
class screen_watch {
 public:
  explicit screen_watch(std::deque<feed_stream::marker>& markers) : markers_(markers) {}

  void took(std::string_view bytes, clock_type::time_point when) {
    seen_any_ = true;
    std::string text = tail_;
    text += bytes;
    tail_ = text.substr(text.size() > 5 ? text.size() - 5 : 0);
    // The latest marker on the screen settles every earlier one.
    std::size_t drawn = 0;
    for (std::size_t i = 0; i < written_; i++)
      if (text.find(markers_[i].code) != std::string::npos) drawn = i + 1;
    for (std::size_t i = 0; i < drawn; i++) lags_.push_back(ms_between(markers_[i].written, when));
    markers_.erase(markers_.begin(), markers_.begin() + static_cast<long>(drawn));
    written_ -= drawn;
  }

  // The markers whose carriage return is now on the line.
  void wrote(std::size_t line_end, clock_type::time_point when) {
    while (written_ < markers_.size() && markers_[written_].end <= line_end)
      markers_[written_++].written = when;
  }

  bool seen_any() const { return seen_any_; }
  std::vector<double>& lags() { return lags_; }

  int missed_before(clock_type::time_point when) const {
    int missed = 0;
    for (std::size_t i = 0; i < written_; i++) missed += markers_[i].written < when;
    return missed;
  }

 private:
  std::deque<feed_stream::marker>& markers_;
  std::size_t written_ = 0;  // markers_[0..written_) are on the line
  std::string tail_;
  std::vector<double> lags_;
  bool seen_any_ = false;
};

void drain(int fd, screen_watch* watch) {
  char bytes[4096];
  ssize_t n;
  while ((n = ::read(fd, bytes, sizeof bytes)) > 0)
    if (watch != nullptr)
      watch->took(std::string_view(bytes, static_cast<std::size_t>(n)), clock_type::now());
}

// glibc 2.36's <sys/pidfd.h> declares it without C linkage.
int pidfd_of(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

timespec until(clock_type::time_point when) {
  const auto left = std::max(when - clock_type::now(), clock_type::duration::zero());
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

run_result one_run(const std::string& program, const std::vector<std::string>& sentences,
                   const run_kind& kind, milliseconds load_phase) {
  run_result result;
  int terminal_master = -1;
  int terminal = -1;
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 25;
  if (::openpty(&terminal_master, &terminal, nullptr, nullptr, &size) != 0) {
    result.problem = std::string("openpty: ") + std::strerror(errno);
    return result;
  }
  ::fcntl(terminal_master, F_SETFL, O_NONBLOCK);
  ::fcntl(terminal_master, F_SETFD, FD_CLOEXEC);
  support::pty_master com1;
  std::optional<support::scratch_folder> folder;
  std::optional<support::spawned> started_nmeamon;
  try {
    com1 = support::open_raw_pty();
    folder.emplace("nmeamon-latency");
    started_nmeamon.emplace(support::spawn_setup{
        program, com1.slave_name, {terminal, terminal, terminal}, folder->path, "xterm", true});
  } catch (const std::exception& error) {
    result.problem = error.what();
  }
  ::close(terminal);
  if (!started_nmeamon) {
    ::close(terminal_master);
    if (com1.fd >= 0) ::close(com1.fd);
    return result;
  }
  support::spawned& nmeamon = *started_nmeamon;
  const int pidfd = pidfd_of(nmeamon.pid());
  if (pidfd < 0) {
    result.problem = std::string("pidfd_open: ") + std::strerror(errno);
    ::close(terminal_master);
    ::close(com1.fd);
    return result;
  }

  feed_stream feed(sentences);
  screen_watch watch(feed.markers());
  const auto started = clock_type::now();
  std::optional<clock_type::time_point> phase_start;  // the feed's first slice, if any
  std::optional<clock_type::time_point> ended_at;     // the key or the signal
  clock_type::time_point next_slice{};
  std::uint64_t slices = 0;
  std::size_t sent = 0;
  const milliseconds phase = kind.load && kind.end == ending::key ? load_phase : short_phase;

  while (true) {
    const auto now = clock_type::now();
    if (!phase_start && watch.seen_any() && now - started >= settle) {
      phase_start = now;
      next_slice = now;
    }
    if (!phase_start && now - started > end_limit) {
      result.problem = "no frame on the terminal within 10 s";
      break;
    }
    if (phase_start && !ended_at && now - *phase_start >= phase) {
      ended_at = clock_type::now();
      if (kind.end == ending::key) {
        if (::write(terminal_master, "q", 1) != 1) result.problem = "the key could not be typed";
      } else {
        ::kill(nmeamon.pid(), SIGTERM);
      }
    }
    if (ended_at && now - *ended_at > end_limit) {
      result.problem = "still running 10 s after the end was asked for";
      break;
    }
    // Exactly `rate` bytes a second: what is due by the end of this slice.
    if (phase_start && kind.load && now >= next_slice) {
      slices++;
      const std::size_t due = slices * rate / slices_per_second;
      if (due > sent) {
        const std::string_view bytes = feed.bytes(sent, due - sent);
        const ssize_t n = ::write(com1.fd, bytes.data(), bytes.size());
        if (n > 0) {
          sent += static_cast<std::size_t>(n);
          watch.wrote(sent, clock_type::now());
        }
      }
      next_slice += slice;
    }

    // The port's master is not waited on: while nobody has the port open it
    // reports a hang-up without end. What nmeamon sent back is dropped at
    // each wake-up instead.
    pollfd ready[] = {{terminal_master, POLLIN, 0}, {pidfd, POLLIN, 0}};
    auto wake = now + milliseconds(100);
    if (phase_start && kind.load) wake = std::min(wake, next_slice);
    const timespec wait = until(wake);
    if (::ppoll(ready, 2, &wait, nullptr) < 0 && errno != EINTR) {
      result.problem = std::string("ppoll: ") + std::strerror(errno);
      break;
    }
    if (ready[0].revents != 0) drain(terminal_master, &watch);
    drain(com1.fd, nullptr);
    if (ready[1].revents != 0) {
      const auto gone = clock_type::now();
      drain(terminal_master, &watch);
      if (!ended_at) {
        result.problem = "ended before it was asked to";
      } else {
        result.end_ms = ms_between(*ended_at, gone);
      }
      break;
    }
  }
  if (ended_at) result.missed = watch.missed_before(*ended_at - due_on_screen);
  result.lags_ms = std::move(watch.lags());
  if (const std::optional<int> status = nmeamon.wait_exit(milliseconds(1000)))
    result.status = *status;
  ::close(pidfd);
  ::close(terminal_master);
  ::close(com1.fd);
  return result;
}

struct row {
  std::string name;
  std::vector<double> values;
  std::string goal;
  double limit;
};

void show(const row& r) {
  if (r.values.empty()) {
    std::printf("%-30s %10s  %-21s %s\n", r.name.c_str(), "-", "", "no figure");
    return;
  }
  const double middle = median(r.values);
  const auto [low, high] = std::minmax_element(r.values.begin(), r.values.end());
  char range[64];
  std::snprintf(range, sizeof range, "%.1f-%.1f", *low, *high);
  std::printf("%-30s %10.1f  %-21s", r.name.c_str(), middle, range);
  if (!r.goal.empty()) std::printf(" %s: %s", r.goal.c_str(), middle <= r.limit ? "met" : "MISSED");
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: latency NMEAMON [SECONDS [RUNS]]\n");
    return 2;
  }
  const std::string program = fs::absolute(argv[1]).string();
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  if (seconds < 2 || runs < 1) {
    std::fprintf(stderr, "latency: SECONDS must be at least 2 and RUNS at least 1\n");
    return 2;
  }
  if (::access(program.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "latency: %s is not there (build it first)\n", program.c_str());
    return 1;
  }
  std::vector<std::string> sentences;
  try {
    sentences = feed_sentences(support::recording("sarima-v-2006-01-14.nmea"));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "latency: %s\n", error.what());
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);

  const run_kind kinds[] = {{"key at load", true, ending::key},
                            {"SIGTERM at load", true, ending::signal},
                            {"key at idle", false, ending::key},
                            {"SIGTERM at idle", false, ending::signal}};
  std::printf("nmeamon: %s\n", program.c_str());
  std::printf(
      "feed: sarima-v (%d addresses) with a marker every %zu bytes or more, %ld bytes/s in %lld ms"
      " writes; %d runs, %d s of load before the key\n",
      kept_addresses, marker_every, rate, static_cast<long long>(slice.count()), runs, seconds);
  row lag_median{"screen lag, median (ms)", {}, "", 0};
  row lag_p95{"screen lag, 95th pct (ms)", {}, "target <= 50", 50};
  row lag_max{"screen lag, max (ms)", {}, "", 0};
  row ends[4] = {{"key at load (ms)", {}, "target <= 100", 100},
                 {"SIGTERM at load (ms)", {}, "target <= 1000", 1000},
                 {"key at idle (ms)", {}, "target <= 100", 100},
                 {"SIGTERM at idle (ms)", {}, "target <= 1000", 1000}};
  int failures = 0;
  for (int run = 1; run <= runs; run++) {
    std::vector<double> lags;
    int missed = 0;
    std::printf("run %d:", run);
    for (int k = 0; k < 4; k++) {
      run_result result;
      try {
        result = one_run(program, sentences, kinds[k], std::chrono::seconds(seconds));
      } catch (const std::exception& error) {
        result.problem = error.what();
      }
      lags.insert(lags.end(), result.lags_ms.begin(), result.lags_ms.end());
      missed += result.missed;
      if (result.end_ms) {
        ends[k].values.push_back(*result.end_ms);
        std::printf(" %s %.1f ms (exit %d);", kinds[k].name, *result.end_ms, result.status);
      }
      if (!result.problem.empty()) {
        std::printf(" %s: %s;", kinds[k].name, result.problem.c_str());
        failures++;
      }
    }
    if (!lags.empty()) {
      lag_median.values.push_back(median(lags));
      lag_p95.values.push_back(percentile(lags, 0.95));
      lag_max.values.push_back(percentile(lags, 1.0));
      std::printf(" screen lag over %zu markers: median %.1f, 95th pct %.1f, max %.1f ms",
                  lags.size(), lag_median.values.back(), lag_p95.values.back(),
                  lag_max.values.back());
    }
    if (missed > 0) {
      std::printf("; %d markers never drawn", missed);
      failures++;
    }
    std::printf("\n");
    std::fflush(stdout);
  }

  std::printf("\n%-30s %10s  %-21s\n", "over the runs", "median", "min-max");
  show(lag_median);
  show(lag_p95);
  show(lag_max);
  for (const row& r : ends) show(r);
  return failures == 0 ? 0 : 1;
}
