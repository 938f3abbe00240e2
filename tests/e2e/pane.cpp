/*
 * Runs the binary inside a private tmux server and lets a test drive and watch it. The constructor
 * writes a shell script for the requested launch and starts it in a detached session; from then on
 * script and test talk through files in the scratch folder, while screen, keys and size go through
 * tmux commands. Whatever takes time is polled with eventually(). The pid and status files are
 * renamed into place, so a poll never reads one half written.
 */
#include "tests/e2e/pane.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/file_text.h"
#include "tests/support/programs.h"

namespace e2e {

namespace {

// One fixed name is enough, because each pane has a server of its own.
constexpr char session[] = "e2e";

using support::shell_word;

}  // namespace

// The exit status is dropped: a program that fails shows only in what it printed.
std::string command_output(const std::vector<std::string>& argv) {
  return support::run_program(argv).out;
}

// The condition is tested before the clock, so it runs at least once, even with a limit of 0, and
// once more after the last sleep. A condition that itself blocks is not interrupted and can
// overrun the limit.
bool eventually(const std::function<bool()>& condition, milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

pane::pane(const launch& how) : scratch_("nmeamon-e2e"), folder_(scratch_.path) {
  // A server of its own, its socket in the folder (tmux leaves it behind).
  socket_ = (folder_ / "tmux.sock").string();

  // No status line of tmux's own (the pane is the whole window), no user
  // config.
  std::ofstream(folder_ / "tmux.conf") << "set -g status off\n"
                                          "set -g remain-on-exit off\n";
  // The FIFO must exist before the script starts, or its "read go < go" would fail instead of
  // waiting.
  if (how.wait_for_go && mkfifo((folder_ / "go").c_str(), 0600) != 0)
    throw std::runtime_error("mkfifo failed");

  std::ostringstream script;
  script << "cd " << shell_word(folder_.string()) << " || exit 1\n"
         << "stty -g > tty.before\n";
  if (how.wait_for_go) script << "read go < go\n";
  // Each variable not asked for is unset, so that a value in the environment the tests run in
  // cannot reach the binary.
  if (how.com1) {
    script << "export NMEAMON_COM1=" << shell_word(*how.com1) << "\n";
  } else {
    script << "unset NMEAMON_COM1\n";
  }
  if (how.capture) {
    script << "export NMEAMON_CAPTURE=" << quoted(*how.capture) << "\n";
  } else {
    script << "unset NMEAMON_CAPTURE\n";
  }
  if (how.speed)
    script << "export NMEAMON_SPEED=" << shell_word(*how.speed) << "\n";
  else
    script << "unset NMEAMON_SPEED\n";
  if (how.capture_form)
    script << "export NMEAMON_CAPTURE_FORM=" << shell_word(*how.capture_form) << "\n";
  else
    script << "unset NMEAMON_CAPTURE_FORM\n";
  if (how.term) script << "export TERM=" << shell_word(*how.term) << "\n";
  if (how.shallow) {
    script << "export NMEAMON_SHALLOW=" << shell_word(*how.shallow) << "\n";
  } else {
    script << "unset NMEAMON_SHALLOW\n";
  }
  // The inner shell notes its id and becomes the binary, so the id is the
  // binary's own.
  script << "sh -c 'echo $$ > pid.next && mv pid.next pid && exec \"$0\"' "
         << shell_word(NMEAMON_BINARY) << (how.errors_on_terminal ? "" : " 2> stderr.txt") << "\n"
         << "echo $? > status.next\n";
  // The exit status is already in status.next by now, since printf would replace $?. It becomes
  // visible as "status" only after the prompt, so a test that has seen the exit knows the prompt
  // was printed.
  if (how.prompt) script << "printf '%s' " << shell_word(*how.prompt) << "\n";
  script << "mv status.next status\n"
         << "stty -g > tty.after\n"
         // The last screen stays while the test that made it is there.
         << "while kill -0 " << getpid() << " 2> /dev/null; do sleep 1; done\n";
  // The temporary stream closes at the end of this statement, so the script is completely written
  // before tmux runs it.
  std::ofstream(folder_ / "run.sh") << script.str();

  // Should tmux fail, the folder goes with the scratch_ member.
  tmux({"-f", (folder_ / "tmux.conf").string(), "new-session", "-d", "-s", session, "-x", "80",
        "-y", std::to_string(how.rows), "sh " + shell_word((folder_ / "run.sh").string())});
}

// The body runs before the members are destroyed, so the server is told to end while its socket's
// folder is still there.
pane::~pane() {
  try {
    support::run_program({"tmux", "-S", socket_, "kill-server"});
  } catch (const std::exception&) {
    // Nothing more can be done in a destructor; the server ends with the test.
  }
}

// Every command names the socket, so it reaches this pane's server and not one the user has
// running. A non-zero status throws.
std::string pane::tmux(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"tmux", "-S", socket_};
  argv.insert(argv.end(), args.begin(), args.end());
  support::program_result result = support::run_program(argv);
  if (result.status != 0) throw std::runtime_error("tmux " + args.at(0) + " failed");
  return result.out;
}

screen_rows pane::capture() const {
  std::istringstream text(tmux({"capture-pane", "-p", "-t", session}));
  screen_rows rows;
  for (std::string row; std::getline(text, row);) rows.push_back(row);
  return rows;
}

// tmux counts from 0: "0 0", the top left corner, becomes {1, 1}.
std::pair<int, int> pane::cursor() const {
  std::istringstream text(
      tmux({"display-message", "-p", "-t", session, "#{cursor_x} #{cursor_y}"}));
  int col = -1;
  int row = -1;
  text >> col >> row;
  return {col + 1, row + 1};
}

bool pane::wait_for(const std::function<bool(const screen_rows&)>& condition, milliseconds limit,
                    screen_rows* last) const {
  screen_rows seen;
  const bool met = eventually(
      [&] {
        seen = capture();
        return condition(seen);
      },
      limit);
  // This is the very screen the condition last judged, also after a timeout, so a failure message
  // shows what was rejected.
  if (last != nullptr) *last = seen;
  return met;
}

// With -l tmux takes the text as characters: "Enter" is typed as five letters, not as the key.
void pane::type(std::string_view keys) {
  tmux({"send-keys", "-t", session, "-l", std::string(keys)});
}

// With -o a second call closes the open pipe instead of adding one, so call this once per pane.
void pane::record_output() {
  tmux({"pipe-pane", "-t", session, "-o",
        "cat >> " + shell_word((folder_ / "terminal.out").string())});
}

void pane::resize(int cols, int rows) {
  tmux({"resize-window", "-t", session, "-x", std::to_string(cols), "-y", std::to_string(rows)});
}

void pane::go() {
  // The FIFO opens once the script is reading it; the line lets it go on.
  int fifo = -1;
  eventually(
      [&] {
        // Without O_NONBLOCK this open would hang for as long as nobody reads the FIFO; with it
        // the open fails at once and is tried again until the limit.
        fifo = ::open((folder_ / "go").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return fifo >= 0;
      },
      milliseconds(10'000));
  if (fifo < 0) throw std::runtime_error("the pane's script never waited for go");
  const bool sent = ::write(fifo, "go\n", 3) == 3;
  ::close(fifo);
  if (!sent) throw std::runtime_error("cannot let the pane's script go on");
}

// The inner shell writes the file just before its exec, so for a moment the id can still be the
// shell's. Before sending a signal, wait for a sign of the binary itself.
pid_t pane::program_pid(milliseconds limit) const {
  pid_t pid = 0;
  eventually(
      [&] {
        std::ifstream(folder_ / "pid") >> pid;
        return pid > 0;
      },
      limit);
  return pid;
}

// An empty result means no exit within the limit, which differs from exit status 0. A binary
// killed by a signal shows as the shell reports it, 128 plus the signal: 129 for SIGHUP.
std::optional<int> pane::wait_exit(milliseconds limit) const {
  std::optional<int> status;
  eventually(
      [&] {
        int code = -1;
        if (std::ifstream(folder_ / "status") >> code) status = code;
        return status.has_value();
      },
      limit);
  return status;
}

std::string pane::file_text(const std::string& name) const {
  return support::file_text(folder_ / name);
}

std::string pane::error_output() const { return file_text("stderr.txt"); }
std::string pane::terminal_output() const { return file_text("terminal.out"); }
std::string pane::log() const { return file_text("nmea.log"); }
std::string pane::terminal_before() const { return file_text("tty.before"); }

std::string pane::terminal_after() const {
  // Written just after the status; wait for it the same way.
  eventually([&] { return !file_text("tty.after").empty(); }, milliseconds(5'000));
  return file_text("tty.after");
}

}  // namespace e2e
