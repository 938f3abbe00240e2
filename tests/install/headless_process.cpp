/*
 * Starts a program with piped output and collects what it prints, and runs shell commands for the
 * tests. The constructor spawns the child and keeps the read ends of its two pipes. wait_until,
 * stays_up_for and terminate then all go through read_pipes, which appends to out and err and
 * whose result becomes running_. Nothing reads in the background, so output and running_ move on
 * only during those calls.
 */
#include "tests/install/headless_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/programs.h"

namespace install_test {

namespace {

using clock = std::chrono::steady_clock;

constexpr auto end_limit = std::chrono::seconds(10);

int milliseconds_until(clock::time_point deadline) {
  // Rounded up, so 0.4 ms left gives 1 and poll sleeps instead of spinning at 0. A past deadline
  // gives 0, since poll takes a negative timeout as no limit.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

headless_process::headless_process(
    const std::string& binary, const std::string& com1, const std::string& working_dir,
    const std::vector<std::pair<std::string, std::string>>& more_env) {
  int out_pipe[2];
  int err_pipe[2];
  // On failure pid_ stays -1, which started() reports as false. Close-on-exec keeps the pipe's own
  // descriptors out of the child; the dup2 copies stay open.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  ::posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());

  std::vector<std::pair<std::string, std::string>> set{{"NMEAMON_COM1", com1}};
  set.insert(set.end(), more_env.begin(), more_env.end());
  support::environment env(set);
  std::string program = binary;
  char* argv[] = {program.data(), nullptr};

  if (::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, env.pointers()) != 0) pid_ = -1;
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // With the write ends closed here, end of file can arrive once the child's copies are gone.
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  running_ = pid_ > 0;
}

headless_process::~headless_process() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

bool headless_process::read_pipes(int timeout_ms, int watch) {
  // poll skips negative descriptors, so a closed pipe or an absent watch needs no case of its own.
  pollfd fds[3] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}, {watch, POLLIN, 0}};
  if (::poll(fds, 3, timeout_ms) <= 0) return out_fd_ >= 0 || err_fd_ >= 0;
  char bytes[4096];
  if (watch >= 0 && (fds[2].revents & POLLIN)) {
    ssize_t ignored = ::read(watch, bytes, sizeof bytes);  // the news itself is not needed
    (void)ignored;
  }
  std::string* texts[] = {&out, &err};
  int* pipes[] = {&out_fd_, &err_fd_};
  for (int i = 0; i < 2; ++i) {
    // Any event counts, not just POLLIN: a hang-up alone must reach the read that returns 0 and
    // closes the pipe.
    if (*pipes[i] < 0 || fds[i].revents == 0) continue;
    ssize_t got = ::read(*pipes[i], bytes, sizeof bytes);
    if (got > 0) {
      texts[i]->append(bytes, static_cast<std::size_t>(got));
    } else {
      ::close(*pipes[i]);
      *pipes[i] = -1;
    }
  }
  // Both outputs closed: the process has ended.
  return out_fd_ >= 0 || err_fd_ >= 0;
}

bool headless_process::wait_until(const std::function<bool()>& done,
                                  std::chrono::milliseconds limit, int watch) {
  const auto deadline = clock::now() + limit;
  while (true) {
    // Tested before running_ and the deadline, so output that came with the process's end still
    // counts.
    if (done()) return true;
    if (!running_ || clock::now() >= deadline) return false;
    running_ = read_pipes(milliseconds_until(deadline), watch);
  }
}

bool headless_process::stays_up_for(std::chrono::milliseconds time) {
  wait_until([] { return false; }, time);
  return running_;
}

int headless_process::terminate() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  const auto deadline = clock::now() + end_limit;
  // Reading on while waiting keeps the child from blocking on a full pipe before it can exit.
  while (running_ && clock::now() < deadline)
    running_ = read_pipes(milliseconds_until(deadline), -1);
  int status = -1;
  if (running_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  } else {
    ::waitpid(pid_, &status, 0);
  }
  // The child is reaped, so the destructor must not signal a number the system may reuse. A second
  // call returns -1.
  pid_ = -1;
  return status;
}

command_result run_command(const std::string& command) {
  try {
    support::program_result run = support::run_program({"sh", "-c", command + " 2>&1"});
    return {run.status, run.out};
  } catch (const std::runtime_error&) {
    // The default status of -1 keeps a failed start distinct from success.
    return {};
  }
}

bool have_program(const char* name) {
  return run_command(std::string("command -v ") + name + " >/dev/null").status == 0;
}

}  // namespace install_test
