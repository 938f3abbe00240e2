// NMEAMON.COM on DOSBox, a PC with a UART, an interrupt controller, a BIOS
// and a DOS that nobody here wrote, against the Linux build fed the same
// bytes: the records of nmea.log and the last screen must be the same.
//
// DOSBox's COM1 is a nullmodem that connects to the test once the monitor
// raises DTR (the last step of install), so nothing is sent before the
// driver can take it. The Linux build is the monitor in-process on the
// virtual line clock (the monitor rig), fed the bytes DOSBox was sent, each
// at the moment it was sent. Neither the records nor the screen depend on
// how fast either machine runs: every quiet stretch is well past 30 seconds,
// and every burst is short of it.

#include "tests/dos/dosbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/line/host_line.h"
#include "serial/serial.h"
#include "tests/e2e/checks.h"
#include "tests/e2e/mixed_stream.h"
#include "tests/e2e/pane.h"
#include "tests/support/monitor_rig.h"
#include "tests/support/recordings.h"

namespace {

using namespace std::chrono_literals;
using dos::dosbox_session;
using std::chrono::milliseconds;

constexpr int cols = 80;
constexpr int rows = 25;

// What a session needs before it can start: dosbox, Xvfb and xdotool.
void require_tools() {
  const std::vector<std::string> missing = dos::missing_tools();
  std::string names;
  for (const std::string& tool : missing) names += " " + tool;
  ASSERT_TRUE(missing.empty()) << "the DOS tests need" << names
                               << " (Debian: apt-get install dosbox xvfb xdotool)";
}

dos::session_setup monitor_then_dump() {
  return {.programs = {NMEAMON_DOS_MONITOR, NMEAMON_DOS_SCRDUMP}};
}

// ---- The text screen, as video memory holds it ----

struct text_screen {
  std::vector<std::string> rows;  // row 1 first, each 80 bytes
  int col = 1;
  int row = 1;
};

// SCREEN.TXT as SCRDUMP.COM writes it: 25 rows of 80 bytes, each ended by
// CR LF, then "cursor COL ROW".
bool parse_dump(const std::string& text, text_screen& screen, std::string& why) {
  constexpr std::size_t row_bytes = cols + 2;
  if (text.size() < row_bytes * rows) {
    why = "SCREEN.TXT holds " + std::to_string(text.size()) + " bytes";
    return false;
  }
  screen.rows.clear();
  for (int r = 0; r < rows; r++) {
    const std::string line = text.substr(r * row_bytes, row_bytes);
    if (line.substr(cols) != "\r\n") {
      why = "row " + std::to_string(r + 1) + " of SCREEN.TXT does not end in CR LF";
      return false;
    }
    screen.rows.push_back(line.substr(0, cols));
  }
  if (std::sscanf(text.c_str() + row_bytes * rows, "cursor %d %d", &screen.col, &screen.row) != 2) {
    why = "no cursor line in SCREEN.TXT";
    return false;
  }
  return true;
}

// The monitor rig's screen model as it stands.
text_screen model_screen() {
  text_screen screen;
  for (int r = 1; r <= rows; r++) screen.rows.push_back(support::monitor_rig::row(r));
  screen.col = platform::screen().cursor_col();
  screen.row = platform::screen().cursor_row();
  return screen;
}

// Standard output written at the cursor as a PC's console writes it (the
// BIOS teletype, which DOS's console output ends in) and as a terminal does:
// CR to column 1, LF one row down, scrolling the screen up one row from the
// bottom, text wrapping past column 80.
void teletype(text_screen& screen, std::string_view text) {
  const auto line_feed = [&] {
    if (screen.row < rows) {
      screen.row++;
      return;
    }
    screen.rows.erase(screen.rows.begin());
    screen.rows.emplace_back(cols, ' ');
  };
  for (char c : text) {
    if (c == '\r') {
      screen.col = 1;
    } else if (c == '\n') {
      line_feed();
    } else {
      screen.rows[screen.row - 1][screen.col - 1] = c;
      if (++screen.col > cols) {
        screen.col = 1;
        line_feed();
      }
    }
  }
}

std::string printable(const std::string& row) {
  std::string out;
  for (unsigned char c : row) out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '.';
  return out;
}

// Two screens side by side, the cursor marked on each.
std::string side_by_side(const text_screen& left, const char* left_name, const text_screen& right,
                         const char* right_name) {
  std::ostringstream out;
  char heading[200];
  std::snprintf(heading, sizeof heading, "   %-80s | %s\n", left_name, right_name);
  out << heading;
  for (int r = 1; r <= rows; r++) {
    std::string a = printable(left.rows.at(r - 1));
    std::string b = printable(right.rows.at(r - 1));
    std::snprintf(heading, sizeof heading, "%2d ", r);
    out << heading << a << " | " << b << (a == b ? "" : "   <- differs") << "\n";
  }
  out << "   cursor " << left.col << "," << left.row << std::string(80 - 10, ' ') << "| cursor "
      << right.col << "," << right.row << "\n";
  return out.str();
}

// ---- The log ----

// The log with each record's date line replaced by a mark, so that two logs
// written at other times compare byte for byte, CR LF included.
std::string without_dates(const std::string& bytes, const e2e::parsed_log& log) {
  std::string out;
  std::size_t at = 0;
  for (const e2e::log_record& record : log.records) {
    const std::size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos || bytes.compare(at, end - at, record.date) != 0) break;
    out += "<date>\r\n";
    at = end + 2;
    for (std::size_t line = 0; line <= record.bodies.size(); line++) {
      const std::size_t next = bytes.find("\r\n", at);
      if (next == std::string::npos) break;
      out += bytes.substr(at, next + 2 - at);
      at = next + 2;
    }
  }
  return out + bytes.substr(std::min(at, bytes.size()));
}

