/*
 * Runs the monitor on DOSBox and on the Linux build and puts what each leaves behind into
 * comparable form. On the DOS side, drain_and_end waits for the line to empty, presses the key,
 * waits for DOSBox to exit and reads the dump files into a dos_run. On the Linux side,
 * run_on_linux replays the sent bytes through the rig and completes the screen with the printed
 * message. The expect functions then check the two screens and the machine state. Several helpers
 * assert fatally, so a caller has to check HasFatalFailure before using a result.
 */
#include "tests/dos/harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sstream>

#include "platform/console/screen.h"
#include "platform/line/host_line.h"
#include "serial/serial.h"
#include "tests/e2e/pane.h"
#include "tests/support/monitor_rig.h"
#include "tests/support/recordings.h"

namespace dos {

using namespace std::chrono_literals;

// A missing tool fails the test rather than skipping it.
void require_tools() {
  const std::vector<std::string> missing = dos::missing_tools();
  std::string names;
  for (const std::string& tool : missing) names += " " + tool;
  ASSERT_TRUE(missing.empty()) << "the DOS tests need" << names
                               << " (Debian: apt-get install dosbox xvfb xdotool)";
}

// The order matters: the dump program reads the screen and memory as the monitor left them.
session_setup monitor_then_dump() {
  return {.programs = {NMEAMON_DOS_MONITOR, NMEAMON_DOS_SCRDUMP}};
}

// ---- The text screen, as video memory holds it ----

bool parse_dump(const std::string& text, text_screen& screen, std::string& why) {
  // Each row is its cells plus CR LF: 80 columns make 82 bytes, so the cursor line starts at byte
  // 2050 after 25 rows.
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

// Takes no rig, because the rows and cursor are process-wide state; call it before another run
// changes them.
text_screen model_screen() {
  text_screen screen;
  for (int r = 1; r <= rows; r++) screen.rows.push_back(support::monitor_rig::row(r));
  screen.col = platform::screen().cursor_col();
  screen.row = platform::screen().cursor_row();
  return screen;
}

// Expects a 1-based cursor that lies on the screen and a full set of rows.
void teletype(text_screen& screen, std::string_view text) {
  const auto line_feed = [&] {
    if (screen.row < rows) {
      screen.row++;
      return;
    }
    // On the bottom row the cursor stays put and the text moves up: the top row is lost and a
    // blank one appended.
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
      // The wrap comes as soon as the last column is written, so a character in column 80 of row
      // 25 scrolls at once.
      if (++screen.col > cols) {
        screen.col = 1;
        line_feed();
      }
    }
  }
}

std::string printable(const std::string& row) {
  std::string out;
  // The unsigned type keeps bytes from 0x80 up from turning negative in the range test.
  for (unsigned char c : row) out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '.';
  return out;
}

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
    // The mark compares the printable forms; the verdict on the raw bytes is left to
    // expect_same_screen.
    out << heading << a << " | " << b << (a == b ? "" : "   <- differs") << "\n";
  }
  out << "   cursor " << left.col << "," << left.row << std::string(80 - 10, ' ') << "| cursor "
      << right.col << "," << right.row << "\n";
  return out.str();
}

// ---- The log ----

std::string without_dates(const std::string& bytes, const e2e::parsed_log& log) {
  std::string out;
  std::size_t at = 0;
  for (const e2e::log_record& record : log.records) {
    const std::size_t end = bytes.find("\r\n", at);
    // At the first date that does not match, replacing stops and the remaining bytes are returned
    // unchanged, so they still count in the comparison.
    if (end == std::string::npos || bytes.compare(at, end - at, record.date) != 0) break;
    out += "<date>\r\n";
    at = end + 2;
    // One line more than the bodies is copied: a record with 2 bodies has its date replaced and
    // the next 3 lines kept.
    for (std::size_t line = 0; line <= record.bodies.size(); line++) {
      const std::size_t next = bytes.find("\r\n", at);
      if (next == std::string::npos) break;
      out += bytes.substr(at, next + 2 - at);
      at = next + 2;
    }
  }
  return out + bytes.substr(std::min(at, bytes.size()));
}

long seconds_between(const std::string& earlier, const std::string& later) {
  const auto when = [](const std::string& date) {
    std::tm fields{};
    if (strptime(date.c_str(), "%a %b %d %H:%M:%S %Y", &fields) == nullptr) return std::time_t{-1};
    // Lets mktime work out daylight saving itself; the zero from initialisation would declare
    // standard time.
    fields.tm_isdst = -1;
    return std::mktime(&fields);
  };
  return static_cast<long>(when(later) - when(earlier));
}

