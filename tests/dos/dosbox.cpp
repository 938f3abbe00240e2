#include "tests/dos/dosbox.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/console/screen.h"
#include "platform/line/host_line.h"
#include "serial/serial.h"
#include "tests/e2e/pane.h"
#include "tests/support/line_helpers.h"
#include "tests/support/monitor_rig.h"
#include "tests/support/recordings.h"

namespace dos {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Every program that a session runs; each must be on the PATH.
constexpr const char* needed_tools[] = {"dosbox", "Xvfb", "xdotool"};

bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');)
    if (!folder.empty() && ::access((fs::path(folder) / name).c_str(), X_OK) == 0) return true;
  return false;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts a program with its standard output and error appended to a file,
// the environment given added to ours, and one descriptor passed on as 3
// when keep is not -1.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
            const fs::path& output, int keep = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  if (keep >= 0) posix_spawn_file_actions_adddup2(&actions, keep, 3);

  std::vector<std::string> env_text(extra_env);
  for (char** e = environ; *e != nullptr; e++) env_text.emplace_back(*e);
  std::vector<char*> env;
  env.reserve(env_text.size() + 1);
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> args_text(argv);
  std::vector<char*> args;
  args.reserve(args_text.size() + 1);
  for (std::string& a : args_text) args.push_back(a.data());
  args.push_back(nullptr);

  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(failed));
  return pid;
}

// Ends a process of ours and collects it: politely first, then for sure.
void end_process(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  if (e2e::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 5s)) return;
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// The receive queue of the loopback socket from local_port to remote_port,
// from the kernel's table of tcp sockets.
std::optional<std::size_t> receive_queue(std::uint16_t local_port, std::uint16_t remote_port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    // "  sl  local_address rem_address   st tx_queue:rx_queue ..."
    std::istringstream fields(line);
    std::string slot;
    std::string local;
    std::string remote;
    std::string state;
    std::string queues;
    if (!(fields >> slot >> local >> remote >> state >> queues)) continue;
    const auto port_of = [](const std::string& address) {
      const std::size_t colon = address.find(':');
      return colon == std::string::npos ? 0ul : std::stoul(address.substr(colon + 1), nullptr, 16);
    };
    if (port_of(local) != local_port || port_of(remote) != remote_port) continue;
    const std::size_t colon = queues.find(':');
    if (colon == std::string::npos) return std::nullopt;
    return std::stoul(queues.substr(colon + 1), nullptr, 16);
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> missing_tools() {
  std::vector<std::string> missing;
  for (const char* tool : needed_tools)
    if (!on_path(tool)) missing.emplace_back(tool);
  return missing;
}

dosbox_session::dosbox_session(const session_setup& setup) {
  drive_ = folder_ / "c";
  fs::create_directory(drive_);
  for (const fs::path& program : setup.programs)
    fs::copy_file(program, drive_ / program.filename());

  listener_ = support::listen_on_loopback(0, port_);
  if (port_ == 0) throw std::runtime_error("no loopback port to listen on");
  try {
    start_display();
    start_dosbox(setup);
  } catch (...) {
    end_process(dosbox_);
    end_process(xvfb_);
    throw;
  }
}

dosbox_session::~dosbox_session() {
  line_.reset();
  if (!dosbox_status_) end_process(dosbox_);
  end_process(xvfb_);
}

void dosbox_session::start_display() {
  // Xvfb picks a display number that is free and says which on descriptor 3.
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  line::unique_fd read_end(pipe_fds[0]);
  line::unique_fd write_end(pipe_fds[1]);
  xvfb_ = spawn(
      {"Xvfb", "-displayfd", "3", "-screen", "0", "800x600x24", "-nolisten", "tcp", "-noreset"}, {},
      folder_ / "xvfb.txt", write_end.get());
  write_end.reset();
  std::string number;
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (number.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now());
    if (left <= 0ms || !support::readable(read_end.get(), static_cast<int>(left.count())))
      throw std::runtime_error("Xvfb gave no display: " + read_file(folder_ / "xvfb.txt"));
    char bytes[32];
    const ssize_t got = ::read(read_end.get(), bytes, sizeof bytes);
    if (got <= 0) throw std::runtime_error("Xvfb ended: " + read_file(folder_ / "xvfb.txt"));
    number.append(bytes, static_cast<std::size_t>(got));
  }
  number.erase(number.find('\n'));
  display_.assign(1, ':').append(number);
}

