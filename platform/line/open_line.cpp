#include "platform/line/open_line.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/line/file_line.h"
#include "platform/line/gpsd_line.h"
#include "platform/line/sim_line.h"
#include "platform/line/tcp_line.h"
#include "platform/line/tty_line.h"
#include "platform/line/udp_line.h"

namespace line {

namespace {

constexpr char default_port[] = "/dev/ttyS0";
constexpr std::string_view tcp_prefix = "tcp:";
constexpr std::string_view udp_prefix = "udp:";
constexpr std::string_view gpsd_prefix = "gpsd:";
constexpr char sim_value[] = "sim";

// A port number, 1 to 65535, in decimal digits only.
bool parse_port(std::string_view text, std::uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

// "HOST:PORT" or "[IPV6]:PORT" into its host and port.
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
  std::uint16_t number;
  if (host_part.empty() || !parse_port(text.substr(colon + 1), number)) return false;
  host = host_part;
  port = text.substr(colon + 1);
  return true;
}

open_result failed(const std::string& value, const std::string& reason) {
  return open_result{nullptr, "NMEAMON_COM1=" + value + ": " + reason};
}

template <typename line_type>
open_result opened(const std::string& value, std::unique_ptr<line_type> line,
                   const std::string& reason) {
  if (!line) return failed(value, reason);
  return open_result{std::move(line), {}};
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
  std::string reason;
  return opened(value, tcp_line::open(value, host, port, reason), reason);
}

open_result open_udp(const std::string& value) {
  std::uint16_t port;
  if (!parse_port(std::string_view(value).substr(udp_prefix.size()), port))
    return failed(value, "expected udp:PORT");
  std::string reason;
  return opened(value, udp_line::open(value, port, reason), reason);
}

open_result open_gpsd(const std::string& value) {
  std::string host;
  std::string port;
  std::string rest(std::string_view(value).substr(gpsd_prefix.size()));
  // Without a port, gpsd's own.
  if (!split_host_port(rest, host, port) && !split_host_port(rest + ":" + gpsd_port, host, port))
    return failed(value,
                  "expected gpsd:HOST or gpsd:HOST:PORT, an IPv6 address in brackets: "
                  "gpsd:[::1]");
  std::string reason;
  return opened(value, line::open_gpsd(value, host, port, reason), reason);
}

open_result open_sim() {
  std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  return open_result{std::make_unique<sim_line>(static_cast<std::uint32_t>(now), now), {}};
}

open_result open_path(const std::string& value) {
  struct stat st {};
  if (::stat(value.c_str(), &st) != 0)
    return failed(value, std::string("cannot open: ") + std::strerror(errno));
  std::string reason;
  if (S_ISCHR(st.st_mode)) return opened(value, tty_line::open(value, reason), reason);
  if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))
    return opened(value, file_line::open(value, value, reason), reason);
  return failed(value, "not a serial port, capture file or FIFO");
}

}  // namespace

open_result open_com1(const char* value) {
  std::string text = value ? value : default_port;
  if (text.empty())
    return open_result{nullptr,
                       "NMEAMON_COM1 is empty: expected a serial port, a capture file or FIFO, "
                       "tcp:HOST:PORT, udp:PORT, gpsd:HOST[:PORT] or sim"};
  // Each kind of feed is a prefix of its own.
  if (text == sim_value) return open_sim();
  if (text.starts_with(tcp_prefix)) return open_tcp(text);
  if (text.starts_with(udp_prefix)) return open_udp(text);
  if (text.starts_with(gpsd_prefix)) return open_gpsd(text);
  return open_path(text);
}

}  // namespace line
