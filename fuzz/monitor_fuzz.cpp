// The whole road of the line's bytes: scripted line, UART, IRQ 4 through the
// controller, serial_isr, the queue, the monitor's main loop, the screen model
// and nmea.log, with line errors, modem-line changes and clock moves.
//
// Each input is one run of the monitor's main on the emulated PC, on a virtual
// line clock: every halt moves line time on by 10 ms, and once everything has
// arrived and been taken, a key ends the run. The calendar clock runs 20 times
// as fast as line time, so that a record falls due every 750 bytes or so. The
// driver's and the table's state carries over from input to input.
//
// The input is line bytes; 0xFF escapes:
//   FF FF        a 0xFF byte
//   FF 00-3F c   the byte c with line errors (overrun, parity, framing, break)
//   FF 40-7F     the modem inputs change (CTS, DSR, RI, DCD from the low bits)
//   FF 80-BF     once all before has been taken, the clock moves -16..+47 s
//                (it stays within a day of line time)
//   FF C0-FE     once all before has been taken, the line goes quiet for ten
//                seconds and then the rest arrives in one burst (the queue
//                fills); from the ninth in an input on, only the clock moves
//
// At every halt and at the end of each input: the table holds 0 to 20 slots
// of at most 74 characters with distinct addresses; the screen shows the
// count line, the valid slots on their rows, nothing on the rows after them,
// the readout rows' prefixes and a blank row 25. At the end of each input,
// nmea.log holds whole records only.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/nmea.h"
#include "platform/console/screen.h"
#include "platform/pc/machine.h"
#include "serial/serial.h"
#include "tests/support/in_process_monitor.h"
#include "tests/support/scripted_line.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr std::uint8_t escape = 0xFF;
constexpr nanoseconds slice = 10ms;  // line time that passes in one halt
// Longer than the longest input takes on the line at 4800 baud.
constexpr nanoseconds quiet_spell = 10s;
constexpr int max_quiet_spells = 8;       // in one input
constexpr std::int64_t clock_speed = 20;  // calendar seconds per second of line time
// How far clock moves take the clock from line time, so that the date stays
// a four-digit year however long the fuzzer runs.
constexpr std::int64_t max_clock_shift = std::int64_t{24} * 3600;
constexpr calendar_time start_time = 1'700'000'000;
constexpr std::uintmax_t log_limit = 1 << 20;  // the log is started afresh beyond it
constexpr std::size_t date_len = 24;           // "Tue Nov 14 22:13:51 2023"
constexpr std::size_t address_len = 5;

// A part of the input that goes on the line once all before it has been
// taken: after a clock move or a quiet spell.
struct segment {
  std::int64_t clock_move = 0;
  bool quiet_first = false;
  std::vector<pc::line_event> events;
};

struct world {
  // In memory where there is one: each record is synced.
  static support::in_process_monitor::options options() {
    support::in_process_monitor::options how;
    how.prefix = "nmeamon-fuzz";
    how.where = support::scratch_folder::place::memory;
    how.quiet = true;
    return how;
  }

  support::in_process_monitor monitor{options()};
  scripted_line& line = monitor.line;
  pc::machine& machine = monitor.machine;
  nanoseconds now{0};
  std::int64_t clock_shift = 0;
  bool backspace_sent = false;  // in this input
  std::deque<segment> pending;
  std::filesystem::path log_path = monitor.folder() / "nmea.log";
  std::uintmax_t log_checked = 0;  // the log's bytes already found whole

  bool line_idle() const { return monitor.line_idle(); }
  bool settled() const { return pending.empty() && monitor.settled(); }
};

world* the_world = nullptr;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "monitor_fuzz: %s\n", what.c_str());
  std::abort();
}

