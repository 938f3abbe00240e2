// What nmeamon costs on a terminal that takes nothing, and how long a signal
// then takes to end it.
//
//   stalled_terminal NMEAMON [SECONDS [reading]]
//
// Makes a pty and fills it until its terminal side takes not one byte more,
// then runs NMEAMON on that side (standard input, output and error) with
// NMEAMON_COM1=sim and TERM=xterm, in a scratch folder; nobody ever reads the
// pty. After SECONDS (default 60) it prints the CPU nmeamon used, as a
// percentage of one core (the scheduler's run time of every thread, from
// /proc/PID/task/*/schedstat), the records in its nmea.log, then sends
// SIGTERM and prints how long nmeamon took to end, and its exit status.
// With "reading", the pty is not filled and is read all the while instead:
// the same run on a terminal that takes everything, to compare with.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/file_text.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/spawned.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// Nanoseconds every thread of the process has run.
long long run_time_ns(pid_t pid) {
  long long total = 0;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream stat(task.path() / "schedstat");
    long long ns = 0;
    if (stat >> ns) total += ns;
  }
  return total;
}

// Each record ends in an empty line.
int records_in(const std::string& log) {
  int records = 0;
  for (auto at = log.find("\r\n\r\n"); at != std::string::npos; at = log.find("\r\n\r\n", at + 4))
    ++records;
  return records;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: stalled_terminal NMEAMON [SECONDS]\n");
    return 2;
  }
  const std::string program = fs::absolute(argv[1]).string();
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
  const bool reading = argc > 3 && std::string(argv[3]) == "reading";

  int master = -1;
  int terminal = -1;
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 25;
  if (::openpty(&master, &terminal, nullptr, nullptr, &size) != 0) {
    std::perror("openpty");
    return 1;
  }
  int filler = ::open(::ttyname(terminal), O_WRONLY | O_NONBLOCK | O_NOCTTY);
  const std::string page(4096, 'x');
  long filled = 0;
  ssize_t n;
  while (!reading && (n = ::write(filler, page.data(), page.size())) > 0) filled += n;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    char bytes[4096];
    while (reading && !done) {
      pollfd ready{master, POLLIN, 0};
      if (::poll(&ready, 1, 100) > 0 && ::read(master, bytes, sizeof bytes) < 0) break;
    }
  });

  std::optional<support::scratch_folder> folder;
  std::optional<support::spawned> nmeamon;
  try {
    folder.emplace("nmeamon-stalled");
    nmeamon.emplace(support::spawn_setup{
        program, "sim", {terminal, terminal, terminal}, folder->path, "xterm", false});
  } catch (const std::exception& error) {
    std::fprintf(stderr, "stalled_terminal: %s\n", error.what());
    return 1;
  }
  const pid_t pid = nmeamon->pid();
  if (reading)
    std::printf("the terminal is read all the while\n");
  else
    std::printf("the terminal took %ld bytes before nmeamon started, and then none\n", filled);

  const auto start = clock_type::now();
  const long long ran_before = run_time_ns(pid);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const long long ran = run_time_ns(pid) - ran_before;
  const double elapsed = std::chrono::duration<double>(clock_type::now() - start).count();
  std::printf("CPU over %.0f s: %.3f%% of a core\n", elapsed, 100.0 * ran / 1e9 / elapsed);
  std::printf("records in nmea.log: %d\n", records_in(support::file_text(*folder / "nmea.log")));
  if (!reading)
    std::printf("the terminal takes bytes again: %s\n",
                ::write(filler, "x", 1) > 0 ? "yes (not stalled!)" : "no");

  const auto signalled = clock_type::now();
  ::kill(pid, SIGTERM);
  // Killed by the spawned object when it is still running then.
  const std::optional<int> status = nmeamon->wait_exit(std::chrono::seconds(10));
  done = true;
  reader.join();
  if (!status) {
    std::printf("SIGTERM: still running after 10 s, killed\n");
    return 1;
  }
  const double took = std::chrono::duration<double>(clock_type::now() - signalled).count();
  std::printf("SIGTERM: ended after %.3f s, exit status %d\n", took, *status);
  return 0;
}
