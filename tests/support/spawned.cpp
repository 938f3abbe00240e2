/*
 * Starts a program with chosen descriptors, folder and environment, then tracks its end. The
 * constructor queues file actions that the child carries out in order before the exec; afterwards
 * running() is the place where an exit is collected and stored, and wait_exit() and the destructor
 * rely on it.
 */
#include "tests/support/spawned.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "tests/support/programs.h"

namespace support {

spawned::spawned(const spawn_setup& setup) {
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  // Each descriptor handed over is first put above 2, so that placing one
  // cannot overwrite another still to be placed.
  for (int fd = 0; fd < 3; ++fd) {
    if (setup.standard[fd] >= 0)
      ::posix_spawn_file_actions_adddup2(&actions, setup.standard[fd], fd + 10);
  }
  // For example, standard {5, 5, -1} first copies 5 to 10 and 11; this pass then moves 10 to 0 and
  // 11 to 1, and closes 2.
  for (int fd = 0; fd < 3; ++fd) {
    if (setup.standard[fd] >= 0) {
      ::posix_spawn_file_actions_adddup2(&actions, fd + 10, fd);
      ::posix_spawn_file_actions_addclose(&actions, fd + 10);
    } else {
      ::posix_spawn_file_actions_addclose(&actions, fd);
    }
  }
  // Nothing else of the test's reaches it (a pty's master side, a listener).
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  ::posix_spawn_file_actions_addchdir_np(&actions, setup.folder.c_str());
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  if (setup.new_session) ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

  support::environment env({{"NMEAMON_COM1", setup.com1}, {"TERM", setup.term}});
  // A copy, because argv needs writable characters. The folder change comes before the exec, so a
  // relative program path is looked up from setup.folder.
  std::string program = setup.program;
  char* argv[] = {program.data(), nullptr};

  const int failed =
      ::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv, env.pointers());
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start " + program);
}

spawned::~spawned() {
  // Asking first collects a child that has already ended, so the kill is not sent to a process id
  // that has been released and perhaps reused.
  if (running()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool spawned::running() {
  // Once the status is stored the process has been reaped, and its id must not be waited on again.
  if (status_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  // A child killed by SIGKILL (9) gives 137, as a shell would report it.
  status_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  return false;
}

std::optional<int> spawned::wait_exit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // running() is called before the clock is checked, so even a zero limit collects a child that
  // has already ended. At the time-out status_ is still empty, and that is what the caller gets.
  while (running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return status_;
}

}  // namespace support