// ---- What the monitor left in memory ----

void PrintTo(const line_counters& c, std::ostream* out) {
  *out << "parity " << c.parity_error << ", overrun " << c.char_overrun << ", framing "
       << c.frame_error << ", break " << c.break_detect << ", ring " << c.ring_detect;
}

// The values are filled in by position, so keep this order the same as in counters_here.
line_counters counters_in(const monitor_memory& memory) {
  return {memory.word("parity_error"), memory.word("char_overrun"), memory.word("frame_error"),
          memory.word("break_detect"), memory.word("ring_detect")};
}

line_counters counters_here() {
  return {parity_error, char_overrun, frame_error, break_detect, ring_detect};
}

std::map<std::string, int> machine_registers(const std::string& text) {
  std::map<std::string, int> found;
  std::istringstream lines(text);
  // Values are hexadecimal without need of a prefix, so "lcr 03" gives 3; a last name without a
  // value is dropped.
  for (std::string name, value; lines >> name >> value;)
    found[name] = static_cast<int>(std::stoul(value, nullptr, 16));
  return found;
}

// ---- The script ----

std::string recording_lines(const std::string& name, int first, int count) {
  // The recording must hold at least first + count lines, since a failed find plus one wraps to
  // zero.
  const std::string all = support::recording(name);
  std::size_t start = 0;
  for (int line = 0; line < first; line++) start = all.find('\n', start) + 1;
  std::size_t end = start;
  for (int line = 0; line < count; line++) end = all.find('\n', end) + 1;
  return all.substr(start, end - start);
}

bool script_runner::nudge_until_records(std::size_t records, milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // A record that is due is written when a byte arrives, and a newline lies outside any
    // sentence. The limit is tested before each nudge, so the wait can run up to 2 seconds over.
    send("\n");
    const bool written = e2e::eventually(
        [&] { return e2e::parse_log(dos_.file("NMEA.LOG")).records.size() >= records; }, 2s);
    if (written) return true;
  }
  return false;
}

linux_run run_on_linux(const std::vector<sent_bytes>& sent) {
  linux_run out;
  support::monitor_rig m;
  for (const sent_bytes& s : sent) {
    // An entry without bytes stands for a break on the line.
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
  // The message went to the captured standard output and not to the model screen, so it is played
  // on afterwards, from where the run left the cursor.
  teletype(out.screen, out.message);
  out.log = m.log_text();
  out.counters = counters_here();
  return out;
}

void end_with_key(dosbox_session& dos, const std::string& key, dos_run& out) {
  dos.key(key);
  // The dumps are read only after the exit, when the program that writes them has finished.
  ASSERT_EQ(dos.wait_exit(60s), 0) << "DOSBox did not end after the key\n" << dos.dosbox_output();
  std::string why;
  ASSERT_TRUE(parse_dump(dos.file("SCREEN.TXT"), out.screen, why)) << why;
  out.log = dos.file("NMEA.LOG");
  out.registers = machine_registers(dos.file("MACHINE.TXT"));
  out.memory = dos.file("MEMORY.BIN");
}

// At 480 bytes a second this is a tenth of a second of line after the last sentence.
std::string idle_tail() { return std::string(48, '\n'); }

void drain_and_end(dosbox_session& dos, const std::string& key, dos_run& out) {
  // The key must wait for this, or the monitor could end with part of the stream unread.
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

void expect_given_back(const dos_run& run, const monitor_memory& memory) {
  // Checked first because at() throws on a missing name.
  for (const char* name : {"imr", "ier", "lcr", "mcr"})
    ASSERT_EQ(run.registers.count(name), 1u) << name << " is not in MACHINE.TXT";
  EXPECT_EQ(run.registers.at("ier"), 0x00);
  EXPECT_EQ(run.registers.at("mcr"), 0x00);
  EXPECT_EQ(run.registers.at("lcr"), 0x03) << "8 data bits, 1 stop bit, no parity, as set";
  // A set bit in the interrupt mask means masked, and 0x10 is bit 4.
  EXPECT_NE(run.registers.at("imr") & 0x10, 0) << "IRQ 4 unmasked after the program";
  // IRQ 4 arrives at vector 8 + 4 = 0x0C; a segment equal to the monitor's would mean its handler
  // is still installed.
  EXPECT_NE(memory.vector(0x0C).first, memory.segment()) << "vector 0x0C outlived the program";
}

}  // namespace dos
