// What the DOSBox tests compare: the DOS build's screen, log, machine and
// memory after a session, and the Linux build's (the monitor rig) after the
// same bytes at the same times.
//
//   script_runner script(dos);
//   script.send(recording_lines("paccup-start-2008-07-14.nmea", 0, 80));
//   dos_run on_dos;
//   drain_and_end(dos, "q", on_dos);
//   expect_same_screen(run_on_linux(script.sent()).screen, on_dos.screen);
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/dos/dosbox.h"
#include "tests/dos/program_memory.h"
#include "tests/e2e/checks.h"

namespace dos {

// The PC's text screen.
inline constexpr int cols = 80;
inline constexpr int rows = 25;

// What a session needs before it can start: dosbox, Xvfb and xdotool.
void require_tools();

// NMEAMON.COM, then SCRDUMP.COM, which leaves the screen and memory.
session_setup monitor_then_dump();

// ---- The text screen, as video memory holds it ----

struct text_screen {
  std::vector<std::string> rows;  // row 1 first, each 80 bytes
  int col = 1;
  int row = 1;
};

// SCREEN.TXT as SCRDUMP.COM writes it: 25 rows of 80 bytes, each ended by
// CR LF, then "cursor COL ROW".
bool parse_dump(const std::string& text, text_screen& screen, std::string& why);

// The monitor rig's screen model as it stands.
text_screen model_screen();

// Standard output written at the cursor as a PC's console writes it (the
// BIOS teletype, which DOS's console output ends in) and as a terminal does:
// CR to column 1, LF one row down, scrolling the screen up one row from the
// bottom, text wrapping past column 80.
void teletype(text_screen& screen, std::string_view text);

std::string printable(const std::string& row);

// Two screens side by side, the cursor marked on each.
std::string side_by_side(const text_screen& left, const char* left_name, const text_screen& right,
                         const char* right_name);

// ---- The log ----

// The log with each record's date line replaced by a mark, so that two logs
// written at other times compare byte for byte, CR LF included.
std::string without_dates(const std::string& bytes, const e2e::parsed_log& log);

// Seconds from one date line to another (local time, either side).
long seconds_between(const std::string& earlier, const std::string& later);

// ---- What the monitor left in memory ----

// The monitor's data as it stood when it ended, found in MEMORY.BIN.
class monitor_memory : public dos::program_memory {
 public:
  explicit monitor_memory(const std::string& dump)
      : program_memory(dump, NMEAMON_DOS_MONITOR, NMEAMON_DOS_SCRDUMP) {}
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

void PrintTo(const line_counters& c, std::ostream* out);

line_counters counters_in(const monitor_memory& memory);

line_counters counters_here();

// MACHINE.TXT: "name HH" a line.
std::map<std::string, int> machine_registers(const std::string& text);

// ---- The script ----

// Whole lines of a recording, first to first + count - 1, as recorded.
std::string recording_lines(const std::string& name, int first, int count);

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
  // As the line would bring them at 4800 baud.
  void send_paced(const std::string& bytes) {
    dos_.send_paced(bytes, 4800.0 / 10, [&](std::string_view piece) {
      sent_.push_back({elapsed(), std::string(piece)});
    });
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
  bool nudge_until_records(std::size_t records, milliseconds limit);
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

linux_run run_on_linux(const std::vector<sent_bytes>& sent);

// What a session left: the screen, the log, the machine and the memory.
struct dos_run {
  text_screen screen;
  std::string log;
  std::map<std::string, int> registers;
  std::string memory;
};

// Types the key, waits for the end of the session and reads what it left.
void end_with_key(dosbox_session& dos, const std::string& key, dos_run& out);

// Bytes outside any sentence, which follow the last sentence of a script:
// once DOSBox has taken the last of them off its socket (at the line rate),
// the sentences are through the driver and the loop, and the key can come.
// What the loop does with the tail changes neither the screen nor the log.
std::string idle_tail();

// Waits until DOSBox has taken every byte sent, then ends it with the key.
void drain_and_end(dosbox_session& dos, const std::string& key, dos_run& out);

void expect_same_screen(const text_screen& on_linux, const text_screen& on_dos);

// What cleanup gives back, as the hardware and the vector table show it
// after the program: the port's interrupts and modem lines off, IRQ 4 masked,
// vector 0x0C no longer in the program.
void expect_given_back(const dos_run& run, const monitor_memory& memory);

}  // namespace dos