// Seconds from one date line to another (local time, either side).
long seconds_between(const std::string& earlier, const std::string& later) {
  const auto when = [](const std::string& date) {
    std::tm fields{};
    if (strptime(date.c_str(), "%a %b %d %H:%M:%S %Y", &fields) == nullptr) return std::time_t{-1};
    fields.tm_isdst = -1;
    return std::mktime(&fields);
  };
  return static_cast<long>(when(later) - when(earlier));
}

// ---- What the monitor left in memory ----

// The address of each symbol of a program, from the map its link wrote.
std::map<std::string, unsigned> symbols_of(const std::string& map_path) {
  std::ifstream in(map_path);
  std::map<std::string, unsigned> found;
  for (std::string line; std::getline(in, line);) {
    // "                0x00000552                parity_error", or one that
    // the linker script sets: "    0x00002560    __stack_top = ."
    std::istringstream fields(line);
    std::string address;
    std::string name;
    std::string rest;
    if (!(fields >> address >> name) || address.rfind("0x", 0) != 0) continue;
    std::getline(fields, rest);
    if (!rest.empty() && rest != " = .") continue;
    found[name] = static_cast<unsigned>(std::stoul(address, nullptr, 16));
  }
  return found;
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The monitor's data as it stood when it ended, read from MEMORY.BIN: DOS
// does not clear the memory of a program that has ended, and SCRDUMP.COM,
// which DOS loads into the same place, covers only the bottom of it (its
// image, data and stack). The monitor is found in the dump by a piece of its
// own code above that.
class monitor_memory {
 public:
  explicit monitor_memory(const std::string& dump)
      : dump_(dump),
        monitor_(symbols_of(std::string(NMEAMON_DOS_MONITOR) + ".map")),
        scrdump_(symbols_of(std::string(NMEAMON_DOS_SCRDUMP) + ".map")) {
    const std::string image = file_bytes(NMEAMON_DOS_MONITOR);
    constexpr unsigned load_offset = 0x100;  // of a .COM image in its segment
    constexpr std::size_t probe_size = 256;
    // Above everything SCRDUMP.COM touches, on a 256-byte boundary.
    const unsigned covered = scrdump_.count("__stack_top") ? scrdump_.at("__stack_top") : 0x10000;
    probe_ = ((covered + 0xFF) & ~0xFFu) - load_offset;
    if (covered == 0x10000 || probe_ + probe_size > image.size()) {
      why_ = "no code of the monitor above SCRDUMP.COM's stack top";
      return;
    }
    const std::string probe = image.substr(probe_, probe_size);
    const std::size_t at = dump_.find(probe);
    if (at == std::string::npos || dump_.find(probe, at + 1) != std::string::npos) {
      why_ = "the monitor's code is not in MEMORY.BIN once";
      return;
    }
    segment_base_ = at - probe_ - load_offset;
    lowest_ = covered;
  }

  // Empty when the monitor was found; else why not.
  const std::string& problem() const { return why_; }
  // The monitor's segment, as a real-mode segment number.
  unsigned segment() const { return static_cast<unsigned>(segment_base_ / 16); }

  // A 16-bit variable of the monitor's (little-endian, as the 386 keeps it).
  std::int16_t word(const std::string& symbol) const {
    const std::string b = bytes(symbol, 2);
    return static_cast<std::int16_t>(static_cast<unsigned char>(b[0]) |
                                     (static_cast<unsigned char>(b[1]) << 8));
  }
  std::string bytes(const std::string& symbol, std::size_t count) const {
    const auto found = monitor_.find(symbol);
    if (found == monitor_.end()) throw std::runtime_error("no symbol " + symbol + " in the map");
    if (found->second < lowest_)
      throw std::runtime_error(symbol + " lies where SCRDUMP.COM has run");
    return dump_.substr(segment_base_ + found->second, count);
  }

  // Interrupt vector n of the vector table at address 0: segment and offset.
  std::pair<unsigned, unsigned> vector(int n) const {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(dump_.at(i)); };
    const std::size_t entry = static_cast<std::size_t>(n) * 4;
    return {at(entry + 2) | (at(entry + 3) << 8), at(entry) | (at(entry + 1) << 8)};
  }

 private:
  std::string dump_;
  std::map<std::string, unsigned> monitor_;
  std::map<std::string, unsigned> scrdump_;
  std::size_t probe_ = 0;
  std::size_t segment_base_ = 0;
  unsigned lowest_ = 0x10000;
  std::string why_;
};

