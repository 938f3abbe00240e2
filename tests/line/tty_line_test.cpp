// The serial-port backend on a pty: the format it sets, what it gives back,
// exclusive use, a port another program holds, raw bytes both ways, and a
// device that goes and comes back.
#include "platform/line/tty_line.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/line_helpers.h"
#include "tests/support/scratch_folder.h"

namespace {

using namespace line;
using namespace support;

termios settings_of(const std::string& path) {
  unique_fd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
  termios t{};
  EXPECT_EQ(::tcgetattr(fd.get(), &t), 0) << path;
  return t;
}

// A terminal's settings left cooked, and for another kind of line: echo,
// line editing, CR translation, XON/XOFF, 7 bits, odd parity, two stop bits,
// hardware flow control, 9600 baud.
termios cooked(termios t) {
  t.c_iflag |= ICRNL | INLCR | IXON | IXOFF | ISTRIP | IGNBRK | BRKINT | IGNPAR;
  t.c_oflag |= OPOST | ONLCR;
  t.c_lflag |= ECHO | ECHONL | ICANON | ISIG | IEXTEN;
  t.c_cflag &= ~(CSIZE | CLOCAL);
  t.c_cflag |= CS7 | PARENB | PARODD | CSTOPB | CRTSCTS;
  ::cfsetispeed(&t, B9600);
  ::cfsetospeed(&t, B9600);
  return t;
}

void make_cooked(const std::string& path) {
  unique_fd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
  termios t{};
  ASSERT_EQ(::tcgetattr(fd.get(), &t), 0);
  t = cooked(t);
  ASSERT_EQ(::tcsetattr(fd.get(), TCSANOW, &t), 0);
}

// What a raw line with the format asked for must read.
void expect_raw(const termios& t, const line_format& f) {
  const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
  const speed_t speed = f.baud == 110    ? B110
                        : f.baud == 1200 ? B1200
                        : f.baud == 4800 ? B4800
                                         : B9600;
  EXPECT_EQ(t.c_cflag & CSIZE, sizes[f.data_bits - 5]);
  EXPECT_EQ((t.c_cflag & PARENB) != 0, f.parity != parity_t::none);
  EXPECT_EQ((t.c_cflag & PARODD) != 0, f.parity == parity_t::odd);
  EXPECT_EQ((t.c_cflag & CSTOPB) != 0, f.stop_bits == 2);
  EXPECT_EQ(::cfgetispeed(&t), speed);
  EXPECT_EQ(::cfgetospeed(&t), speed);
  EXPECT_TRUE(t.c_cflag & CREAD);
  EXPECT_TRUE(t.c_cflag & CLOCAL) << "modem lines must not hold up the port";
  EXPECT_FALSE(t.c_cflag & CRTSCTS);
  EXPECT_EQ(t.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0u) << "not raw";
  EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | IGNBRK | BRKINT | IGNPAR),
            0u)
      << "input changed on its way";
  EXPECT_EQ(t.c_iflag & (INPCK | PARMRK), tcflag_t(INPCK | PARMRK)) << "errors unmarked";
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

TEST(TtyLine, RawSettingsAreExactlyTheAskedFormat) {
  const line_format formats[] = {
      {4800, 8, 1, parity_t::none},  // what the BIOS call asks
      {1200, 7, 2, parity_t::even},
      {9600, 5, 1, parity_t::odd},
      {110, 6, 2, parity_t::none},
  };
  for (const line_format& f : formats) {
    SCOPED_TRACE(std::to_string(f.baud) + " baud, " + std::to_string(f.data_bits) + " bits");
    expect_raw(raw_settings(cooked(termios{}), f), f);
  }
}

std::unique_ptr<tty_line> open_tty(const std::string& path, platform::clock_fn clock = {}) {
  auto made = tty_line::open(path, std::move(clock));
  EXPECT_TRUE(made) << made.error();
  if (!made) return nullptr;
  return std::move(made.value());
}

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && ::cfgetispeed(&a) == ::cfgetispeed(&b) &&
         ::cfgetospeed(&a) == ::cfgetospeed(&b) &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

