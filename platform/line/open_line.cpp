#include "platform/line/open_line.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>

#include "platform/host/pc_clock.h"
#include "platform/host/text_file.h"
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
// After a prefix, the URL form other tools write: tcp://HOST:PORT,
// udp://:PORT, gpsd://HOST[:PORT].
constexpr std::string_view url_slashes = "//";

// The kinds of feed by name, and the form each takes after its colon.
struct kind {
  std::string_view name;
  std::string_view form;
};
constexpr kind kinds[] = {
    {"sim", ""}, {"tcp", "HOST:PORT"}, {"udp", "PORT"}, {"gpsd", "HOST[:PORT]"}};

constexpr std::string_view spaces = " \t\n\r\f\v";

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(spaces);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(spaces) - first + 1);
}

// Spaces around a value (an environment file's trailing blank, say) do not
// show when it is printed.
bool spaced(std::string_view text) { return trimmed(text).size() != text.size(); }

// Whether a is b, or b with one letter missing, added, changed, or two
// neighbours swapped.
bool one_slip_from(std::string_view a, std::string_view b) {
  if (a.size() < b.size()) std::swap(a, b);
  if (a.size() - b.size() > 1) return false;
  std::size_t at = 0;
  while (at < b.size() && a[at] == b[at]) ++at;
  if (at == b.size()) return true;  // the same, or one letter added at the end
  if (a.size() != b.size()) return a.substr(at + 1) == b.substr(at);
  if (a.substr(at + 1) == b.substr(at + 1)) return true;
  return at + 1 < a.size() && a[at] == b[at + 1] && a[at + 1] == b[at] &&
         a.substr(at + 2) == b.substr(at + 2);
}

// What a value that names no file looks like it was meant to be: a kind of
// feed with a letter in another case, spaces around it, or a slip of one
// letter in its name ("Sim", "sim ", "TCP:hub:10110", "upd:10110",
// "gpsd"). Empty when it is like none; "a or b" when it is like two.
std::string kind_it_looks_like(std::string_view value) {
  const std::string_view text = trimmed(value);
  const std::size_t colon = text.find(':');
  std::string name(text.substr(0, colon));
  if (name.find_first_of("/.") != std::string::npos) return {};  // a path
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string_view rest = colon == std::string_view::npos ? "" : text.substr(colon + 1);
  std::string guesses;
  for (const kind& k : kinds) {
    if (!one_slip_from(name, k.name)) continue;
    if (!guesses.empty()) guesses += " or ";
    guesses += k.name;
    if (k.form.empty()) continue;
    guesses += ':';
    guesses += rest.empty() ? k.form : rest;
  }
  return guesses;
}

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

// How an error names the value it is about; in quotes when it is spaced.
std::string named(const std::string& value) {
  if (spaced(value)) return "NMEAMON_COM1=\"" + value + "\"";
  return "NMEAMON_COM1=" + value;
}

open_result failed(const std::string& value, const std::string& reason) {
  return open_result::failed(named(value) + ": " + reason);
}

// A factory's result, its reason named after the value.
open_result named(const std::string& value, open_result result) {
  if (result) return result;
  return open_result::failed(named(value) + ": " + result.error());
}

// What follows a kind's prefix, and the prefix as the value spells it:
// with the URL form's slashes when it has them.
std::string_view after_prefix(const std::string& value, std::string_view prefix,
                              std::string& spelt) {
  std::string_view rest = std::string_view(value).substr(prefix.size());
  spelt = prefix;
  if (rest.starts_with(url_slashes)) {
    rest.remove_prefix(url_slashes.size());
    spelt += url_slashes;
  }
  return rest;
}