// The driver's counters, on either machine.
struct line_counters {
  int parity_error = 0;
  int char_overrun = 0;
  int frame_error = 0;
  int break_detect = 0;
  int ring_detect = 0;
  bool operator==(const line_counters&) const = default;
};

void PrintTo(const line_counters& c, std::ostream* out) {
  *out << "parity " << c.parity_error << ", overrun " << c.char_overrun << ", framing "
       << c.frame_error << ", break " << c.break_detect << ", ring " << c.ring_detect;
}

line_counters counters_in(const monitor_memory& memory) {
  return {memory.word("parity_error"), memory.word("char_overrun"), memory.word("frame_error"),
          memory.word("break_detect"), memory.word("ring_detect")};
}

line_counters counters_here() {
  return {parity_error, char_overrun, frame_error, break_detect, ring_detect};
}

// MACHINE.TXT: "name HH" a line.
std::map<std::string, int> machine_registers(const std::string& text) {
  std::map<std::string, int> found;
  std::istringstream lines(text);
  for (std::string name, value; lines >> name >> value;)
    found[name] = static_cast<int>(std::stoul(value, nullptr, 16));
  return found;
}

// ---- The script ----

// Whole lines of a recording, first to first + count - 1, as recorded.
std::string recording_lines(const std::string& name, int first, int count) {
  const std::string all = support::recording(name);
  std::size_t start = 0;
  for (int line = 0; line < first; line++) start = all.find('\n', start) + 1;
  std::size_t end = start;
  for (int line = 0; line < count; line++) end = all.find('\n', end) + 1;
  return all.substr(start, end - start);
}

// What DOSBox was sent, and when (since it connected): the Linux build gets
// the same.
struct sent_bytes {
  milliseconds at;
  std::string bytes;  // empty for a break
};

class script_runner {
 public:
  explicit script_runner(dosbox_session& dos)
      : dos_(dos), start_(std::chrono::steady_clock::now()) {}

