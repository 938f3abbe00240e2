#include "tests/e2e/fake_port.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/support/pty.h"

namespace e2e {

namespace {

void must(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

fake_port::fake_port() {
  support::pty_master made = support::open_pty_master();
  master_ = made.fd;
  slave_name_ = made.slave_name;
}

fake_port::~fake_port() { close(); }

void fake_port::close() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

void fake_port::drain() {
  char echoed[4096];
  while (::read(master_, echoed, sizeof echoed) > 0) {
  }
}

void fake_port::write(std::string_view bytes) {
  if (master_ < 0) throw std::logic_error("write to a port that was closed");
  // A port that takes nothing for this long has a reader that stopped.
  constexpr int patience_ms = 10'000;
  int waited_ms = 0;
  while (!bytes.empty()) {
    drain();
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      waited_ms = 0;
    } else if (n < 0 && errno == EAGAIN) {
      if (waited_ms >= patience_ms) throw std::runtime_error("the pty takes no more bytes");
      pollfd ready{master_, POLLOUT, 0};
      ::poll(&ready, 1, 100);
      waited_ms += 100;
    } else if (!(n < 0 && errno == EINTR)) {
      throw std::runtime_error(std::string("write to the pty: ") + std::strerror(errno));
    }
  }
}

termios fake_port::settings() const {
  termios now{};
  // On Linux the master's settings are its slave's.
  must(tcgetattr(master_, &now) == 0, "tcgetattr on the pty");
  return now;
}

bool fake_port::at_line_format() const {
  const termios now = settings();
  return cfgetispeed(&now) == B4800 && (now.c_lflag & (ICANON | ECHO)) == 0 &&
         (now.c_cflag & CSIZE) == CS8;
}

port_link::port_link(std::filesystem::path at, const fake_port& port) : path_(std::move(at)) {
  point_at(port);
}

void port_link::point_at(const fake_port& port) {
  // A new link beside the old one, renamed over it: whoever opens the path
  // finds one port or the other, never none.
  std::filesystem::path next = path_;
  next += ".next";
  std::filesystem::remove(next);
  std::filesystem::create_symlink(port.slave_name(), next);
  std::filesystem::rename(next, path_);
}

paced_feed::paced_feed(fake_port& port, std::function<std::string(std::size_t)> next)
    : port_(port), next_(std::move(next)), thread_([this] { run(); }) {}

paced_feed::~paced_feed() { stop(); }

void paced_feed::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

void paced_feed::run() {
  // Each slice writes what the line has carried since the start and was not
  // yet written, so the rate stays exact whatever the sleeps' jitter.
  constexpr long slice_ns = 10'000'000;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  timespec due = start;
  std::size_t sent = 0;
  for (long slice = 1; !stopping_; slice++) {
    due.tv_nsec += slice_ns;
    if (due.tv_nsec >= 1'000'000'000) {
      due.tv_nsec -= 1'000'000'000;
      due.tv_sec++;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
    const auto owed = static_cast<std::size_t>(slice * bytes_per_second / 100);
    if (owed > sent) {
      try {
        port_.write(next_(owed - sent));
      } catch (const std::exception& failure) {
        const std::lock_guard<std::mutex> hold(error_lock_);
        error_ = failure.what();
        return;
      }
      sent = owed;
      written_ = sent;
    }
  }
}

std::string paced_feed::error() const {
  const std::lock_guard<std::mutex> hold(error_lock_);
  return error_;
}

}  // namespace e2e