TEST(TtyLine, SetsACookedPtyTo48008n1RawAndGivesTheOldSettingsBack) {
  // The pty driver itself keeps every character 8 bits without parity
  // whatever it is asked; the rest it holds as a serial port would.
  pty p;
  make_cooked(p.path);
  const termios before = settings_of(p.path);
  ASSERT_TRUE(before.c_lflag & ECHO);
  {
    auto l = open_tty(p.path);
    ASSERT_TRUE(l);
    l->set_format(line_format{});
    expect_raw(settings_of(p.path), line_format{});
  }
  EXPECT_TRUE(same_settings(settings_of(p.path), before)) << "not given back as it was";
}

TEST(TtyLine, CarriesEveryByteValueUnchangedBothWays) {
  pty p;
  make_cooked(p.path);
  auto l = open_tty(p.path);
  ASSERT_TRUE(l);
  l->set_format(line_format{});
  // Every value, CR, LF, XON, XOFF, ^C, ^V, DEL and 0xFF among them, and a
  // 0xFF pair on top.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  all += "\xff\xff";
  p.write(all);
  EXPECT_EQ(receive(*l, all.size()), all);

  for (char c : std::string("\n\r\xff")) l->transmit(static_cast<std::uint8_t>(c));
  EXPECT_EQ(p.read(), "\n\r\xff") << "output changed on its way";
}

// Whether the port is held exclusively: its flag, for root, whom the hold
// does not keep out; for anyone else, the open it refuses. None where root
// cannot read the flag: qemu-user sets and clears it, but knows no
// TIOCGEXCL.
std::optional<bool> held_exclusively(const std::string& path) {
  unique_fd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return errno == EBUSY;
  int held = 0;
  if (::ioctl(fd.get(), TIOCGEXCL, &held) != 0) return std::nullopt;
  return held != 0;
}

// Where the flag can be read, it is as expected.
void expect_held(const std::string& path, bool held, const char* what) {
  if (const std::optional<bool> flag = held_exclusively(path)) {
    EXPECT_EQ(*flag, held) << what;
  }
}

TEST(TtyLine, ASecondOpenIsRefusedWhileTheFirstHoldsThePort) {
  pty p;
  auto first = open_tty(p.path);
  ASSERT_TRUE(first);
  expect_held(p.path, true, "not held while open");
  auto second = tty_line::open(p.path);
  EXPECT_FALSE(second);
  EXPECT_EQ(second.error(), in_use_by_this_process());
  first.reset();
  expect_held(p.path, false, "its own hold not let go");
  auto third = tty_line::open(p.path);
  EXPECT_TRUE(third) << "still held after the first let go: " << third.error();
}