  void send(const std::string& bytes) {
    sent_.push_back({elapsed(), bytes});
    dos_.send(bytes);
  }
  // A break on the line, as the nullmodem carries one when not transparent.
  void send_break() {
    sent_.push_back({elapsed(), ""});
    dos_.send("\xFF\x04");
  }
  // Quiet until this long after the session began.
  void quiet_until(milliseconds when) const { std::this_thread::sleep_until(start_ + when); }
  // A lone byte outside any sentence, which only makes the monitor look at
  // the clock, until the log holds the given number of records. DOSBox's
  // clock runs with its emulation and may fall behind ours on a loaded
  // machine; then one more such byte, two seconds on, is all it takes, and
  // the byte changes neither the screen nor the log.
  bool nudge_until_records(std::size_t records, milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      send("\n");
      const bool written = e2e::eventually(
          [&] { return e2e::parse_log(dos_.file("NMEA.LOG")).records.size() >= records; }, 2s);
      if (written) return true;
    }
    return false;
  }
  milliseconds elapsed() const {
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start_);
  }
  const std::vector<sent_bytes>& sent() const { return sent_; }

 private:
  dosbox_session& dos_;
  std::chrono::steady_clock::time_point start_;
  std::vector<sent_bytes> sent_;
};

// The Linux build after the same bytes at the same times and then a key,
// with its termination message written at the cursor, as the terminal shows
// it after the last screen.
struct linux_run {
  text_screen screen;
  std::string log;
  std::string message;
  line_counters counters;
};

linux_run run_on_linux(const std::vector<sent_bytes>& sent) {
  linux_run out;
  support::monitor_rig m;
  for (const sent_bytes& s : sent) {
    if (s.bytes.empty()) {
      m.send_error_at(s.at, 0x00, line::err_break);
    } else {
      m.send_at(s.at, s.bytes);
    }
  }
  testing::internal::CaptureStdout();
  const int status = m.run();
  out.message = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  out.screen = model_screen();
  teletype(out.screen, out.message);
  out.log = m.log_text();
  out.counters = counters_here();
  return out;
}

// What a session left: the screen, the log, the machine and the memory.
struct dos_run {
  text_screen screen;
  std::string log;
  std::map<std::string, int> registers;
  std::string memory;
};

// Types the key, waits for the end of the session and reads what it left.
void end_with_key(dosbox_session& dos, const std::string& key, dos_run& out) {
  dos.key(key);
  ASSERT_EQ(dos.wait_exit(60s), 0) << "DOSBox did not end after the key\n" << dos.dosbox_output();
  std::string why;
  ASSERT_TRUE(parse_dump(dos.file("SCREEN.TXT"), out.screen, why)) << why;
  out.log = dos.file("NMEA.LOG");
  out.registers = machine_registers(dos.file("MACHINE.TXT"));
  out.memory = dos.file("MEMORY.BIN");
}

// Bytes outside any sentence, which follow the last sentence of a script:
// once DOSBox has taken the last of them off its socket (at the line rate),
// the sentences are through the driver and the loop, and the key can come.
// What the loop does with the tail changes neither the screen nor the log.
std::string idle_tail() { return std::string(48, '\n'); }

// Waits until DOSBox has taken every byte sent, then ends it with the key.
void drain_and_end(dosbox_session& dos, const std::string& key, dos_run& out) {
  ASSERT_TRUE(dos.wait_taken(120s)) << dos.untaken().value_or(0) << " bytes never taken";
  end_with_key(dos, key, out);
}

void expect_same_screen(const text_screen& on_linux, const text_screen& on_dos) {
  const std::string screens = side_by_side(on_linux, "Linux build", on_dos, "DOS build");
  std::cout << screens;
  EXPECT_EQ(on_dos.rows, on_linux.rows) << screens;
  EXPECT_EQ(std::make_pair(on_dos.col, on_dos.row), std::make_pair(on_linux.col, on_linux.row))
      << screens;
}

// What cleanup gives back, as the hardware and the vector table show it
// after the program: the port's interrupts and modem lines off, IRQ 4 masked,
// vector 0x0C no longer in the program.
void expect_given_back(const dos_run& run, const monitor_memory& memory) {
  for (const char* name : {"imr", "ier", "lcr", "mcr"})
    ASSERT_EQ(run.registers.count(name), 1u) << name << " is not in MACHINE.TXT";
  EXPECT_EQ(run.registers.at("ier"), 0x00);
  EXPECT_EQ(run.registers.at("mcr"), 0x00);
  EXPECT_EQ(run.registers.at("lcr"), 0x03) << "8 data bits, 1 stop bit, no parity, as set";
  EXPECT_NE(run.registers.at("imr") & 0x10, 0) << "IRQ 4 unmasked after the program";
  EXPECT_NE(memory.vector(0x0C).first, memory.segment()) << "vector 0x0C outlived the program";
}

