// Hostile feeds on the loopback, for hostile_feeds.sh: bytes that can never
// be part of a sentence, as fast as asked.
//
//   flood_feeder tcp PORT RATE [FILL]  a tcp server sending FILL without
//                                      end: "line" (the default), one
//                                      endless line; "bang", nothing but
//                                      "!"; "dollar", nothing but "$"
//   flood_feeder gpsd PORT RATE [lf]   a gpsd that greets, takes the watch
//                                      request, then sends a reply that
//                                      never ends, or with "lf" short device
//                                      lines that end in LF alone
//   flood_feeder udp PORT RATE SIZE [FILL]
//                                      datagrams of SIZE bytes sent to the
//                                      port: NUL bytes ("nul", the default),
//                                      "!" ("bang") or "$" ("dollar")
//   flood_feeder hub PORT RATE         a tcp server sending whole sentences
//                                      of 20 addresses, 18 bytes each (not a
//                                      hostile feed, but the costliest one)
//   flood_feeder quiet PORT            a tcp server that holds each
//                                      connection open and sends nothing (a
//                                      connected feed at idle)
//
// RATE is in bytes a second, sent in 10 ms slices; a tcp peer that reads
// less holds the feeder back. The servers listen on 127.0.0.1:PORT and take
// one connection after another. On SIGTERM or SIGINT the feeder prints, on
// standard output, the bytes it sent and the seconds it sent them in.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr long slice_ns = 10'000'000;
constexpr long slices_per_second = 1'000'000'000 / slice_ns;
constexpr std::size_t chunk = std::size_t{64} * 1024;

volatile sig_atomic_t stop = 0;
extern "C" void on_stop(int) { stop = 1; }

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "flood_feeder: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

double seconds_since(const timespec& start) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) +
         static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

void add_ns(timespec& t, long ns) {
  t.tv_nsec += ns;
  while (t.tv_nsec >= 1'000'000'000) {
    t.tv_nsec -= 1'000'000'000;
    t.tv_sec++;
  }
}

// Calls send_some(n) for the bytes due in each slice until stopped; it
// returns how many went (0 when the peer is gone).
template <typename sender>
std::uint64_t paced(long rate, const sender& send_some) {
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  std::uint64_t slices = 0;
  std::uint64_t sent = 0;
  while (!stop) {
    slices++;
    const std::uint64_t due = slices * static_cast<std::uint64_t>(rate) / slices_per_second;
    while (!stop && sent < due) {
      const std::size_t n =
          send_some(static_cast<std::size_t>(std::min<std::uint64_t>(due - sent, chunk)));
      if (n == 0) return sent;
      sent += n;
    }
    add_ns(next, slice_ns);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // A feeder held back by its peer does not make up for it afterwards.
    if (now.tv_sec > next.tv_sec + 1) next = now;
    while (!stop && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
    }
  }
  return sent;
}