// Another program that holds a port open: sleep, the port its standard
// input, opened (and held exclusively, if asked) before the exec.
class holder {
 public:
  // As user (root unless another is given).
  holder(const std::string& path, bool exclusive, uid_t user = 0) : pid_(::fork()) {
    if (pid_ == 0) {
      if (user != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0))
        _exit(125);
      const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      if (fd < 0 || (exclusive && ::ioctl(fd, TIOCEXCL) != 0) || ::dup2(fd, 0) != 0) _exit(126);
      ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~holder() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  holder(const holder&) = delete;
  holder& operator=(const holder&) = delete;

  pid_t pid() const { return pid_; }
  // Whether it holds the port: once it runs sleep, it does.
  bool holding() const {
    for (int i = 0; i < 500; ++i) {
      std::ifstream comm("/proc/" + std::to_string(pid_) + "/comm");
      std::string name;
      if (std::getline(comm, name) && name == "sleep") return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  pid_t pid_;
};

// A port that another program reads would split its bytes with it: refused,
// with the program's name and pid, however the port is named, and even by
// root, whom an exclusive hold does not keep out. The hold is left as found.
TEST(TtyLine, APortAnotherProgramHoldsIsRefusedWithItsNameAndPid) {
  struct {
    const char* legend;
    bool exclusive;
    bool by_link;
  } const cases[] = {
      {"held open, as gpsd holds it", false, false},
      {"held open, opened by a link to it (as /dev/serial/by-id names it)", false, true},
      {"held exclusively", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    support::scratch_folder dir;
    pty p;
    const std::string link = dir / "by-id";
    ASSERT_EQ(::symlink(p.path.c_str(), link.c_str()), 0);
    holder other(p.path, c.exclusive);
    ASSERT_TRUE(other.holding());
    {
      auto made = tty_line::open(c.by_link ? link : p.path);
      EXPECT_FALSE(made);
      EXPECT_EQ(made.error(), "in use by sleep (pid " + std::to_string(other.pid()) + ")");
    }
    expect_held(p.path, c.exclusive, "the other program's hold was changed");
  }
}

// An ordinary user, whom an exclusive hold keeps out, is told who holds the
// port when that is a process of its own, and that someone does when the
// holder is out of its sight (another user's).
TEST(TtyLine, AnOrdinaryUserKeptOutByAnExclusiveHoldIsToldWhoHoldsThePort) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to be the other user and nobody";
  struct {
    const char* legend;
    uid_t holder_user;
    bool seen;
  } const cases[] = {{"its own process", nobody_id, true}, {"root's, out of sight", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    pty p;
    ASSERT_EQ(::chmod(p.path.c_str(), 0666), 0);
    holder other(p.path, true, c.holder_user);
    ASSERT_TRUE(other.holding());
    EXPECT_EQ(as_nobody([&] { return tty_line::open(p.path).error(); }),
              c.seen ? "in use by sleep (pid " + std::to_string(other.pid()) + ")"
                     : "in use by another program");
  }
}

// A port held exclusively by a program out of sight (as under the unit's
// ProtectProc=invisible): a pty keeps the hold while its master is open,
// after the holder has closed it. Refused, root included, and left held.
TEST(TtyLine, AnExclusiveHoldOutOfSightIsRefusedAndLeftAsFound) {
  pty p;
  {
    unique_fd other(::open(p.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(other);
    ASSERT_EQ(::ioctl(other.get(), TIOCEXCL), 0);
  }
  if (!held_exclusively(p.path))
    GTEST_SKIP() << "root cannot read the exclusive flag here (qemu-user knows no TIOCGEXCL), "
                    "so a hold out of sight cannot be seen";
  {
    auto made = tty_line::open(p.path);
    EXPECT_FALSE(made);
    EXPECT_EQ(made.error(), ::geteuid() == 0
                                ? "in use by another program, which holds it exclusively"
                                : "in use by another program");
  }
  expect_held(p.path, true, "the other program's hold was let go");
}

// How far the line's next sentence end is, in characters from the next one
// it gives: a line end it holds, else what it holds and the rest it guesses;
// nothing once a look found the line quiet.
TEST(TtyLine, SaysWhereTheSentenceItIsReceivingEnds) {
  pty p;
  auto l = open_tty(p.path);
  ASSERT_TRUE(l);
  l->set_format(line_format{});
  const std::string hdm = "$IIHDM,293.0,M*2A\n";  // 18 with its line end
  line_event e;
  p.write(hdm + "$IIHDM,2");
  ASSERT_TRUE(readable(l->fd(), 1000));
  // All of it, should the pty pass it on in two.
  do l->on_readable();
  while (readable(l->fd(), 50));
  auto expect_ahead = [&](std::size_t characters, bool held, const char* what) {
    const std::optional<pc::sentence_ahead> ahead = l->sentence_end();
    ASSERT_TRUE(ahead) << what;
    EXPECT_EQ(ahead->characters, characters) << what;
    EXPECT_EQ(ahead->held, held) << what;
  };
  expect_ahead(18, true, "the line end it holds");
  for (std::size_t i = 0; i < 18; ++i) ASSERT_TRUE(l->next(e));
  expect_ahead(8 + 10, false, "the 8 it holds and 10 to come");
  while (l->next(e)) {
  }
  expect_ahead(10, false, "10 to come");
  l->on_readable();
  EXPECT_FALSE(l->sentence_end().has_value()) << "a quiet line is waited on";
}

TEST(TtyLine, APtyHasNoModemLinesAndCostsNoWakeUps) {
  pty p;
  auto l = open_tty(p.path);
  ASSERT_TRUE(l);
  l->set_modem_control(true, true);
  EXPECT_EQ(l->timeout(), std::nullopt) << "no timer for modem lines a pty does not have";
  line_event e;
  EXPECT_FALSE(l->next(e)) << "no modem-line event from a device without them";
}

TEST(TtyLine, ADeviceThatVanishesIsReopenedWhenThePathLeadsToOneAgain) {
  support::scratch_folder dir;
  const std::string com1 = dir / "com1";
  auto first = std::make_unique<pty>();
  pty second;  // made now, so that it is not the first one's number reused
  ASSERT_EQ(::symlink(first->path.c_str(), com1.c_str()), 0);
  virtual_clock clock;
  auto l = open_tty(com1, clock.fn());
  ASSERT_TRUE(l);
  l->set_format(line_format{});
  first->write("$IIMTW,18.5,C*10\r\n");
  EXPECT_EQ(receive(*l, 18), "$IIMTW,18.5,C*10\r\n");
  EXPECT_EQ(l->status().state, line::link_state::port_open);

  ::testing::internal::CaptureStderr();
  first.reset();  // the adapter is pulled out
  ASSERT_TRUE(readable(l->fd(), 1000)) << "a hang-up must wake the delivery thread";
  l->on_readable();
  EXPECT_LT(l->fd(), 0) << "still holding a device that has gone";
  EXPECT_EQ(l->status().state, line::link_state::device_gone);
  EXPECT_FALSE(l->wants_input());
  EXPECT_EQ(l->timeout(), 1000ms);

  // A second later the path still leads nowhere: quiet, and again in a second.
  clock.advance(1s);
  l->on_timer();
  EXPECT_LT(l->fd(), 0);
  EXPECT_EQ(l->timeout(), 1000ms);

  // The link now leads to another device, but it is not yet time to look.
  ASSERT_EQ(::unlink(com1.c_str()), 0);
  make_cooked(second.path);
  ASSERT_EQ(::symlink(second.path.c_str(), com1.c_str()), 0);
  clock.advance(500ms);
  l->on_timer();
  EXPECT_LT(l->fd(), 0);
  clock.advance(500ms);
  l->on_timer();
  ASSERT_GE(l->fd(), 0) << "not reopened";
  EXPECT_EQ(l->status().state, line::link_state::port_open);
  std::string journal = ::testing::internal::GetCapturedStderr();

  {
    SCOPED_TRACE("the new device");
    expect_raw(settings_of(second.path), line_format{});
  }
  second.write("$IIDBT,044.1,f,013.4,M,007.3,F*12\r\n");
  EXPECT_EQ(receive(*l, 35), "$IIDBT,044.1,f,013.4,M,007.3,F*12\r\n");

  EXPECT_NE(journal.find(com1 + ": device lost"), std::string::npos) << journal;
  EXPECT_NE(journal.find(com1 + ": device back"), std::string::npos) << journal;
}

// A device back behind its path while another program holds it (gpsd's
// hot-plugging takes a USB adapter as it comes): not taken beside it, the
// journal told once, and taken once the other lets go.
TEST(TtyLine, ADeviceBackButHeldByAnotherProgramIsTakenOnceItIsLetGo) {
  support::scratch_folder dir;
  const std::string com1 = dir / "com1";
  auto first = std::make_unique<pty>();
  pty second;
  ASSERT_EQ(::symlink(first->path.c_str(), com1.c_str()), 0);
  virtual_clock clock;
  auto l = open_tty(com1, clock.fn());
  ASSERT_TRUE(l);

  ::testing::internal::CaptureStderr();
  first.reset();
  ASSERT_TRUE(readable(l->fd(), 1000));
  l->on_readable();
  ASSERT_LT(l->fd(), 0);
  ASSERT_EQ(::unlink(com1.c_str()), 0);
  ASSERT_EQ(::symlink(second.path.c_str(), com1.c_str()), 0);
  auto other = std::make_unique<holder>(second.path, false);
  ASSERT_TRUE(other->holding());
  const std::string told = com1 + ": device back, but in use by sleep (pid " +
                           std::to_string(other->pid()) + "); trying again every second";
  for (int second_look = 0; second_look < 3; ++second_look) {
    clock.advance(1s);
    l->on_timer();
    EXPECT_LT(l->fd(), 0) << "taken beside the other program";
  }
  other.reset();
  clock.advance(1s);
  l->on_timer();
  EXPECT_GE(l->fd(), 0) << "not taken once the other let go";
  const std::string journal = ::testing::internal::GetCapturedStderr();

  std::size_t times = 0;
  for (std::size_t at = journal.find(told); at != std::string::npos;
       at = journal.find(told, at + 1))
    ++times;
  EXPECT_EQ(times, 1u) << journal;
  EXPECT_NE(journal.find(com1 + ": device back\n"), std::string::npos) << journal;
}

}  // namespace