// ---- The script of two records, on both machines ----

TEST(Dosbox, TwoRecordsAndTheLastScreenAreTheLinuxBuildsByteForByte) {
  require_tools();
  dosbox_session dos(monitor_then_dump());
  ASSERT_TRUE(dos.wait_connected(120s)) << "the monitor never raised DTR on COM1\n"
                                        << dos.dosbox_output();
  script_runner script(dos);

  // A burst from one recording (about 5 seconds of line), quiet past 31
  // seconds, one byte: the first record.
  script.send(recording_lines("paccup-start-2008-07-14.nmea", 0, 80));
  script.quiet_until(33s);
  ASSERT_TRUE(script.nudge_until_records(1, 90s)) << "no first record\n" << dos.file("NMEA.LOG");
  // Another burst from another recording, quiet, one byte: the second.
  const milliseconds second_burst = script.elapsed();
  script.send(recording_lines("sarima-v-2006-01-14.nmea", 100, 80));
  script.quiet_until(second_burst + 33s);
  ASSERT_TRUE(script.nudge_until_records(2, 90s)) << "no second record\n" << dos.file("NMEA.LOG");
  // The last record cleared the screen: a few sentences more, the readout's
  // among them, fill it down to the readout rows before the key, so that
  // the termination message scrolls the screen.
  script.send(recording_lines("paccup-start-2008-07-14.nmea", 174, 36) + idle_tail());
  dos_run on_dos;
  drain_and_end(dos, "q", on_dos);
  if (HasFatalFailure()) return;
  const std::string& dos_log = on_dos.log;

  const linux_run on_linux = run_on_linux(script.sent());
  EXPECT_EQ(on_linux.message, "\r\nProgram Terminated.\r\n\r\n");
  expect_same_screen(on_linux.screen, on_dos.screen);
  // The readout left the cursor low enough for the message to reach the
  // bottom and scroll the screen up, the count line off the top.
  EXPECT_EQ(std::make_pair(on_dos.screen.col, on_dos.screen.row), std::make_pair(1, 25));
  EXPECT_EQ(on_dos.screen.rows.at(24), std::string(80, ' '));
  EXPECT_EQ(on_dos.screen.rows.at(22).substr(0, 19), "Program Terminated.");
  EXPECT_NE(on_dos.screen.rows.at(0).substr(2), " sentences" + std::string(68, ' '));

  const e2e::parsed_log dos_records = e2e::parse_log(dos_log);
  const e2e::parsed_log linux_records = e2e::parse_log(on_linux.log);
  EXPECT_EQ(dos_records.problems, e2e::faults{}) << dos_log;
  EXPECT_EQ(linux_records.problems, e2e::faults{}) << on_linux.log;
  ASSERT_EQ(dos_records.records.size(), 2u) << dos_log;
  ASSERT_EQ(linux_records.records.size(), 2u) << on_linux.log;
  EXPECT_EQ(without_dates(dos_log, dos_records), without_dates(on_linux.log, linux_records));
  EXPECT_GE(seconds_between(dos_records.records[0].date, dos_records.records[1].date), 31);
  for (const e2e::parsed_log* log : {&dos_records, &linux_records})
    for (const e2e::log_record& record : log->records) EXPECT_FALSE(record.bodies.empty());

  const monitor_memory memory(on_dos.memory);
  ASSERT_EQ(memory.problem(), "");
  EXPECT_EQ(counters_in(memory), line_counters{});
  expect_given_back(on_dos, memory);
}

// ---- The queue and the counters under DOSBox's UART ----

