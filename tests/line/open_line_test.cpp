// NMEAMON_COM1: which line each value gives, and the one-line error of each
// value that cannot be used at start-up.
#include "platform/line/open_line.h"

#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/line/file_line.h"
#include "platform/line/sim_line.h"
#include "platform/line/tcp_line.h"
#include "platform/line/tty_line.h"
#include "platform/line/udp_line.h"
#include "tests/support/large_file.h"
#include "tests/support/line_helpers.h"
#include "tests/support/scratch_folder.h"

namespace {

using namespace line;
using namespace support;

std::string error_of(const std::string& value) {
  open_result r = open_com1(value.c_str());
  EXPECT_FALSE(r) << value << " was accepted";
  return r.error();
}

template <typename line_type>
bool wires_to(const std::string& value) {
  open_result r = open_com1(value.c_str());
  EXPECT_TRUE(r.error().empty()) << r.error();
  return r && dynamic_cast<line_type*>(r.value().get()) && r.value()->name() == value;
}

TEST(OpenCom1, EachKindOfValueWiresItsLine) {
  support::scratch_folder dir;
  { std::ofstream(dir / "capture.nmea") << "$IIMTW,18.5,C*10\r\n"; }
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  pty p;
  EXPECT_TRUE(wires_to<sim_line>("sim"));
  EXPECT_TRUE(wires_to<file_line>(dir / "capture.nmea"));
  EXPECT_TRUE(wires_to<file_line>(dir / "fifo"));
  EXPECT_TRUE(wires_to<tty_line>(p.path));
  // Nobody listens on the port: the server may come later, so no error.
  EXPECT_TRUE(wires_to<tcp_line>("tcp:127.0.0.1:9"));
  EXPECT_TRUE(wires_to<tcp_line>("tcp:[::1]:10110"));
  EXPECT_TRUE(wires_to<tcp_line>("tcp:localhost:10110"));
  EXPECT_TRUE(wires_to<udp_line>("udp:" + std::to_string(free_udp_port())));
  // The URL forms other tools write.
  EXPECT_TRUE(wires_to<tcp_line>("tcp://127.0.0.1:10110"));
  EXPECT_TRUE(wires_to<tcp_line>("tcp://[::1]:10110"));
  EXPECT_TRUE(wires_to<tcp_line>("gpsd://127.0.0.1"));
  EXPECT_TRUE(wires_to<tcp_line>("gpsd://[::1]:2947"));
  for (const char* every_address : {"", "0.0.0.0", "[::]"})
    EXPECT_TRUE(wires_to<udp_line>("udp://" + std::string(every_address) + ":" +
                                   std::to_string(free_udp_port())))
        << every_address;
}

// A capture of months at sea, past what a 32-bit offset reaches: it opens
// and replays as any other, to its last sentence.
TEST(OpenCom1, ACaptureLargerThan4GiBReplays) {
  support::scratch_folder dir;
  const std::string path = dir / "passage.nmea";
  const std::string first = "$IIMTW,18.5,C*10\r\n";
  const std::string last = "$IIHDM,123.4,M*1F\r\n";
  ASSERT_TRUE(support::make_sparse_file(path, support::five_gib, first, last));
  open_result r = open_com1(path.c_str());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(receive(*r.value(), first.size()).starts_with(first));
  // The hole between is NULs: on to the last sentence, from where the line's
  // file is read next.
  ASSERT_TRUE(support::seek_to(r.value()->fd(),
                               support::five_gib - static_cast<std::int64_t>(last.size())));
  EXPECT_EQ(receive(*r.value(), last.size() + 1), last);
  EXPECT_LT(r.value()->fd(), 0) << "the replay did not reach the end";
}

TEST(OpenCom1, ValuesThatCannotBeUsedSayWhatAndWhy) {
  support::scratch_folder dir;
  struct {
    std::string value;
    std::string error;
  } const cases[] = {
      {dir / "missing",
       "NMEAMON_COM1=" + dir.path + "/missing: cannot open: No such file or directory"},
      {dir.path, "NMEAMON_COM1=" + dir.path + ": not a serial port, capture file or FIFO"},
      {"/dev/null", "NMEAMON_COM1=/dev/null: not a serial port, capture file or FIFO"},
      {"",
       "NMEAMON_COM1 is empty: expected a serial port, a capture file or FIFO, "
       "tcp:HOST:PORT, udp:PORT, gpsd:HOST[:PORT] or sim"},
      {"tcp:host", "NMEAMON_COM1=tcp:host: expected tcp:HOST:PORT"},
      {"tcp:host:", "NMEAMON_COM1=tcp:host:: expected tcp:HOST:PORT"},
      {"tcp::10110", "NMEAMON_COM1=tcp::10110: expected tcp:HOST:PORT"},
      {"tcp:host:0", "NMEAMON_COM1=tcp:host:0: port 0 is out of range: 1 to 65535"},
      {"tcp:host:65536", "NMEAMON_COM1=tcp:host:65536: port 65536 is out of range: 1 to 65535"},
      {"tcp:host:99999", "NMEAMON_COM1=tcp:host:99999: port 99999 is out of range: 1 to 65535"},
      {"tcp:[::1]:99999", "NMEAMON_COM1=tcp:[::1]:99999: port 99999 is out of range: 1 to 65535"},
      {"tcp:host:10110x", "NMEAMON_COM1=tcp:host:10110x: expected tcp:HOST:PORT"},
      {"tcp:host:-1", "NMEAMON_COM1=tcp:host:-1: expected tcp:HOST:PORT"},
      {"tcp:host:+1", "NMEAMON_COM1=tcp:host:+1: expected tcp:HOST:PORT"},
      {"tcp:[::1]10110", "NMEAMON_COM1=tcp:[::1]10110: expected tcp:HOST:PORT"},
      {"tcp:::1:10110",
       "NMEAMON_COM1=tcp:::1:10110: expected tcp:HOST:PORT, an IPv6 address "
       "in brackets: tcp:[::1]:10110"},
      {"udp:", "NMEAMON_COM1=udp:: expected udp:PORT"},
      {"udp:port", "NMEAMON_COM1=udp:port: expected udp:PORT"},
      {"udp:0", "NMEAMON_COM1=udp:0: port 0 is out of range: 1 to 65535"},
      {"udp:70000", "NMEAMON_COM1=udp:70000: port 70000 is out of range: 1 to 65535"},
      // Too long for any integer: still a number out of range.
      {"udp:99999999999999999999999",
       "NMEAMON_COM1=udp:99999999999999999999999: port 99999999999999999999999 is out of "
       "range: 1 to 65535"},
      {"udp: 10110", "NMEAMON_COM1=udp: 10110: expected udp:PORT"},
      {"gpsd:host:0", "NMEAMON_COM1=gpsd:host:0: port 0 is out of range: 1 to 65535"},
      {"gpsd:host:port",
       "NMEAMON_COM1=gpsd:host:port: expected gpsd:HOST or gpsd:HOST:PORT, an IPv6 address in "
       "brackets: gpsd:[::1]"},
      // The URL forms say so in their errors.
      {"tcp://host", "NMEAMON_COM1=tcp://host: expected tcp://HOST:PORT"},
      {"tcp://::1:10110",
       "NMEAMON_COM1=tcp://::1:10110: expected tcp://HOST:PORT, an IPv6 address in brackets: "
       "tcp://[::1]:10110"},
      {"tcp://127.0.0.1:99999",
       "NMEAMON_COM1=tcp://127.0.0.1:99999: port 99999 is out of range: 1 to 65535"},
      {"udp://10110", "NMEAMON_COM1=udp://10110: expected udp://:PORT"},
      {"udp://:port", "NMEAMON_COM1=udp://:port: expected udp://:PORT"},
      {"udp://192.168.1.10:10110",
       "NMEAMON_COM1=udp://192.168.1.10:10110: a receiver takes the port's datagrams from every "
       "sender on every interface, so it has no host: udp://:10110"},
      {"gpsd://",
       "NMEAMON_COM1=gpsd://: expected gpsd://HOST or gpsd://HOST:PORT, an IPv6 address in "
       "brackets: gpsd://[::1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.value), c.error) << c.value;
}

// Kinds are matched exactly. A value that names no file but looks like a
// kind (a letter's case, spaces around it, one letter missing, added,
// changed or two swapped) is refused with the kind it looks like.
TEST(OpenCom1, AValueThatIsNoFileButLooksLikeAKindSaysWhichKind) {
  const std::string missing = ": cannot open: No such file or directory; ";
  struct {
    const char* legend;
    std::string value;
    std::string error;
  } const cases[] = {
      {"a capital", "Sim", "NMEAMON_COM1=Sim" + missing + "did you mean sim?"},
      {"all capitals", "SIM", "NMEAMON_COM1=SIM" + missing + "did you mean sim?"},
      {"a trailing space, shown in quotes", "sim ",
       "NMEAMON_COM1=\"sim \"" + missing + "did you mean sim?"},
      {"a leading tab", "\tsim", "NMEAMON_COM1=\"\tsim\"" + missing + "did you mean sim?"},
      {"a letter swapped", "smi", "NMEAMON_COM1=smi" + missing + "did you mean sim?"},
      {"a letter added", "simm", "NMEAMON_COM1=simm" + missing + "did you mean sim?"},
      {"a kind without its colon", "gpsd",
       "NMEAMON_COM1=gpsd" + missing + "did you mean gpsd:HOST[:PORT]?"},
      {"a letter missing", "gps:localhost",
       "NMEAMON_COM1=gps:localhost" + missing + "did you mean gpsd:localhost?"},
      {"a prefix in capitals", "TCP:127.0.0.1:10110",
       "NMEAMON_COM1=TCP:127.0.0.1:10110" + missing + "did you mean tcp:127.0.0.1:10110?"},
      {"a URL in capitals", "TCP://hub:10110",
       "NMEAMON_COM1=TCP://hub:10110" + missing + "did you mean tcp://hub:10110?"},
      {"two letters swapped", "upd:10110",
       "NMEAMON_COM1=upd:10110" + missing + "did you mean udp:10110?"},
      {"a slip of two kinds", "tdp:10110",
       "NMEAMON_COM1=tdp:10110" + missing + "did you mean tcp:10110 or udp:10110?"},
      {"a kind with a space after it", "udp:10110 ",
       "NMEAMON_COM1=\"udp:10110 \": did you mean udp:10110?"},
      {"two slips are no kind", "sun", "NMEAMON_COM1=sun: cannot open: No such file or directory"},
      {"a path is no kind", "dev/sim",
       "NMEAMON_COM1=dev/sim: cannot open: No such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.value), c.error) << c.legend;

  // A file of such a name, in the working folder, is that file.
  support::scratch_folder dir;
  { std::ofstream(dir / "Sim") << "$IIMTW,18.5,C*10\r\n"; }
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  EXPECT_TRUE(wires_to<file_line>("Sim"));
  std::filesystem::current_path(before);
}

// Leading zeros are the same port, given to the resolver as plain digits.
TEST(OpenCom1, APortWithLeadingZerosIsThatPort) {
  EXPECT_TRUE(wires_to<tcp_line>("tcp:127.0.0.1:010110"));
  EXPECT_TRUE(wires_to<tcp_line>("tcp:127.0.0.1:00001"));
}

// Unset, COM1 is the first serial port: a machine without one is told how to
// name another; any other failure names the port, not the variable.
TEST(OpenCom1, UnsetItOpensTheDefaultPortOrSaysHowToNameAnother) {
  support::scratch_folder dir;
  EXPECT_EQ(open_com1(nullptr, dir / "ttyS0").error(),
            "NMEAMON_COM1 is not set and the default serial port, " + dir.path +
                "/ttyS0, does not exist: set NMEAMON_COM1=/dev/ttyUSB0 (a USB adapter, say) or "
                "NMEAMON_COM1=sim (the built-in instrument)");
  EXPECT_EQ(open_com1(nullptr, "/dev/null").error(),
            "/dev/null (NMEAMON_COM1 is not set): not a serial port, capture file or FIFO");
  pty p;
  open_result r = open_com1(nullptr, p.path);
  EXPECT_TRUE(r && dynamic_cast<tty_line*>(r.value().get())) << r.error();
}

TEST(OpenCom1, AHostThatCannotBeResolvedIsAnError) {
  const std::string e = error_of("tcp:nohost.invalid:10110");
  EXPECT_TRUE(
      e.starts_with("NMEAMON_COM1=tcp:nohost.invalid:10110: cannot resolve nohost.invalid: "))
      << e;
  EXPECT_GT(e.size(), std::string("NMEAMON_COM1=tcp:nohost.invalid:10110: cannot resolve "
                                  "nohost.invalid: ")
                          .size())
      << "no reason given";
}

TEST(OpenCom1, APortInUseIsAnError) {
  unique_fd holder(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(holder.get(), reinterpret_cast<sockaddr*>(&a), &len);
  const std::string port = std::to_string(ntohs(a.sin_port));
  EXPECT_EQ(error_of("udp:" + port),
            "NMEAMON_COM1=udp:" + port + ": cannot bind port " + port + ": Address already in use");
}

TEST(OpenCom1, ASerialPortInUseIsAnError) {
  pty p;
  open_result first = open_com1(p.path.c_str());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(error_of(p.path), "NMEAMON_COM1=" + p.path + ": " + in_use_by_this_process());
}

// The error open_com1 gives a user without rights to the path: in a child
// that has dropped root, since root may open anything.
std::string error_without_root(const std::string& value) {
  return as_nobody([&] { return open_com1(value.c_str()).error(); });
}

// The device's mode, owner and group, and who may open it: the group's
// members when that group may read and write it, else whoever can.
TEST(OpenCom1, PermissionDeniedSaysWhoMayOpenThePort) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to drop it";
  pty p;  // root's pty: its group is the one ptys get (tty)
  struct stat st {};
  ASSERT_EQ(::stat(p.path.c_str(), &st), 0);
  const group* pty_group = ::getgrgid(st.st_gid);
  const group* dialout = ::getgrnam("dialout");
  ASSERT_TRUE(pty_group && dialout) << "no group for ptys, or no dialout group";
  const std::string pty_group_name = pty_group->gr_name;
  const gid_t dialout_gid = dialout->gr_gid;
  const std::string denied = "NMEAMON_COM1=" + p.path + ": cannot open: Permission denied (";
  struct {
    const char* legend;
    mode_t mode;
    uid_t owner;
    gid_t group;
    std::string error;
  } const cases[] = {
      {"the dialout group may", 0660, 0, dialout_gid,
       denied + "mode crw-rw----, owner root, group dialout: add your user to the dialout group, "
                "then log in again)"},
      {"its group may only read", 0640, 0, st.st_gid,
       denied + "mode crw-r-----, owner root, group " + pty_group_name +
           ": only root may read and write it)"},
      {"root's group may", 0660, 0, 0,
       denied + "mode crw-rw----, owner root, group root: only root and the root group may read "
                "and write it)"},
      {"another user owns it", 0600, 1, st.st_gid,
       denied + "mode crw-------, owner daemon, group " + pty_group_name +
           ": only daemon may read and write it)"},
      {"nobody may", 0000, 1, dialout_gid,
       denied + "mode c---------, owner daemon, group dialout: only root may read and write it)"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(::chown(p.path.c_str(), c.owner, c.group), 0) << c.legend;
    ASSERT_EQ(::chmod(p.path.c_str(), c.mode), 0) << c.legend;
    EXPECT_EQ(error_without_root(p.path), c.error) << c.legend;
  }

  // A file says no more than the system does: there is no group to join.
  support::scratch_folder dir;
  { std::ofstream(dir / "capture.nmea") << "$IIMTW,18.5,C*10\r\n"; }
  ASSERT_EQ(::chmod((dir / "capture.nmea").c_str(), 0600), 0);
  ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
  EXPECT_EQ(error_without_root(dir / "capture.nmea"),
            "NMEAMON_COM1=" + dir.path + "/capture.nmea: cannot open: Permission denied");
}

}  // namespace
