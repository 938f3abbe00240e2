/*
 * Runs two child processes, Xvfb and then DOSBox, and drives DOSBox from outside through a TCP
 * socket, xdotool commands and the files in a folder. The constructor needs its order: the
 * listener's port goes into DOSBox's configuration and the display number into its environment, so
 * both exist before DOSBox starts. After that wait_connected has to succeed before send, untaken
 * or wait_dtr have a line to work on. Waiting is mostly done by polling a condition up to a limit,
 * and the exit status, once collected by running(), is kept in dosbox_status_ for the calls that
 * follow and for the destructor.
 */
#include "tests/dos/dosbox.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/e2e/pane.h"
#include "tests/support/line_helpers.h"

namespace dos {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Every program that a session runs; each must be on the PATH.
constexpr const char* needed_tools[] = {"dosbox", "Xvfb", "xdotool"};

// An unset PATH counts as empty, so nothing is found. Empty entries in PATH are skipped and not
// taken as the current folder.
bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');)
    if (!folder.empty() && ::access((fs::path(folder) / name).c_str(), X_OK) == 0) return true;
  return false;
}

std::string lower(std::string text) {
  // The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
  // char can hold.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A file that cannot be opened reads as empty, which lets the error messages built from logs go
// ahead without a check.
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

  // The added settings come before the inherited ones because getenv returns the first match: our
  // DISPLAY or HOME wins over one already set.
  std::vector<std::string> env_text(extra_env);
  for (char** e = environ; *e != nullptr; e++) env_text.emplace_back(*e);
  std::vector<char*> env;
  env.reserve(env_text.size() + 1);
  // These pointers reach into the strings of env_text, so env_text must not grow or go away before
  // the spawn call. args_text below is held for the same reason.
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
  // posix_spawnp returns its error number and does not report it through errno, hence strerror of
  // the result.
  if (failed != 0) throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(failed));
  return pid;
}

// Ends a process of ours and collects it: politely first, then for sure.
void end_process(pid_t pid) {
  // A pid of -1 means the process was never started. Passed on to kill, -1 would signal every
  // process we are allowed to signal.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  if (e2e::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 5s)) return;
  ::kill(pid, SIGKILL);
  // A wait without a limit is fine here, since SIGKILL cannot be caught or ignored; only an
  // interrupted wait is repeated.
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
    // The port follows the colon in hexadecimal: 1F90 gives 8080. An entry without a colon gives
    // 0.
    const auto port_of = [](const std::string& address) {
      const std::size_t colon = address.find(':');
      return colon == std::string::npos ? 0ul : std::stoul(address.substr(colon + 1), nullptr, 16);
    };
    if (port_of(local) != local_port || port_of(remote) != remote_port) continue;
    const std::size_t colon = queues.find(':');
    if (colon == std::string::npos) return std::nullopt;
    // The part after the colon is the receive side, also in hexadecimal: 0000002A means 42 bytes
    // waiting.
    return std::stoul(queues.substr(colon + 1), nullptr, 16);
  }
  // No such socket is a different answer from an empty queue, so wait_taken does not mistake a
  // lost connection for bytes taken.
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
    // A constructor that throws gets no destructor call, so the processes already started must be
    // ended here. One not yet started is still -1 and is passed over.
    end_process(dosbox_);
    end_process(xvfb_);
    throw;
  }
}

dosbox_session::~dosbox_session() {
  line_.reset();
  // Once running() has collected DOSBox its pid may belong to another process, so it is signalled
  // only while no status is held. Xvfb goes last because DOSBox is its client.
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
  // Our copy of the write end must be closed, or the read below would never see the end of the
  // pipe if Xvfb died.
  write_end.reset();
  std::string number;
  const auto end = std::chrono::steady_clock::now() + 30s;
  // The number may arrive in pieces and is complete only at its newline: "99" and a newline become
  // the display ":99". The 30 seconds cover all the reads together.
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
  // Each program's bare file name is a command line of its own, so DOS starts the next when the
  // one before returns. The exit after them ends DOSBox, which is what wait_exit waits for.
  for (const fs::path& program : setup.programs) conf << program.filename().string() << "\n";
  conf << "exit\n";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // DOSBox is started to read it.
  std::ofstream(folder_ / "dosbox.conf") << conf.str();

  // Its home is the scratch folder, so that it leaves no settings behind.
  dosbox_ = spawn({"dosbox", "-conf", (folder_ / "dosbox.conf").string()},
                  {"DISPLAY=" + display_, "HOME=" + folder_.string(), "SDL_AUDIODRIVER=dummy"},
                  folder_ / "dosbox.txt");
}