TEST(Dosbox, MoreThanTheQueueWrittenAtOnceCrossesTheLineWholeAndInOrder) {
  require_tools();
  dosbox_session dos(monitor_then_dump());
  ASSERT_TRUE(dos.wait_connected(120s)) << dos.dosbox_output();
  script_runner script(dos);
  // Three times the queue at once, about 13 seconds of line: no record falls
  // due. DOSBox's UART takes it at the line rate; the handler has to keep up
  // byte by byte, and the main loop within the queue.
  const std::string burst = recording_lines("sarima-v-2006-01-14.nmea", 0, 200) + idle_tail();
  ASSERT_GT(burst.size(), 3u * queue_size);
  script.send(burst);
  dos_run on_dos;
  drain_and_end(dos, "q", on_dos);
  if (HasFatalFailure()) return;

  const linux_run on_linux = run_on_linux(script.sent());
  expect_same_screen(on_linux.screen, on_dos.screen);
  EXPECT_EQ(on_dos.log, "");
  EXPECT_EQ(on_linux.log, "");

  const monitor_memory memory(on_dos.memory);
  ASSERT_EQ(memory.problem(), "");
  EXPECT_EQ(counters_in(memory), line_counters{});
  EXPECT_EQ(on_linux.counters, line_counters{});
  // Every byte went into the queue and came out: each index has moved on by
  // the length of the stream, and the ring holds its last 2048 bytes.
  const auto stored = static_cast<std::int16_t>(burst.size() % queue_size);
  EXPECT_EQ(memory.word("input_index"), stored);
  EXPECT_EQ(memory.word("output_index"), stored);
  const std::string ring = memory.bytes("queue", queue_size);
  std::string last(queue_size, '\0');
  for (std::size_t k = 0; k < static_cast<std::size_t>(queue_size); k++)
    last[(burst.size() - k) % queue_size] = burst[burst.size() - 1 - k];
  EXPECT_TRUE(ring == last) << "the ring does not hold the stream's last 2048 bytes";
  expect_given_back(on_dos, memory);
}

TEST(Dosbox, BreaksOnTheLineAreCountedAndTakeNothingFromTheSentences) {
  require_tools();
  // Not transparent: the nullmodem then carries DTR to the test, and a
  // break from it. It connects at once, so wait for the driver's DTR.
  dos::session_setup setup = monitor_then_dump();
  setup.nullmodem = "transparent:0";
  dosbox_session dos(setup);
  ASSERT_TRUE(dos.wait_connected(120s)) << dos.dosbox_output();
  ASSERT_TRUE(dos.wait_dtr(true, 120s)) << "the monitor never raised DTR";
  script_runner script(dos);
  // Breaks between sentences, and one inside a sentence, which the handler
  // takes as a line status and not as a byte of it.
  script.send("$GPAAA,before\r\n");
  script.send_break();
  script.send("$GPBBB,be");
  script.send_break();
  script.send("tween\r\n");
  script.send_break();
  script.send_break();
  script.send(recording_lines("paccup-start-2008-07-14.nmea", 174, 36) + idle_tail());
  dos_run on_dos;
  drain_and_end(dos, "q", on_dos);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(dos.wait_dtr(false, 1s)) << "DTR stayed up after the program";

  const linux_run on_linux = run_on_linux(script.sent());
  expect_same_screen(on_linux.screen, on_dos.screen);
  bool joined = false;
  for (const std::string& row : on_dos.screen.rows)
    joined = joined || row.rfind("GPBBB,between ", 0) == 0;
  EXPECT_TRUE(joined) << "the break inside a sentence left a mark in it";
  const monitor_memory memory(on_dos.memory);
  ASSERT_EQ(memory.problem(), "");
  // DOSBox's UART reports each break with a framing error as well, as real
  // UARTs do (the character's stop bit is missing too); our emulated 8250
  // reports the break alone.
  line_counters breaks;
  breaks.break_detect = 4;
  line_counters breaks_framed = breaks;
  breaks_framed.frame_error = 4;
  EXPECT_EQ(counters_in(memory), breaks_framed);
  EXPECT_EQ(on_linux.counters, breaks);
  expect_given_back(on_dos, memory);
}

