#include "tests/support/threads.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace support {

namespace {

namespace fs = std::filesystem;

long switches_in(const fs::path& task) {
  std::ifstream status(task / "status");
  if (!status) return -1;
  long total = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
        line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
      total += std::stol(line.substr(line.find(':') + 1));
  }
  return total;
}

// Calls each(task folder) for process pid's main thread and its threads of
// that name, and no other (a sanitizer's own thread); false when the
// process is gone.
template <class F>
bool for_program_threads(pid_t pid, const char* thread_name, F each) {
  std::error_code error;
  for (const auto& task :
       fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (task.path().filename() != std::to_string(pid) && name != thread_name) continue;
    each(task.path());
  }
  return !error;
}

// Whether a thread waits in a system call with a time-out: its number and
// arguments as /proc/PID/task/TID/syscall gives them (x86-64 numbers; on
// other machines it is not asked).
[[maybe_unused]] bool waits_timed(const fs::path& task) {
  std::ifstream in(task / "syscall");
  std::string number;
  if (!(in >> number) || number == "running") return false;
  std::vector<unsigned long long> args;
  for (std::string word; in >> word && args.size() < 6;)
    args.push_back(std::stoull(word, nullptr, 16));
  if (args.size() < 6) return false;
  auto ms = [](unsigned long long arg) { return static_cast<std::int32_t>(arg & 0xffffffff); };
  switch (std::stoi(number)) {
    case 7:  // poll
      return ms(args[2]) >= 0;
    case 232:  // epoll_wait
    case 281:  // epoll_pwait
      return ms(args[3]) >= 0;
    case 23:   // select
    case 270:  // pselect6
      return args[4] != 0;
    case 271:  // ppoll
      return args[2] != 0;
    case 441:  // epoll_pwait2
    case 128:  // rt_sigtimedwait
    case 202:  // futex
      return args[3] != 0;
    case 35:   // nanosleep
    case 230:  // clock_nanosleep
      return true;
    default:
      return false;
  }
}

}  // namespace

long thread_switches(const char* name) {
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string comm_name;
    if (std::getline(comm, comm_name) && comm_name == name) return switches_in(task.path());
  }
  return -1;
}

long this_thread_switches() {
  return switches_in(fs::path("/proc/self/task") / std::to_string(::syscall(SYS_gettid)));
}

long program_switches(pid_t pid, const char* thread_name) {
  long total = 0;
  const bool read = for_program_threads(pid, thread_name, [&](const fs::path& task) {
    const long switches = switches_in(task);
    if (switches >= 0) total += switches;
  });
  return read ? total : -1;
}

int armed_timers(pid_t pid) {
  const fs::path process = fs::path("/proc") / std::to_string(pid);
  int armed = 0;
  std::error_code error;
  for (const auto& fd : fs::directory_iterator(process / "fd", error)) {
    std::error_code link_error;
    if (fs::read_symlink(fd.path(), link_error).string() != "anon_inode:[timerfd]") continue;
    std::ifstream info(process / "fdinfo" / fd.path().filename());
    for (std::string line; std::getline(info, line);) {
      if (line.rfind("it_value:", 0) == 0 && line.find("(0, 0)") == std::string::npos) ++armed;
    }
  }
  // A POSIX timer's entry shows its signal and clock, not whether it is
  // armed: each one counts.
  std::ifstream timers(process / "timers");
  for (std::string line; std::getline(timers, line);) {
    if (line.rfind("ID:", 0) == 0) ++armed;
  }
  return armed;
}

int timed_waits(pid_t pid, const char* thread_name) {
#if !defined(__x86_64__)
  (void)pid;
  (void)thread_name;
  return -1;
#else
  int timed = 0;
  for_program_threads(pid, thread_name, [&](const fs::path& task) {
    if (waits_timed(task)) ++timed;
  });
  return timed;
#endif
}

}  // namespace support