// Returns at once when already connected. The listener is polled in slices of 100 ms so that a
// DOSBox that has ended is noticed early; the limit can therefore be passed by about one slice.
bool dosbox_session::wait_connected(milliseconds limit) {
  if (line_) return true;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (!running()) return false;
    if (support::readable(listener_.get(), 100)) {
      // What was received and the hang-up mark belong to one connection, so both are reset before
      // a new one is accepted.
      received_.clear();
      hung_up_ = false;
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      line_.reset(
          ::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
      if (line_) {
        // The port of DOSBox's own end, which untaken() needs to find that socket in the kernel's
        // table.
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
    // A call may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL
    // turns a closed connection into an error we can throw, where SIGPIPE would end the test
    // program.
    const ssize_t sent = ::send(line_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) throw std::runtime_error(std::string("COM1: ") + std::strerror(errno));
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Sends in pieces that end at line ends, calling before_each just ahead of each piece. The rate
// must be above zero, as it is divided by.
void dosbox_session::send_paced(std::string_view bytes, double bytes_a_second,
                                const std::function<void(std::string_view)>& before_each) {
  constexpr std::size_t most = 64;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < bytes.size();) {
    // Takes as many whole lines as fit in 64 bytes. If not even one fits, the piece is that whole
    // longer line, and without any newline left it is all the rest.
    std::size_t end = bytes.rfind('\n', at + most - 1);
    if (end == std::string_view::npos || end < at) end = bytes.find('\n', at);
    end = end == std::string_view::npos ? bytes.size() : end + 1;
    // Due times count from the start and not from the last piece, so delays do not add up. At 960
    // bytes a second, a piece ending at byte 96 goes out 100 ms after the start.
    std::this_thread::sleep_until(
        start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(end) / bytes_a_second)));
    const std::string_view piece = bytes.substr(at, end - at);
    if (before_each) before_each(piece);
    send(piece);
    at = end;
  }
}

std::optional<std::size_t> dosbox_session::untaken() const {
  if (!line_) return std::nullopt;
  // Looks from DOSBox's side, so its port is the local one and the listener's the remote.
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
    // Zero bytes means the far end closed. EAGAIN only means nothing is waiting now, and after
    // EINTR the next call reads on.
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
        // Goes through everything received since the connection in pairs: FF 03 has bit 1 set, so
        // DTR is on, while FF FF is data and leaves the state alone. The extra step of i keeps a
        // pair's second byte from being read as an escape. An FF at the very end waits for its
        // partner.
        for (std::size_t i = 0; i + 1 < received_.size(); i++) {
          if (static_cast<unsigned char>(received_[i]) != escape) continue;
          const auto bits = static_cast<unsigned char>(received_[i + 1]);
          if (bits != escape) state = (bits & dtr) != 0;
          i++;
        }
        // Until DOSBox has reported a state this is false for either value of on, so waiting for
        // DTR off needs a report too.
        return state == on;
      },
      limit);
}

std::string dosbox_session::xdotool(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"env", "DISPLAY=" + display_, "xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return e2e::command_output(argv);
}

// The id is looked up once and kept, since the window appears only some time after DOSBox starts.
// Of several matches the first is taken.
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
  // A process can be collected only once, so its status is stored here. An end by a signal is
  // stored as -1.
  dosbox_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return false;
}

std::optional<int> dosbox_session::wait_exit(milliseconds limit) {
  e2e::eventually([&] { return !running(); }, limit);
  // Empty when the limit passed with DOSBox still running.
  return dosbox_status_;
}

std::string dosbox_session::file(const std::string& name) const {
  std::error_code ignored;
  for (const fs::directory_entry& entry : fs::directory_iterator(drive_, ignored))
    if (lower(entry.path().filename().string()) == lower(name)) return read_file(entry.path());
  return "";
}

// Tells an absent file from an empty one, which file() returns alike.
bool dosbox_session::has_file(const std::string& name) const {
  std::error_code ignored;
  for (const fs::directory_entry& entry : fs::directory_iterator(drive_, ignored))
    if (lower(entry.path().filename().string()) == lower(name)) return true;
  return false;
}

std::string dosbox_session::dosbox_output() const { return read_file(folder_ / "dosbox.txt"); }

}  // namespace dos