open_result open_tcp(const std::string& value) {
  std::string host;
  std::string port;
  std::string tcp;
  std::string_view rest = after_prefix(value, tcp_prefix, tcp);
  const std::string expected = "expected " + tcp + "HOST:PORT";
  if (!split_host_port(rest, host, port)) {
    if (!rest.starts_with('[') && rest.find(':') != rest.rfind(':'))
      return failed(value, expected + ", an IPv6 address in brackets: " + tcp + "[::1]:10110");
    return failed(value, expected);
  }
  std::uint16_t number = 0;
  if (std::string problem = port_problem(port, expected, number); !problem.empty())
    return failed(value, problem);
  return named(value, tcp_line::open(value, host, std::to_string(number)));
}

// udp:PORT, or udp://:PORT. A host in the URL form would be the address to
// receive on; but bound to one address a socket hears no broadcast (how
// most instruments send), and the sender's address is not asked for either,
// so only "every address" is taken: none, 0.0.0.0 or [::].
open_result open_udp(const std::string& value) {
  std::string udp;
  std::string_view text = after_prefix(value, udp_prefix, udp);
  const bool url = udp.size() > udp_prefix.size();
  const std::string expected = url ? "expected udp://:PORT" : "expected udp:PORT";
  if (url) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return failed(value, expected);
    const std::string_view host = text.substr(0, colon);
    text.remove_prefix(colon + 1);
    if (!host.empty() && host != "0.0.0.0" && host != "[::]")
      return failed(value,
                    "a receiver takes the port's datagrams from every sender on every "
                    "interface, so it has no host: udp://:" +
                        std::string(text));
  }
  std::uint16_t port = 0;
  if (std::string problem = port_problem(text, expected, port); !problem.empty())
    return failed(value, problem);
  return named(value, udp_line::open(value, port));
}

open_result open_gpsd(const std::string& value) {
  std::string host;
  std::string port;
  std::string gpsd;
  std::string rest(after_prefix(value, gpsd_prefix, gpsd));
  const std::string expected = "expected " + gpsd + "HOST or " + gpsd +
                               "HOST:PORT, an IPv6 address in brackets: " + gpsd + "[::1]";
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
  if (::stat(value.c_str(), &st) != 0) {
    std::string reason = std::string("cannot open: ") + std::strerror(errno);
    if (errno == ENOENT)
      if (std::string guess = kind_it_looks_like(value); !guess.empty())
        reason += "; did you mean " + guess + "?";
    return failed(value, reason);
  }
  if (S_ISCHR(st.st_mode)) {
    open_result port = named(value, tty_line::open(value));
    // A gpsd may read the port without holding it open just now (it opens
    // it for its clients), or out of sight.
    if (port && gpsd_reads(st.st_rdev, gpsd_port)) return failed(value, in_use_by_gpsd(gpsd_port));
    return port;
  }
  if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) {
    if (is_the_log(value))
      return failed(value, std::string("that is ") + platform::log_name +
                               ", where the records go: a replay cannot read the log it "
                               "appends to");
    // A timed recording sets the PC's calendar to its times.
    return named(value, file_line::open(value, value, {},
                                        [](platform::wall_time recorded, platform::steady_time at) {
                                          platform::the_pc_clock().set_calendar(recorded, at);
                                        }));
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
  if (!r && r.error().starts_with(named(port)))
    return open_result::failed(port + " (NMEAMON_COM1 is not set)" +
                               r.error().substr(named(port).size()));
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
  // Each kind of feed is a prefix of its own, matched exactly; anything
  // else is a path.
  if (text == sim_value) return open_sim();
  const bool a_kind =
      text.starts_with(tcp_prefix) || text.starts_with(udp_prefix) || text.starts_with(gpsd_prefix);
  if (a_kind && spaced(text))
    return failed(text, "did you mean " + std::string(trimmed(text)) + "?");
  if (text.starts_with(tcp_prefix)) return open_tcp(text);
  if (text.starts_with(udp_prefix)) return open_udp(text);
  if (text.starts_with(gpsd_prefix)) return open_gpsd(text);
  return open_path(text);
}

}  // namespace line