// Holds a connection until the peer closes it or the feeder is stopped,
// asleep all the while: it sends nothing, and whatever the peer sends is
// dropped. The signals that stop it are let in only while it waits, so that
// one cannot slip in between the test and the wait.
void hold_quietly(int client) {
  sigset_t stopping;
  sigemptyset(&stopping);
  sigaddset(&stopping, SIGTERM);
  sigaddset(&stopping, SIGINT);
  sigset_t before;
  sigprocmask(SIG_BLOCK, &stopping, &before);
  char sink[256];
  while (!stop) {
    pollfd peer{client, POLLIN, 0};
    if (::ppoll(&peer, 1, nullptr, &before) > 0 && ::read(client, sink, sizeof sink) <= 0) break;
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

// Whole sentences of 20 addresses, 18 bytes each (17 with LF alone for a
// line end), filling a chunk.
std::vector<char> sentences(const char* line_end) {
  std::vector<char> out;
  char s[32];
  for (int n = 0;; ++n) {
    const int size = std::snprintf(s, sizeof s, "$PNM%02d,%05d*00%s", n % 20, n % 100000, line_end);
    if (out.size() + static_cast<std::size_t>(size) > chunk) return out;
    out.insert(out.end(), s, s + size);
  }
}

// What a feed sends without end: a chunk of it.
std::vector<char> filler(const std::string& mode, const std::string& fill) {
  if (mode == "hub") return sentences("\r\n");
  if (mode == "gpsd" && fill == "lf") return sentences("\n");
  if (fill == "bang") return std::vector<char>(chunk, '!');
  if (fill == "dollar") return std::vector<char>(chunk, '$');
  return std::vector<char>(chunk, mode == "udp" ? '\0' : 'x');
}

// endless: the filler goes on a line or a reply begun first.
std::uint64_t serve(std::uint16_t port, long rate, const std::vector<char>& filler, bool gpsd,
                    bool endless, bool quiet) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a = loopback(port);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("bind");
  if (::listen(listener, 4) != 0) die("listen");
  std::uint64_t total = 0;
  while (!stop) {
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;  // interrupted
    if (quiet) {
      hold_quietly(client);
      ::close(client);
      continue;
    }
    std::string opening = endless ? "$GPGGA," : "";
    if (gpsd) {
      const char greeting[] = "{\"class\":\"VERSION\",\"release\":\"3.22\"}\r\n";
      ::send(client, greeting, sizeof greeting - 1, MSG_NOSIGNAL);
      // The watch request, up to its line end.
      for (char c = 0; c != '\n' && ::read(client, &c, 1) == 1;) {
      }
      if (endless) opening = "{\"class\":\"DEVICES\",\"devices\":[";
    }
    ::send(client, opening.data(), opening.size(), MSG_NOSIGNAL);
    total += paced(rate, [&](std::size_t n) -> std::size_t {
      for (;;) {
        const ssize_t went =
            ::send(client, filler.data(), std::min(n, filler.size()), MSG_NOSIGNAL);
        if (went > 0) return static_cast<std::size_t>(went);
        if (went == 0 || errno != EINTR || stop) return 0;
      }
    });
    ::close(client);
  }
  return total;
}

std::uint64_t flood_udp(std::uint16_t port, long rate, std::size_t size,
                        const std::vector<char>& filler) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to = loopback(port);
  std::uint64_t offered = 0;
  paced(rate, [&](std::size_t) -> std::size_t {
    // Whole datagrams only: the slice's due bytes rounded up to one.
    ::sendto(s, filler.data(), size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    offered += size;
    return size;
  });
  return offered;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const bool quiet = mode == "quiet";
  if (argc < (quiet ? 3 : 4)) {
    std::fprintf(stderr,
                 "usage: flood_feeder tcp PORT RATE [line|bang|dollar]\n"
                 "       flood_feeder gpsd PORT RATE [lf]\n"
                 "       flood_feeder udp PORT RATE SIZE [nul|bang|dollar]\n"
                 "       flood_feeder hub PORT RATE\n"
                 "       flood_feeder quiet PORT\n");
    return 2;
  }
  const bool udp = mode == "udp";
  const auto port = static_cast<std::uint16_t>(std::strtol(argv[2], nullptr, 10));
  const long rate = quiet ? 1 : std::strtol(argv[3], nullptr, 10);
  const std::size_t size = udp && argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 65507;
  const int fill_at = udp ? 5 : 4;
  const std::string fill = argc > fill_at ? argv[fill_at] : "";
  if (port == 0 || rate <= 0 || size == 0 || size > 65507) {
    std::fprintf(stderr, "flood_feeder: a port, a rate in bytes a second, a datagram size\n");
    return 2;
  }
  struct sigaction action {};
  action.sa_handler = on_stop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  std::uint64_t sent = 0;
  const std::vector<char> bytes = filler(mode, fill);
  const bool endless =
      (mode == "tcp" && (fill.empty() || fill == "line")) || (mode == "gpsd" && fill != "lf");
  if (mode == "tcp" || mode == "gpsd" || mode == "hub" || quiet)
    sent = serve(port, rate, bytes, mode == "gpsd", endless, quiet);
  else if (udp)
    sent = flood_udp(port, rate, size, bytes);
  else
    return 2;
  std::printf("%llu %.3f\n", static_cast<unsigned long long>(sent), seconds_since(start));
  return 0;
}