std::vector<segment> segments_of(const std::uint8_t* data, std::size_t size) {
  std::vector<segment> out(1);
  int quiet_spells = 0;
  auto character = [&](std::uint8_t c, std::uint8_t errors) {
    out.back().events.push_back({pc::line_event::character, c, errors});
  };
  for (std::size_t i = 0; i < size; i++) {
    if (data[i] != escape || i + 1 == size) {
      character(data[i], pc::err_none);
      continue;
    }
    const std::uint8_t op = data[++i];
    if (op == escape) {
      character(escape, pc::err_none);
    } else if (op < 0x40) {
      if (i + 1 < size) character(data[++i], static_cast<std::uint8_t>(op << 1 & 0x1E));
    } else if (op < 0x80) {
      out.back().events.push_back(
          {pc::line_event::modem_lines, static_cast<std::uint8_t>(op << 4 & 0xF0), 0});
    } else if (op < 0xC0) {
      out.push_back({static_cast<std::int64_t>(op & 0x3F) - 16, false, {}});
    } else {
      out.push_back({0, ++quiet_spells <= max_quiet_spells, {}});
    }
  }
  return out;
}

// ---- Invariants ----

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A row's cells from a column (1-based) on, as text.
std::string_view cells(int row, int from = 1) {
  const auto* first = reinterpret_cast<const char*>(platform::screen().row_cells(row));
  return {first + from - 1, static_cast<std::size_t>(screen_cols - from + 1)};
}

bool blank_from(int row, int from = 1) {
  return cells(row, from).find_first_not_of(' ') == std::string_view::npos;
}

// Called at every halt, so it only looks at the cells.
void check_screen() {
  constexpr std::string_view counted = " sentences";
  const std::string_view count_line = cells(1);
  if (!blank_from(1)) {
    const bool digits =
        (count_line[0] == ' ' || is_digit(count_line[0])) && is_digit(count_line[1]);
    const int shown = (count_line[0] == ' ' ? 0 : count_line[0] - '0') * 10 + count_line[1] - '0';
    if (!digits || shown > max_sentences || count_line.substr(2, counted.size()) != counted ||
        !blank_from(1, 3 + static_cast<int>(counted.size())))
      fail("row 1 is not a count line: " + std::string(count_line));
  }
  for (int i = 0; i < max_sentences; i++) {
    const int row = i + 2;
    if (i >= sentence_cnt) {
      if (!blank_from(row))
        fail("a row after the table's last slot is written: row " + std::to_string(row));
      continue;
    }
    const std::string_view body(sentence[i]);
    // Bells and backspaces are not glyphs; any other byte shows as stored.
    if (body.find_first_of("\a\b") != std::string_view::npos) continue;
    if (cells(row).substr(0, body.size()) != body ||
        !blank_from(row, 1 + static_cast<int>(body.size())))
      fail("row " + std::to_string(row) + " does not show its slot");
  }
  constexpr std::string_view prefixes[] = {"Depth: ", "Apparent wind Angle: ", "Heading: "};
  for (int row = 22; row <= 24; row++) {
    // The heading row copies fields, and a backspace in one moves the cursor
    // back over its prefix; the other two show only numbers.
    if (row == 24 && the_world->backspace_sent) continue;
    const std::string_view prefix = prefixes[row - 22];
    if (!blank_from(row) && cells(row).substr(0, prefix.size()) != prefix)
      fail("row " + std::to_string(row) + " lost its prefix: " + std::string(cells(row)));
  }
  if (!blank_from(25)) fail("row 25 is written");
}

void check_table() {
  if (sentence_cnt < 0 || sentence_cnt > max_sentences)
    fail("sentence_cnt is " + std::to_string(sentence_cnt));
  for (int i = 0; i < sentence_cnt; i++) {
    if (std::memchr(sentence[i], '\0', sentence_size) == nullptr)
      fail("slot " + std::to_string(i) + " holds more than 74 characters");
    for (int j = 0; j < i; j++) {
      if (std::strncmp(sentence[i], sentence[j], address_len) == 0)
        fail("slots " + std::to_string(j) + " and " + std::to_string(i) + " share an address");
    }
  }
  if (input_index.load() < 0 || input_index.load() >= queue_size || output_index.load() < 0 ||
      output_index.load() >= queue_size)
    fail("a queue index is out of range");
}

bool is_date_line(std::string_view line) {
  if (line.size() != date_len) return false;
  for (std::size_t at : {3u, 7u, 10u, 19u}) {
    if (line[at] != ' ') return false;
  }
  return line[13] == ':' && line[16] == ':';
}