TEST(Dosbox, ALoopSlowerThanTheLineLosesBytesAtTheQueueAndNotAtTheUart) {
  require_tools();
  // A CPU far too slow for the monitor's loop (a few hundred instructions a
  // millisecond), but not for its handler: the queue fills and drops what
  // comes while it is full; the UART is always read in time.
  dos::session_setup setup = monitor_then_dump();
  setup.cycles = "fixed 300";
  dosbox_session dos(setup);
  ASSERT_TRUE(dos.wait_connected(120s)) << dos.dosbox_output();
  script_runner script(dos);
  const std::string burst = recording_lines("sarima-v-2006-01-14.nmea", 0, 200) + idle_tail();
  script.send(burst);
  dos_run on_dos;
  drain_and_end(dos, "q", on_dos);
  if (HasFatalFailure()) return;

  const monitor_memory memory(on_dos.memory);
  ASSERT_EQ(memory.problem(), "");
  EXPECT_EQ(counters_in(memory), line_counters{}) << "the handler fell behind the UART";
  // The ring, oldest byte first, is not the stream's last 2048 bytes: some
  // were dropped between them.
  const std::string ring = memory.bytes("queue", queue_size);
  const auto newest = static_cast<std::size_t>(memory.word("input_index"));
  std::string oldest_first;
  for (std::size_t k = 1; k <= static_cast<std::size_t>(queue_size); k++)
    oldest_first += ring[(newest + k) % queue_size];
  EXPECT_NE(oldest_first, burst.substr(burst.size() - queue_size)) << "no byte was dropped";
  // How much of the stream the queue's last 2048 bytes were taken from.
  std::size_t at = burst.size();
  for (std::size_t k = oldest_first.size(); k-- > 0 && at > 0;)
    at = burst.rfind(oldest_first[k], at - 1);
  std::cout << "the queue's last " << queue_size << " bytes came from the last "
            << burst.size() - at << " bytes of the stream\n";
  // Whatever was lost, the screen keeps its layout. The termination message
  // scrolled it up by as many rows as it went past the bottom (up to three):
  // one of those shifts, taken back, gives a screen without faults.
  std::vector<std::string> above;
  for (std::string row : on_dos.screen.rows) {
    if (row.rfind("Program Terminated.", 0) == 0) break;
    row.erase(row.find_last_not_of(' ') + 1);
    above.push_back(row);
  }
  e2e::faults fewest;
  for (std::size_t shift = 0; shift <= 3; shift++) {
    std::vector<std::string> before(shift, "");
    before.insert(before.end(), above.begin(), above.end());
    const e2e::faults found = e2e::screen_faults(before);
    if (shift == 0 || found.size() < fewest.size()) fewest = found;
  }
  EXPECT_EQ(fewest, e2e::faults{});
  expect_given_back(on_dos, memory);
}

// ---- A clock set back while the monitor runs ----

TEST(Dosbox, AClockSetBackAnHourGoesOnRecordingEvery31Seconds) {
  require_tools();
  // CLOCKJMP.COM sets the clock to noon, and back to 11:00:00.5 three
  // seconds after the monitor has enabled COM1's interrupts. With a sentence
  // every half second, the first record comes 31 s after the jump and the
  // next 31 s after that, as after start-up; without the monitor's care, no
  // record would come until 12:00:31 again, an hour on.
  dosbox_session dos({.programs = {NMEAMON_DOS_CLOCK_JUMP, NMEAMON_DOS_MONITOR}});
  ASSERT_TRUE(dos.wait_connected(120s)) << dos.dosbox_output();
  script_runner script(dos);
  const auto records = [&] { return e2e::parse_log(dos.file("NMEA.LOG")).records.size(); };
  while (records() < 2 && script.elapsed() < 100s) {
    script.send("$IIMTW,016,C*3A\r\n");
    std::this_thread::sleep_for(500ms);
  }
  dos.key("q");
  ASSERT_EQ(dos.wait_exit(60s), 0) << "DOSBox did not end after the key\n" << dos.dosbox_output();

  const std::string log = dos.file("NMEA.LOG");
  const e2e::parsed_log parsed = e2e::parse_log(log);
  EXPECT_EQ(parsed.problems, e2e::faults{}) << log;
  std::vector<std::string> times;
  for (const e2e::log_record& record : parsed.records) {
    times.push_back(record.date.substr(11, 8));  // "Www Mmm DD hh:mm:ss YYYY"
    EXPECT_EQ(record.bodies, std::vector<std::string>{"IIMTW,016,C*3A"}) << log;
  }
  EXPECT_EQ(times, (std::vector<std::string>{"11:00:31", "11:01:02"})) << log;
}

// ---- The readout's single precision ----