void dosbox_session::start_dosbox(const session_setup& setup) {
  std::ostringstream conf;
  conf << "[sdl]\n"
          "output=surface\n"
          "[dosbox]\n"
          "machine=svga_s3\n"
          "memsize=16\n"
          "[cpu]\n"
          "core=normal\n"
          "cycles="
       << setup.cycles
       << "\n"
          "[mixer]\n"
          "nosound=true\n"
          "[speaker]\n"
          "pcspeaker=false\n"
          "[serial]\n"
          "serial1=nullmodem server:127.0.0.1 port:"
       << port_ << " " << setup.nullmodem
       << "\n"
          "serial2=disabled\n"
          "[autoexec]\n"
          "@echo off\n"
          "mount c \""
       << drive_.string()
       << "\" > NUL\n"
          "c:\n";
  for (const fs::path& program : setup.programs) conf << program.filename().string() << "\n";
  conf << "exit\n";
  std::ofstream(folder_ / "dosbox.conf") << conf.str();

  // Its home is the scratch folder, so that it leaves no settings behind.
  dosbox_ = spawn({"dosbox", "-conf", (folder_ / "dosbox.conf").string()},
                  {"DISPLAY=" + display_, "HOME=" + folder_.string(), "SDL_AUDIODRIVER=dummy"},
                  folder_ / "dosbox.txt");
}

bool dosbox_session::wait_connected(milliseconds limit) {
  if (line_) return true;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (!running()) return false;
    if (support::readable(listener_.get(), 100)) {
      received_.clear();
      hung_up_ = false;
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      line_.reset(
          ::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
      if (line_) {
        peer_port_ = ntohs(peer.sin_port);
        return true;
      }
    }
    if (std::chrono::steady_clock::now() >= end) return false;
  }
}

