// DOSBox as the PC: a DOS session on a virtual X display (Xvfb) of its own,
// whose C: is a scratch folder, and whose COM1 is a nullmodem that connects
// to a loopback listener of the test's: what the test sends there is what
// the UART receives. Keys go to the DOSBox window through xdotool.
//
//   dosbox_session dos({.programs = {"NMEAMON.COM", "SCRDUMP.COM"}});
//   dos.wait_connected(...);   // the program raised DTR: it is installed
//   dos.send("$IIDBT,...\r\n");
//   dos.wait_taken(...);       // DOSBox has taken every byte off the socket
//   dos.key("q");
//   dos.wait_exit(...);        // the autoexec ran to its end
//   dos.file("SCREEN.TXT");
//
// The autoexec runs the programs one after the other, then leaves DOSBox.
// Every wait is bounded; the processes started are ended by their ids.
//
// Below the session, the harness of the tests that compare what it left with
// what the Linux build leaves after the same bytes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/line/unique_fd.h"
#include "tests/e2e/checks.h"
#include "tests/support/scratch_folder.h"

namespace dos {

using std::chrono::milliseconds;

struct session_setup {
  // Copied into C: and run in this order by the autoexec (file names only).
  std::vector<std::filesystem::path> programs;
  // The nullmodem's options after "server:127.0.0.1 port:P"; the
  // connection waits for DTR, so it is made when the program has installed.
  std::string nullmodem = "transparent:1 usedtr:1";
  // DOSBox's [cpu] cycles.
  std::string cycles = "fixed 3000";
};

class dosbox_session {
 public:
  explicit dosbox_session(const session_setup& setup);
  ~dosbox_session();
  dosbox_session(const dosbox_session&) = delete;
  dosbox_session& operator=(const dosbox_session&) = delete;

  // The folder DOS sees as C:.
  const std::filesystem::path& drive() const { return drive_; }

  // Waits for DOSBox to connect its COM1 to the listener.
  bool wait_connected(milliseconds limit);
  // Writes bytes to COM1's far end, all of them.
  void send(std::string_view bytes);
  // Bytes sent that DOSBox has not yet read off its socket; it reads them
  // one at a time as its UART takes them, at the line rate.
  std::optional<std::size_t> untaken() const;
  // Waits until DOSBox has read every byte sent.
  bool wait_taken(milliseconds limit) const;
  // Without transparent:1, DOSBox tells the far end its RTS and DTR (0xFF
  // and a byte of bits 0 and 1) and takes 0xFF and a byte from it as CTS,
  // DSR and break (bits 0, 1 and 2), 0xFF 0xFF being a 0xFF of data. Waits
  // until DTR is as asked.
  bool wait_dtr(bool on, milliseconds limit);

  // A key (an xdotool key name such as "q" or "ctrl+c") typed into the
  // DOSBox window.
  void key(const std::string& name);

  // Waits for DOSBox to end; its exit status.
  std::optional<int> wait_exit(milliseconds limit);
  bool running();

  // A file in C:, found whatever the case of its name; empty when absent.
  std::string file(const std::string& name) const;
  bool has_file(const std::string& name) const;

  // What DOSBox wrote on its standard output and error: for messages.
  std::string dosbox_output() const;

 private:
  void start_display();
  void start_dosbox(const session_setup& setup);
  std::string xdotool(const std::vector<std::string>& args) const;
  std::string window();

  support::scratch_folder scratch_{"nmeamon-dos"};  // the drive, DOSBox's home, logs
  std::filesystem::path folder_ = scratch_.path;
  std::filesystem::path drive_;
  std::string display_;
  std::string window_;
  pid_t xvfb_ = -1;
  pid_t dosbox_ = -1;
  std::optional<int> dosbox_status_;
  line::unique_fd listener_;
  line::unique_fd line_;
  std::uint16_t port_ = 0;
  std::uint16_t peer_port_ = 0;
  // What DOSBox sent down COM1, and whether it has closed the connection.
  std::string received_;
  bool hung_up_ = false;
  void take_received();
};

// The programs a session needs (dosbox, Xvfb, xdotool) that are not
// installed, by name; empty when all are.
std::vector<std::string> missing_tools();

// ==== What the tests compare: the DOS build's screen, log, machine and
// memory after a session, and the Linux build's after the same bytes ====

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

// The address of each symbol of a program, from the map its link wrote.
std::map<std::string, unsigned> symbols_of(const std::string& map_path);

std::string file_bytes(const std::string& path);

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