TEST(Dosbox, ThePortSideAngleIsSinglePrecisionAsOnLinux) {
  require_tools();
  dosbox_session dos(monitor_then_dump());
  ASSERT_TRUE(dos.wait_connected(120s)) << dos.dosbox_output();
  script_runner script(dos);
  // 0.5000001 is 0.50000012 as a float, and 360 minus that 359.5 in single
  // precision, which shows as 360; kept at the FPU's double precision it
  // would be 359.49999988 and show as 359.
  script.send("$IIVWR,0.5000001,L\r\n" + idle_tail());
  dos_run on_dos;
  drain_and_end(dos, "q", on_dos);
  if (HasFatalFailure()) return;

  const linux_run on_linux = run_on_linux(script.sent());
  expect_same_screen(on_linux.screen, on_dos.screen);
  const std::string wind = "Apparent wind Angle:   1 degrees Port (360 Rel)";
  EXPECT_TRUE(std::any_of(on_dos.screen.rows.begin(), on_dos.screen.rows.end(),
                          [&](const std::string& row) { return row.starts_with(wind); }))
      << "no row starts with \"" << wind << "\"";
}

// ---- A UART whose FIFO an earlier program left on ----

TEST(Dosbox, AFifoLeftOnByAnEarlierProgramIsSwitchedOffAndTheLineWorks) {
  require_tools();
  // DOSBox's UART is a 16550A: with its FIFO on, IIR reads 0xC4 or 0xCC
  // for received data, which no case of the handler matches.
  dosbox_session dos({.programs = {NMEAMON_DOS_FIFO_ON, NMEAMON_DOS_MONITOR, NMEAMON_DOS_SCRDUMP}});
  ASSERT_TRUE(dos.wait_connected(120s)) << dos.dosbox_output();
  script_runner script(dos);
  script.send(recording_lines("paccup-start-2008-07-14.nmea", 174, 36) + idle_tail());
  dos_run on_dos;
  drain_and_end(dos, "q", on_dos);
  if (HasFatalFailure()) return;

  const linux_run on_linux = run_on_linux(script.sent());
  expect_same_screen(on_linux.screen, on_dos.screen);
  ASSERT_EQ(on_dos.registers.count("iir"), 1u);
  EXPECT_EQ(on_dos.registers.at("iir") & 0xC0, 0) << "the FIFO is still on";
  const monitor_memory memory(on_dos.memory);
  ASSERT_EQ(memory.problem(), "");
  EXPECT_EQ(counters_in(memory), line_counters{});
  expect_given_back(on_dos, memory);
}

// ---- How it ends: a key or Ctrl-C, always through cleanup ----
//
// (Ctrl-Break cannot be typed here: DOSBox makes no break of Ctrl+Pause,
// Ctrl+Break or Ctrl+Scroll Lock sent to its window, and the monitor runs
// on as if no key had come.)

struct ending {
  const char* legend;
  const char* key;  // as xdotool names it
};
void PrintTo(const ending& e, std::ostream* out) { *out << e.legend; }

class Ending : public testing::TestWithParam<ending> {};

TEST_P(Ending, PrintsTheMessageAtTheCursorAndGivesEverythingBack) {
  require_tools();
  dosbox_session dos(monitor_then_dump());
  ASSERT_TRUE(dos.wait_connected(120s)) << dos.dosbox_output();
  script_runner script(dos);
  script.send("$GPAAA,1\r\n$GPBBB,2\r\n$GPAAA,3\r\n$GPCCC,100%s%n\r\n" + idle_tail());
  dos_run on_dos;
  drain_and_end(dos, GetParam().key, on_dos);
  if (HasFatalFailure()) return;

  const linux_run on_linux = run_on_linux(script.sent());
  expect_same_screen(on_linux.screen, on_dos.screen);
  EXPECT_EQ(on_dos.screen.rows.at(4).substr(0, 20), "Program Terminated. ");
  const monitor_memory memory(on_dos.memory);
  ASSERT_EQ(memory.problem(), "");
  expect_given_back(on_dos, memory);
}

INSTANTIATE_TEST_SUITE_P(Dosbox, Ending,
                         testing::Values(ending{"Key", "q"}, ending{"CtrlC", "ctrl+c"}),
                         [](const auto& info) { return std::string(info.param.legend); });

}  // namespace