void dosbox_session::send(std::string_view bytes) {
  if (!line_) throw std::runtime_error("COM1 is not connected");
  while (!bytes.empty()) {
    const ssize_t sent = ::send(line_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) throw std::runtime_error(std::string("COM1: ") + std::strerror(errno));
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

std::optional<std::size_t> dosbox_session::untaken() const {
  if (!line_) return std::nullopt;
  return receive_queue(peer_port_, port_);
}

bool dosbox_session::wait_taken(milliseconds limit) const {
  return e2e::eventually([&] { return untaken() == std::size_t{0}; }, limit);
}

void dosbox_session::take_received() {
  if (!line_ || hung_up_) return;
  char bytes[256];
  for (;;) {
    const ssize_t got = ::recv(line_.get(), bytes, sizeof bytes, MSG_DONTWAIT);
    if (got > 0) {
      received_.append(bytes, static_cast<std::size_t>(got));
      continue;
    }
    if (got == 0 || (errno != EAGAIN && errno != EINTR)) hung_up_ = true;
    return;
  }
}

bool dosbox_session::wait_dtr(bool on, milliseconds limit) {
  constexpr unsigned char escape = 0xFF;
  constexpr unsigned char dtr = 0x02;
  return e2e::eventually(
      [&] {
        take_received();
        // The last state DOSBox sent.
        std::optional<bool> state;
        for (std::size_t i = 0; i + 1 < received_.size(); i++) {
          if (static_cast<unsigned char>(received_[i]) != escape) continue;
          const auto bits = static_cast<unsigned char>(received_[i + 1]);
          if (bits != escape) state = (bits & dtr) != 0;
          i++;
        }
        return state == on;
      },
      limit);
}

std::string dosbox_session::xdotool(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"env", "DISPLAY=" + display_, "xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return e2e::command_output(argv);
}

std::string dosbox_session::window() {
  if (!window_.empty()) return window_;
  std::string found;
  e2e::eventually(
      [&] {
        std::istringstream ids(xdotool({"search", "--name", "DOSBox"}));
        std::getline(ids, found);
        return !found.empty();
      },
      30s);
  if (found.empty()) throw std::runtime_error("no DOSBox window on " + display_);
  window_ = found;
  return window_;
}

void dosbox_session::key(const std::string& name) {
  const std::string id = window();
  // There is no window manager: give the window the focus, and see that it
  // has it before the key goes to whichever window holds it.
  const bool focused = e2e::eventually(
      [&] {
        xdotool({"windowfocus", id});
        std::istringstream now(xdotool({"getwindowfocus"}));
        std::string holder;
        std::getline(now, holder);
        return holder == id;
      },
      10s);
  if (!focused) throw std::runtime_error("the DOSBox window never took the focus");
  xdotool({"key", name});
}

bool dosbox_session::running() {
  if (dosbox_status_) return false;
  int status = 0;
  if (::waitpid(dosbox_, &status, WNOHANG) != dosbox_) return true;
  dosbox_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return false;
}

std::optional<int> dosbox_session::wait_exit(milliseconds limit) {
  e2e::eventually([&] { return !running(); }, limit);
  return dosbox_status_;
}

std::string dosbox_session::file(const std::string& name) const {
  std::error_code ignored;
  for (const fs::directory_entry& entry : fs::directory_iterator(drive_, ignored))
    if (lower(entry.path().filename().string()) == lower(name)) return read_file(entry.path());
  return "";
}

bool dosbox_session::has_file(const std::string& name) const {
  std::error_code ignored;
  for (const fs::directory_entry& entry : fs::directory_iterator(drive_, ignored))
    if (lower(entry.path().filename().string()) == lower(name)) return true;
  return false;
}

std::string dosbox_session::dosbox_output() const { return read_file(folder_ / "dosbox.txt"); }

// ==== The harness of the tests ====

void require_tools() {
  const std::vector<std::string> missing = dos::missing_tools();
  std::string names;
  for (const std::string& tool : missing) names += " " + tool;
  ASSERT_TRUE(missing.empty()) << "the DOS tests need" << names
                               << " (Debian: apt-get install dosbox xvfb xdotool)";
}

session_setup monitor_then_dump() {
  return {.programs = {NMEAMON_DOS_MONITOR, NMEAMON_DOS_SCRDUMP}};
}

// ---- The text screen, as video memory holds it ----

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

text_screen model_screen() {
  text_screen screen;
  for (int r = 1; r <= rows; r++) screen.rows.push_back(support::monitor_rig::row(r));
  screen.col = platform::screen().cursor_col();
  screen.row = platform::screen().cursor_row();
  return screen;
}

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

std::map<std::string, int> machine_registers(const std::string& text) {
  std::map<std::string, int> found;
  std::istringstream lines(text);
  for (std::string name, value; lines >> name >> value;)
    found[name] = static_cast<int>(std::stoul(value, nullptr, 16));
  return found;
}

// ---- The script ----

std::string recording_lines(const std::string& name, int first, int count) {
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

void end_with_key(dosbox_session& dos, const std::string& key, dos_run& out) {
  dos.key(key);
  ASSERT_EQ(dos.wait_exit(60s), 0) << "DOSBox did not end after the key\n" << dos.dosbox_output();
  std::string why;
  ASSERT_TRUE(parse_dump(dos.file("SCREEN.TXT"), out.screen, why)) << why;
  out.log = dos.file("NMEA.LOG");
  out.registers = machine_registers(dos.file("MACHINE.TXT"));
  out.memory = dos.file("MEMORY.BIN");
}

std::string idle_tail() { return std::string(48, '\n'); }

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

void expect_given_back(const dos_run& run, const monitor_memory& memory) {
  for (const char* name : {"imr", "ier", "lcr", "mcr"})
    ASSERT_EQ(run.registers.count(name), 1u) << name << " is not in MACHINE.TXT";
  EXPECT_EQ(run.registers.at("ier"), 0x00);
  EXPECT_EQ(run.registers.at("mcr"), 0x00);
  EXPECT_EQ(run.registers.at("lcr"), 0x03) << "8 data bits, 1 stop bit, no parity, as set";
  EXPECT_NE(run.registers.at("imr") & 0x10, 0) << "IRQ 4 unmasked after the program";
  EXPECT_NE(memory.vector(0x0C).first, memory.segment()) << "vector 0x0C outlived the program";
}

}  // namespace dos
