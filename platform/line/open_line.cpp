#include "platform/line/open_line.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>

#include "platform/line/file_line.h"
#include "platform/line/gpsd_line.h"
#include "platform/line/log_file.h"
#include "platform/line/port_holders.h"
#include "platform/line/sim_line.h"
#include "platform/line/tcp_line.h"
#include "platform/line/tty_line.h"
#include "platform/line/udp_line.h"

namespace line {

namespace {

constexpr std::string_view tcp_prefix = "tcp:";
constexpr std::string_view udp_prefix = "udp:";
constexpr std::string_view gpsd_prefix = "gpsd:";
constexpr char sim_value[] = "sim";

// A port number: 1 to 65535, in decimal digits only. Empty when it is one,
// else why not ("expected", when it is not a number at all).
std::string port_problem(std::string_view text, const std::string& expected, std::uint16_t& port) {
  const char* end = text.data() + text.size();
  unsigned long value = 0;
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error == std::errc::invalid_argument || stop != end) return expected;
  if (error == std::errc::result_out_of_range || value == 0 || value > 65535)
    return "port " + std::string(text) + " is out of range: 1 to 65535";
  port = static_cast<std::uint16_t>(value);
  return {};
}

// "HOST:PORT" or "[IPV6]:PORT" into its host and the text of its port, not
// yet checked.
bool split_host_port(std::string_view text, std::string& host, std::string& port) {
  std::string_view host_part;
  std::size_t colon;
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return false;
    host_part = text.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    host_part = text.substr(0, colon);
    // An IPv6 address needs its brackets, or its last group reads as the port.
    if (host_part.find(':') != std::string_view::npos) return false;
  }
  if (host_part.empty()) return false;
  host = host_part;
  port = text.substr(colon + 1);
  return true;
}

// How an error names the value it is about.
std::string named(const std::string& value) { return "NMEAMON_COM1=" + value; }

open_result failed(const std::string& value, const std::string& reason) {
  return open_result::failed(named(value) + ": " + reason);
}

// A factory's result, its reason named after the value.
open_result named(const std::string& value, open_result result) {
  if (!result.line) result.error = named(value) + ": " + result.error;
  return result;
}

open_result open_tcp(const std::string& value) {
  std::string host;
  std::string port;
  std::string_view rest = std::string_view(value).substr(tcp_prefix.size());
  if (!split_host_port(rest, host, port)) {
    if (!rest.starts_with('[') && rest.find(':') != rest.rfind(':'))
      return failed(value, "expected tcp:HOST:PORT, an IPv6 address in brackets: tcp:[::1]:10110");
    return failed(value, "expected tcp:HOST:PORT");
  }
  std::uint16_t number = 0;
  if (std::string problem = port_problem(port, "expected tcp:HOST:PORT", number); !problem.empty())
    return failed(value, problem);
  return named(value, tcp_line::open(value, host, std::to_string(number)));
}

open_result open_udp(const std::string& value) {
  std::uint16_t port = 0;
  std::string_view text = std::string_view(value).substr(udp_prefix.size());
  if (std::string problem = port_problem(text, "expected udp:PORT", port); !problem.empty())
    return failed(value, problem);
  return named(value, udp_line::open(value, port));
}

open_result open_gpsd(const std::string& value) {
  std::string host;
  std::string port;
  std::string rest(std::string_view(value).substr(gpsd_prefix.size()));
  const std::string expected =
      "expected gpsd:HOST or gpsd:HOST:PORT, an IPv6 address in brackets: gpsd:[::1]";
  // Without a port, gpsd's own.
  if (!split_host_port(rest, host, port) && !split_host_port(rest + ":" + gpsd_port, host, port))
    return failed(value, expected);
  std::uint16_t number = 0;
  if (std::string problem = port_problem(port, expected, number); !problem.empty())
    return failed(value, problem);
  return named(value, line::open_gpsd(value, host, std::to_string(number)));
}

open_result open_sim() {
  std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  return open_result(std::make_unique<sim_line>(static_cast<std::uint32_t>(now), now));
}

open_result open_path(const std::string& value) {
  struct stat st {};
  if (::stat(value.c_str(), &st) != 0)
    return failed(value, std::string("cannot open: ") + std::strerror(errno));
  if (S_ISCHR(st.st_mode)) {
    open_result port = named(value, tty_line::open(value));
    // A gpsd may read the port without holding it open just now (it opens
    // it for its clients), or out of sight.
    if (port.line && gpsd_reads(st.st_rdev, gpsd_port))
      return failed(value, in_use_by_gpsd(gpsd_port));
    return port;
  }
  if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) {
    if (is_the_log(value))
      return failed(value, std::string("that is ") + log_file +
                               ", where the records go: a replay cannot read the log it "
                               "appends to");
    return named(value, file_line::open(value, value));
  }
  return failed(value, "not a serial port, capture file or FIFO");
}

// Unset, COM1 is the host's first serial port; a machine without one (most
// laptops, a USB adapter's) hears how to name another.
open_result open_unset(const std::string& port) {
  struct stat st {};
  if (::stat(port.c_str(), &st) != 0 && errno == ENOENT)
    return open_result::failed("NMEAMON_COM1 is not set and the default serial port, " + port +
                               ", does not exist: set NMEAMON_COM1=/dev/ttyUSB0 (a USB "
                               "adapter, say) or NMEAMON_COM1=sim (the built-in instrument)");
  open_result r = open_path(port);
  // The user set nothing: the message names the port, not the variable.
  if (!r.line && r.error.starts_with(named(port)))
    r.error.replace(0, named(port).size(), port + " (NMEAMON_COM1 is not set)");
  return r;
}

}  // namespace

open_result open_com1(const char* value, const std::string& unset_port) {
  if (!value) return open_unset(unset_port);
  std::string text = value;
  if (text.empty())
    return open_result::failed(
        "NMEAMON_COM1 is empty: expected a serial port, a capture file or FIFO, "
        "tcp:HOST:PORT, udp:PORT, gpsd:HOST[:PORT] or sim");
  // Each kind of feed is a prefix of its own.
  if (text == sim_value) return open_sim();
  if (text.starts_with(tcp_prefix)) return open_tcp(text);
  if (text.starts_with(udp_prefix)) return open_udp(text);
  if (text.starts_with(gpsd_prefix)) return open_gpsd(text);
  return open_path(text);
}

}  // namespace line