bool is_body_line(std::string_view line) {
  return line.size() < sentence_size &&
         line.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

// The log's bytes after the last check must be whole records: a date line,
// at most 20 body lines of distinct addresses, an empty line, each line ended
// by CR LF. An empty body looks like the empty line and a body may look like
// a date, so every way of reading the lines as records is tried.
void check_log(world& w) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(w.log_path, error);
  if (error) return;  // no record yet
  if (size < w.log_checked) fail("nmea.log shrank");
  if (size == w.log_checked) return;

  std::ifstream in(w.log_path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(w.log_checked));
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) fail("nmea.log ends inside a line");
    lines.emplace_back(text.data() + at, end - at);
    at = end + 2;
  }
  // whole[i]: lines 0 to i-1 are whole records.
  std::vector<bool> whole(lines.size() + 1, false);
  whole[0] = true;
  for (std::size_t i = 0; i < lines.size(); i++) {
    if (!whole[i] || !is_date_line(lines[i])) continue;
    for (std::size_t n = 0; n <= max_sentences && i + 1 + n < lines.size(); n++) {
      const std::string_view last = lines[i + 1 + n];
      if (last.empty()) whole[i + 2 + n] = true;
      if (!is_body_line(last)) break;
      bool distinct = true;
      for (std::size_t k = i + 1; k < i + 1 + n; k++) {
        if (lines[k].substr(0, address_len) == last.substr(0, address_len)) distinct = false;
      }
      if (!distinct) break;
    }
  }
  if (!whole[lines.size()]) fail("nmea.log holds a part of a record");
  w.log_checked = size;
}

// ---- The monitor's machine, clock, keyboard and halt ----

void start_segment(world& w) {
  segment next = std::move(w.pending.front());
  w.pending.pop_front();
  w.clock_shift = std::clamp(w.clock_shift + next.clock_move, -max_clock_shift, max_clock_shift);
  for (const pc::line_event& e : next.events) {
    if (e.kind == pc::line_event::character) {
      w.line.push_error(e.value, e.errors);
      if (e.value == '\b') w.backspace_sent = true;
    } else {
      w.line.push_modem(e.value);
    }
  }
  w.machine.step(w.now);  // looks ahead at the first event
  if (next.quiet_first) {
    // Stepped ten seconds late, the whole segment arrives in one step, as after
    // the process was stopped.
    w.now += quiet_spell;
    w.machine.step(w.now);
  }
}

void on_halt() {
  world& w = *the_world;
  check_table();
  check_screen();
  w.now += slice;
  w.machine.step(w.now);
  if (w.line_idle() && !w.pending.empty()) start_segment(w);
}

void set_up() {
  setenv("TZ", "UTC", 1);
  tzset();
  // The monitor's folder, its scratch folder, goes at exit; the termination
  // message of every run goes nowhere; libFuzzer's own folder (its corpus
  // and artifacts) stays the current one between runs.
  try {
    the_world = new world;
  } catch (const std::exception& error) {
    fail(error.what());
  }
  std::atexit([] {
    delete the_world;
    the_world = nullptr;
  });
  the_world->monitor.play([] { return the_world->settled(); },
                          [] {
                            const world& w = *the_world;
                            return start_time + w.now / (nanoseconds(1s) / clock_speed) +
                                   w.clock_shift;
                          },
                          on_halt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (the_world == nullptr) set_up();
  world& w = *the_world;

  std::vector<segment> segments = segments_of(data, size);
  w.pending.assign(std::make_move_iterator(segments.begin()),
                   std::make_move_iterator(segments.end()));
  w.backspace_sent = false;
  // The first part is on the line before the monitor starts.
  start_segment(w);

  const int status = w.monitor.run();
  if (status != 0) fail("the monitor's main did not return 0");

  check_table();
  check_screen();
  check_log(w);
  if (w.log_checked > log_limit) {
    std::filesystem::remove(w.log_path);
    w.log_checked = 0;
  }
  return 0;
}
