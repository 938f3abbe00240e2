/*
 * Runs a function in a forked child whose standard streams are wired to pipes, a pseudo-terminal
 * or /dev/null, and brings back its output and a result text. Separate pipes carry the result, the
 * child's ready signal and the parent's go signal. The parent usually waits for ready, says go,
 * types or reads the terminal, and finally joins, which collects everything and reaps the child.
 * While it waits it keeps emptying the terminal into pty_output, so that the child can go on
 * drawing.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace support {

namespace {

void must(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

void write_fully(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    // A signal may interrupt the write before any byte has gone out; the loop then tries again
    // with the same data.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads what is there; false at end of file or on an error.
bool read_some(int fd, std::string& into) {
  char buffer[4096];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  // The master is non-blocking, so EAGAIN only means that nothing is there yet, not that the
  // stream has ended.
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) return false;
  into.append(buffer, static_cast<std::size_t>(n));
  return true;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

void child_link::ready() {
  char one = 'r';
  write_fully(ready_fd_, {&one, 1});
}

void child_link::wait_go() {
  char one;
  // End of file ends the wait as well, so the child does not hang here if the parent's end closes
  // without a go.
  while (::read(go_fd_, &one, 1) < 0 && errno == EINTR) {
  }
}

child_process::child_process(const child_setup& setup,
                             const std::function<std::string(child_link&)>& body) {
  using wiring = child_setup::wiring;
  bool any_pty = setup.in == wiring::pty || setup.out == wiring::pty || setup.err == wiring::pty;
  if (any_pty) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(setup.pty_cols);
    size.ws_row = static_cast<unsigned short>(setup.pty_rows);
    must(::openpty(&master_, &slave_, nullptr, nullptr, &size) == 0, "openpty");
  }
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  int result_pipe[2], ready_pipe[2], go_pipe[2];
  if (setup.in == wiring::pipe) must(::pipe(in_pipe) == 0, "pipe");
  if (setup.out == wiring::pipe) must(::pipe(out_pipe) == 0, "pipe");
  if (setup.err == wiring::pipe) must(::pipe(err_pipe) == 0, "pipe");
  must(::pipe(result_pipe) == 0 && ::pipe(ready_pipe) == 0 && ::pipe(go_pipe) == 0, "pipe");

  pid_ = ::fork();
  must(pid_ >= 0, "fork");
  if (pid_ == 0) {
    // A new session has no controlling terminal, which lets the ioctl make the slave the child's
    // own.
    if (any_pty) {
      ::setsid();
      ::ioctl(slave_, TIOCSCTTY, 0);
    }
    auto wire = [&](wiring w, int target, int pipe_end) {
      int fd = w == wiring::pty    ? slave_
               : w == wiring::pipe ? pipe_end
                                   : ::open("/dev/null", O_RDWR);
      ::dup2(fd, target);
    };
    wire(setup.in, STDIN_FILENO, in_pipe[0]);
    wire(setup.out, STDOUT_FILENO, out_pipe[1]);
    wire(setup.err, STDERR_FILENO, err_pipe[1]);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1],
                   master_, slave_, result_pipe[0], ready_pipe[0], go_pipe[1]}) {
      // Descriptors 0 to 2 have just been wired and must stay open, and -1 marks a pipe that was
      // not made. A copy of a write end kept here would hide the end of file from the child's own
      // reads.
      if (fd > STDERR_FILENO) ::close(fd);
    }
    child_link link;
    link.ready_fd_ = ready_pipe[1];
    link.go_fd_ = go_pipe[0];
    std::string result;
    // An exception cannot cross to the parent process, so its message travels as the result.
    try {
      result = body(link);
    } catch (const std::exception& e) {
      result = std::string("exception: ") + e.what();
    }
    // An empty result is sent as "ok", so join can tell a body that succeeded from a child that
    // died without reporting. _exit then skips the exit handlers inherited from the parent.
    write_fully(result_pipe[1], result.empty() ? std::string_view("ok") : result);
    ::_exit(0);
  }
  if (setup.in == wiring::pipe) {
    ::close(in_pipe[0]);
    // A child that ends before it reads its input must not take this
    // process with it: the write then fails instead of raising SIGPIPE.
    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &before);
    write_fully(in_pipe[1], setup.in_text);
    ::sigaction(SIGPIPE, &before, nullptr);
    ::close(in_pipe[1]);
  }
  if (setup.out == wiring::pipe) {
    ::close(out_pipe[1]);
    out_fd_ = out_pipe[0];
  }
  if (setup.err == wiring::pipe) {
    ::close(err_pipe[1]);
    err_fd_ = err_pipe[0];
  }
  ::close(result_pipe[1]);
  ::close(ready_pipe[1]);
  ::close(go_pipe[0]);
  // With the write ends closed on this side, end of file on the result pipe means that the child
  // has let go of it.
  result_fd_ = result_pipe[0];
  ready_fd_ = ready_pipe[0];
  go_fd_ = go_pipe[1];
  if (master_ >= 0) ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

child_process::~child_process() {
  // A child that was never joined is killed and reaped here, so it neither runs on nor stays a
  // zombie.
  if (!joined_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int* fd : {&master_, &slave_, &out_fd_, &err_fd_, &result_fd_, &ready_fd_, &go_fd_})
    close_fd(*fd);
}

void child_process::wait_ready() {
  // The terminal's output is taken in meanwhile, so a child drawing a
  // large screen never blocks on a full pty.
  for (;;) {
    pollfd waits[2] = {{ready_fd_, POLLIN, 0}, {master_, POLLIN, 0}};
    // Without a terminal only the first entry is polled, and the second keeps its zero revents.
    if (::poll(waits, master_ >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) return;
    if (waits[1].revents & POLLIN) read_some(master_, pty_output);
    // A hang-up counts too, so a child that ends before it is ready does not block the parent
    // forever.
    if (waits[0].revents & (POLLIN | POLLHUP)) {
      char one;
      [[maybe_unused]] ssize_t got = ::read(ready_fd_, &one, 1);
      return;
    }
  }
}

void child_process::go() {
  char one = 'g';
  write_fully(go_fd_, {&one, 1});
}

void child_process::type(std::string_view keys) { write_fully(master_, keys); }

void child_process::read_pty_until(std::string_view text) {
  // Searches all output gathered so far, so text that arrived during an earlier wait is found at
  // once.
  while (pty_output.find(text) == std::string::npos) {
    pollfd wait{master_, POLLIN, 0};
    if (::poll(&wait, 1, -1) < 0 && errno != EINTR) return;
    if (!read_some(master_, pty_output)) return;
  }
}

bool child_process::ended_within(int ms) {
  pollfd result{result_fd_, POLLIN, 0};
  // Either the result or end of file makes the pipe readable. Nothing is read here, so join still
  // gets the result.
  return ::poll(&result, 1, ms) > 0;
}

std::string child_process::join() {
  std::string result;
  // All streams are drained together: waiting for one alone could leave the child blocked on
  // another that is full.
  int open_fds[3] = {result_fd_, out_fd_, err_fd_};
  std::string* sinks[3] = {&result, &out, &err};
  for (;;) {
    pollfd waits[4];
    nfds_t n = 0;
    int which[4];
    for (int k = 0; k < 3; ++k) {
      if (open_fds[k] >= 0) {
        waits[n] = {open_fds[k], POLLIN, 0};
        which[n++] = k;
      }
    }
    // The terminal does not keep the loop going; it ends once the three pipes are closed.
    if (n == 0) break;
    if (master_ >= 0) {
      waits[n] = {master_, POLLIN, 0};
      which[n++] = 3;
    }
    if (::poll(waits, n, -1) < 0 && errno != EINTR) break;
    for (nfds_t i = 0; i < n; ++i) {
      if ((waits[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      if (which[i] == 3) {
        read_some(master_, pty_output);
      } else if (!read_some(open_fds[which[i]], *sinks[which[i]])) {
        open_fds[which[i]] = -1;
      }
    }
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // From here the destructor must not signal pid_, which the system may give to another process.
  joined_ = true;
  if (master_ >= 0) {
    // This process still holds the slave open, so the master reports no end of file; an empty poll
    // ends the draining instead.
    while (read_some(master_, pty_output)) {
      pollfd wait{master_, POLLIN, 0};
      if (::poll(&wait, 1, 0) <= 0) break;
    }
  }
  // Death by a signal outranks any result the child had already written.
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  if (result == "ok") return "";
  return result.empty() ? "ended without a result" : result;
}

}  // namespace support
