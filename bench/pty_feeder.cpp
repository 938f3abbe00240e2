// A paced feed on pseudo-terminals, for whole_process.sh: the same bytes, at
// exactly RATE bytes a second, in 10 ms slices, to every pty it makes.
//
//   pty_feeder RATE SOURCE LINK...
//
// For each LINK it opens a pty pair, sets the terminal side raw (a reader
// that sets nothing, like cat, gets the bytes as sent) and makes LINK a
// symbolic link to it; it holds the master side only, so that a reader which
// refuses a port another process holds takes it. It then waits for SIGUSR1
// and feeds SOURCE, over and over, until SIGTERM or SIGINT. On the way out it
// removes the links and prints, on standard error, how many bytes each pty
// took and how many it refused (a reader that fell behind).

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "tests/support/file_text.h"
#include "tests/support/pty.h"

namespace {

constexpr long slice_ns = 10'000'000;
constexpr long slices_per_second = 1'000'000'000 / slice_ns;

volatile sig_atomic_t stop = 0;
extern "C" void on_stop(int) { stop = 1; }

struct feed {
  std::string link;
  int master = -1;
  std::uint64_t taken = 0;
  std::uint64_t refused = 0;
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "pty_feeder: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void open_pty(feed& f) {
  std::string name;
  try {
    support::pty_master made = support::open_raw_pty();
    f.master = made.fd;
    name = made.slave_name;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pty_feeder: %s\n", error.what());
    std::exit(1);
  }
  ::unlink(f.link.c_str());
  if (::symlink(name.c_str(), f.link.c_str()) != 0) die("symlink " + f.link);
}

// What a reader sent back (nothing, normally) is read and dropped, so the
// pty never fills in that direction.
void drain(const feed& f) {
  char sink[256];
  while (::read(f.master, sink, sizeof sink) > 0) {
  }
}

void write_slice(feed& f, const char* data, std::size_t n) {
  const ssize_t written = ::write(f.master, data, n);
  const std::size_t took = written > 0 ? static_cast<std::size_t>(written) : 0;
  f.taken += took;
  f.refused += n - took;
}

void add_ns(timespec& t, long ns) {
  t.tv_nsec += ns;
  while (t.tv_nsec >= 1'000'000'000) {
    t.tv_nsec -= 1'000'000'000;
    t.tv_sec++;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: pty_feeder RATE SOURCE LINK...\n");
    return 2;
  }
  const long rate = std::strtol(argv[1], nullptr, 10);
  if (rate <= 0) {
    std::fprintf(stderr, "pty_feeder: the rate must be a positive number of bytes a second\n");
    return 2;
  }
  const std::string source = support::file_text(argv[2]);
  if (source.empty()) {
    std::fprintf(stderr, "pty_feeder: nothing to feed in %s\n", argv[2]);
    return 2;
  }

  // SIGUSR1 starts the feed; SIGTERM and SIGINT end it, before or after.
  sigset_t waited;
  sigemptyset(&waited);
  sigaddset(&waited, SIGUSR1);
  sigaddset(&waited, SIGTERM);
  sigaddset(&waited, SIGINT);
  sigprocmask(SIG_BLOCK, &waited, nullptr);
  struct sigaction action {};
  action.sa_handler = on_stop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  std::vector<feed> feeds;
  for (int i = 3; i < argc; i++) feeds.push_back({argv[i]});
  for (feed& f : feeds) open_pty(f);

  int signal_number = 0;
  while (sigwait(&waited, &signal_number) != 0) {
  }
  if (signal_number != SIGUSR1) stop = 1;
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  sigprocmask(SIG_UNBLOCK, &ending, nullptr);

  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  std::uint64_t slices = 0;
  std::uint64_t sent = 0;  // bytes fed so far, to every pty
  while (!stop) {
    slices++;
    // Exactly RATE bytes a second: what is due by the end of this slice.
    const std::uint64_t due = slices * static_cast<std::uint64_t>(rate) / slices_per_second;
    while (sent < due) {
      const std::size_t at = sent % source.size();
      const std::size_t n = std::min<std::uint64_t>(due - sent, source.size() - at);
      for (feed& f : feeds) {
        drain(f);
        write_slice(f, source.data() + at, n);
      }
      sent += n;
    }
    add_ns(next, slice_ns);
    while (!stop && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
    }
  }

  for (const feed& f : feeds) {
    ::unlink(f.link.c_str());
    std::fprintf(stderr, "pty_feeder: %s took %llu bytes, refused %llu\n", f.link.c_str(),
                 static_cast<unsigned long long>(f.taken),
                 static_cast<unsigned long long>(f.refused));
  }
  return 0;
}
