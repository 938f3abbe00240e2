#include "platform/line/port_holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/host/clock.h"
#include "platform/line/gpsd_line.h"
#include "platform/line/unique_fd.h"

namespace line {

namespace {

struct directory_closer {
  void operator()(DIR* directory) const { ::closedir(directory); }
};
using directory = std::unique_ptr<DIR, directory_closer>;

// A name of /proc that is a number (a process, a descriptor); -1 for any
// other.
long number_in(const char* name) {
  long value = -1;
  const char* end = name + std::strlen(name);
  auto [stop, error] = std::from_chars(name, end, value);
  return error == std::errc() && stop == end && stop != name ? value : -1;
}

// Whether one of the process's descriptors is the device; own_fd (-1 for
// none) is left out when the process is this one, and so is the listing's
// own. Each is looked at through its link in /proc without asking a network
// file system for fresh attributes, so that a descriptor of a file on a
// server that has gone cannot hold the look up.
bool holds(const std::string& process, bool self, dev_t device, int own_fd) {
  const int opened = ::open((process + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (opened < 0) return false;  // not ours to see, or gone
  directory descriptors(::fdopendir(opened));
  if (!descriptors) {
    ::close(opened);
    return false;
  }
  while (const dirent* entry = ::readdir(descriptors.get())) {
    const long fd = number_in(entry->d_name);
    if (fd < 0 || (self && (fd == own_fd || fd == opened))) continue;
    struct statx seen {};
    if (::statx(opened, entry->d_name, AT_STATX_DONT_SYNC, STATX_TYPE, &seen) == 0 &&
        S_ISCHR(seen.stx_mode) && ::makedev(seen.stx_rdev_major, seen.stx_rdev_minor) == device)
      return true;
  }
  return false;
}

std::string command_name(const std::string& process) {
  std::ifstream comm(process + "/comm");
  std::string name;
  std::getline(comm, name);
  return name.empty() ? "another program" : name;
}

constexpr char devices_request[] = "?DEVICES;\n";
// More than the DEVICES reply of any gpsd with a few devices.
constexpr std::size_t longest_answer = std::size_t{64} * 1024;

// Waits, until deadline at most, for the socket to be ready for events.
bool ready(int fd, short events, platform::steady_time deadline) {
  for (;;) {
    const auto left = platform::milliseconds_until(deadline, std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

// The DEVICES line of what the gpsd at address answers to ?DEVICES; empty
// when nothing listens there, or no answer comes by the deadline.
std::string devices_line(const sockaddr* address, socklen_t length,
                         platform::steady_time deadline) {
  unique_fd s(::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!s) return {};
  if (::connect(s.get(), address, length) != 0 && errno != EINPROGRESS) return {};
  if (!ready(s.get(), POLLOUT, deadline)) return {};
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return {};
  const std::size_t request = sizeof devices_request - 1;
  if (::send(s.get(), devices_request, request, MSG_NOSIGNAL) != static_cast<ssize_t>(request))
    return {};
  // The VERSION greeting comes first, then the answer, one object a line.
  std::string answer;
  while (answer.size() < longest_answer && ready(s.get(), POLLIN, deadline)) {
    char bytes[4096];
    const ssize_t got = ::recv(s.get(), bytes, sizeof bytes, 0);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) break;
    if (got > 0) answer.append(bytes, static_cast<std::size_t>(got));
    const std::size_t start = answer.find("{\"class\":\"DEVICES\"");
    const std::size_t end = start == std::string::npos ? start : answer.find('\n', start);
    if (end != std::string::npos) return answer.substr(start, end - start);
  }
  return {};
}

// The paths a DEVICES line names, their JSON escapes undone.
std::vector<std::string> paths_in(const std::string& devices) {
  static constexpr std::string_view key = "\"path\":\"";
  std::vector<std::string> paths;
  for (std::size_t at = devices.find(key); at != std::string::npos; at = devices.find(key, at)) {
    std::string path;
    for (at += key.size(); at < devices.size() && devices[at] != '"'; ++at) {
      if (devices[at] == '\\' && at + 1 < devices.size()) ++at;
      path += devices[at];
    }
    paths.push_back(path);
  }
  return paths;
}

std::string gpsd_advice(const std::string& port) {
  return std::string(": set NMEAMON_COM1=gpsd:localhost") + (port == gpsd_port ? "" : ":" + port);
}

}  // namespace

std::optional<port_holder> process_holding(dev_t device, int own_fd) {
  directory processes(::opendir("/proc"));
  if (!processes) return std::nullopt;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(processes.get())) {
    const long pid = number_in(entry->d_name);
    if (pid <= 0) continue;
    const std::string process = std::string("/proc/") + entry->d_name;
    if (holds(process, pid == self, device, own_fd))
      return port_holder{command_name(process), static_cast<pid_t>(pid)};
  }
  return std::nullopt;
}

bool gpsd_reads(dev_t device, const std::string& port, std::chrono::milliseconds patience) {
  const platform::steady_time deadline = std::chrono::steady_clock::now() + patience;
  std::uint16_t number = 0;
  std::from_chars(port.data(), port.data() + port.size(), number);
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  v4.sin_port = htons(number);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_addr = in6addr_loopback;
  v6.sin6_port = htons(number);
  std::string devices = devices_line(reinterpret_cast<const sockaddr*>(&v4), sizeof v4, deadline);
  if (devices.empty())
    devices = devices_line(reinterpret_cast<const sockaddr*>(&v6), sizeof v6, deadline);
  for (const std::string& path : paths_in(devices)) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device) return true;
  }
  return false;
}

std::string in_use_by(const port_holder& holder) {
  std::string reason = "in use by " + holder.name + " (pid " + std::to_string(holder.pid) + ")";
  if (holder.name == "gpsd") reason += gpsd_advice(gpsd_port);
  return reason;
}

std::string in_use_by_gpsd(const std::string& port) {
  return "in use by gpsd (localhost:" + port + ")" + gpsd_advice(port);
}

}  // namespace line
