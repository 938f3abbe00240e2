#include "platform/line/tty_line.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

#include "platform/host/report.h"
#include "platform/line/port_holders.h"

namespace line {

namespace {

constexpr std::chrono::milliseconds modem_look_interval{200};
constexpr std::chrono::seconds reopen_interval{1};

// A user's or a group's name, its number when it has none.
std::string user_name(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
  return std::to_string(uid);
}

std::string group_name(gid_t gid) {
  group entry{};
  group* found = nullptr;
  char buffer[4096];
  if (::getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found) return found->gr_name;
  return std::to_string(gid);
}

// A mode as ls shows it: "crw-rw----".
std::string mode_text(mode_t mode) {
  std::string text = S_ISCHR(mode) ? "c" : "-";
  const mode_t bits[] = {S_IRUSR, S_IWUSR, S_IXUSR, S_IRGRP, S_IWGRP,
                         S_IXGRP, S_IROTH, S_IWOTH, S_IXOTH};
  for (std::size_t i = 0; i < std::size(bits); ++i) text += (mode & bits[i]) ? "rwx"[i % 3] : '-';
  return text;
}

// Why we may not open the device, for the user who may not: its mode, owner
// and group, then who may read and write it. Serial ports usually belong to
// a group made for them (dialout; uucp on some systems), which a user joins.
std::string access_advice(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  const std::string owner = user_name(st.st_uid);
  const std::string group = group_name(st.st_gid);
  std::string facts = "mode " + mode_text(st.st_mode) + ", owner " + owner + ", group " + group;
  const bool owner_may = (st.st_mode & S_IRUSR) && (st.st_mode & S_IWUSR);
  const bool group_may = (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP);
  const bool anyone_may = (st.st_mode & S_IROTH) && (st.st_mode & S_IWOTH);
  // Something other than the mode refuses (an access list, a security module).
  if (anyone_may) return facts;
  // Joining root's group is no advice to give.
  if (group_may && st.st_gid != 0)
    return facts + ": add your user to the " + group + " group, then log in again";
  std::string who = owner_may ? owner : "root";
  if (group_may) who += " and the " + group + " group";
  return facts + ": only " + who + " may read and write it";
}

struct speed_entry {
  unsigned baud;
  speed_t code;
};
constexpr speed_entry speeds[] = {
    {50, B50},       {75, B75},         {110, B110},   {134, B134},     {150, B150},
    {200, B200},     {300, B300},       {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600}, {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200},
};

// The standard speed nearest to the one asked for.
speed_t speed_code(unsigned baud) {
  const speed_entry* best = &speeds[0];
  for (const speed_entry& s : speeds) {
    if (std::abs(static_cast<long>(s.baud) - static_cast<long>(baud)) <
        std::abs(static_cast<long>(best->baud) - static_cast<long>(baud)))
      best = &s;
  }
  return best->code;
}

tcflag_t size_flag(unsigned data_bits) {
  switch (data_bits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      return CS8;
  }
}

std::uint8_t modem_bits(int status) {
  std::uint8_t bits = 0;
  if (status & TIOCM_CTS) bits |= modem_cts;
  if (status & TIOCM_DSR) bits |= modem_dsr;
  if (status & TIOCM_RNG) bits |= modem_ri;
  if (status & TIOCM_CAR) bits |= modem_dcd;
  return bits;
}

}  // namespace

// The usual raw-mode helpers leave the stop bits and parity as they found
// them; here each is set or cleared as asked.
termios raw_settings(const termios& from, const line_format& format) {
  termios t = from;
  t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON | IXOFF |
                 IXANY | IMAXBEL);
  // Errors and breaks come marked in band, for the UART's line status.
  t.c_iflag |= INPCK | PARMRK;
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= size_flag(format.data_bits) | CREAD | CLOCAL;
  if (format.parity != parity_t::none) t.c_cflag |= PARENB;
  if (format.parity == parity_t::odd) t.c_cflag |= PARODD;
  if (format.stop_bits == 2) t.c_cflag |= CSTOPB;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  speed_t speed = speed_code(format.baud);
  ::cfsetispeed(&t, speed);
  ::cfsetospeed(&t, speed);
  return t;
}

platform::result<tty_line::device> tty_line::take(const std::string& path) {
  using taken_device = platform::result<device>;
  unique_fd port(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!port) {
    int error = errno;
    if (error == EBUSY) {
      // Another program holds it exclusively: named when it can be seen.
      struct stat st {};
      std::optional<port_holder> holder;
      if (::stat(path.c_str(), &st) == 0) holder = process_holding(st.st_rdev, -1);
      return taken_device::failed(holder ? in_use_by(*holder) : "in use by another program");
    }
    std::string reason = std::string("cannot open: ") + std::strerror(error);
    if (error == EACCES || error == EPERM)
      if (std::string advice = access_advice(path); !advice.empty()) reason += " (" + advice + ")";
    return taken_device::failed(reason);
  }
  if (!::isatty(port.get())) return taken_device::failed("not a serial port, capture file or FIFO");
  // A port that another program reads is not shared: the two would split
  // its bytes. Whoever /proc shows holding it is named; one that holds it
  // exclusively keeps out all but root, so root asks (before its own hold).
  struct stat st {};
  if (::fstat(port.get(), &st) == 0)
    if (std::optional<port_holder> holder = process_holding(st.st_rdev, port.get()))
      return taken_device::failed(in_use_by(*holder));
  int held_exclusively = 0;
  if (::ioctl(port.get(), TIOCGEXCL, &held_exclusively) == 0 && held_exclusively)
    return taken_device::failed("in use by another program, which holds it exclusively");
  // The lock keeps out every program that locks the port as it opens it,
  // this one included.
  if (::flock(port.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return taken_device::failed("in use by another program");
    return taken_device::failed(std::string("cannot lock: ") + std::strerror(errno));
  }
  device taken;
  if (::tcgetattr(port.get(), &taken.saved) != 0)
    return taken_device::failed(std::string("cannot read its settings: ") + std::strerror(errno));
  taken.exclusive = ::ioctl(port.get(), TIOCEXCL) == 0;
  int status = 0;
  taken.has_modem_lines = ::ioctl(port.get(), TIOCMGET, &status) == 0;
  serial_icounter_struct counters{};
  taken.has_counters = ::ioctl(port.get(), TIOCGICOUNT, &counters) == 0;
  taken.port = std::move(port);
  return taken;
}

opened<tty_line> tty_line::open(const std::string& path, platform::clock_fn clock) {
  platform::result<device> taken = take(path);
  if (!taken) return opened<tty_line>::failed(taken.error());
  return std::unique_ptr<tty_line>(new tty_line(path, std::move(taken.value()), std::move(clock)));
}

tty_line::tty_line(std::string path, device taken, platform::clock_fn clock)
    : path_(std::move(path)),
      clock_(platform::or_steady_clock(std::move(clock))),
      lost_condition_({}, path_ + ": device lost", clock_) {
  attach(std::move(taken));
}

tty_line::~tty_line() { release(); }

// Puts a newly taken device in the state the machine has asked for so far.
void tty_line::attach(device taken) {
  device_ = std::move(taken);
  decoder_ = parmrk_decoder();
  overrun_pending_ = false;
  if (format_set_) apply_format();
  if (modem_control_set_) apply_modem_control();
  if (device_.has_counters) ::ioctl(device_.port.get(), TIOCGICOUNT, &counters_);
  next_look_ = clock_() + modem_look_interval;
  look_at_modem_lines();
}

// Gives the device back as it was found.
void tty_line::release() {
  if (!device_.port) return;
  ::tcsetattr(device_.port.get(), TCSANOW, &device_.saved);
  if (device_.exclusive) ::ioctl(device_.port.get(), TIOCNXCL);
  device_.port.reset();
}

void tty_line::lose(const std::string& why) {
  release();
  pace_.quiet();
  if (device_.has_modem_lines && modem_lines_ != 0) {
    // Whatever was at the other end has gone with it.
    modem_lines_ = 0;
    events_.push_back(line_event{line_event::modem_lines, 0, err_none});
  }
  if (!lost_)
    lost_condition_.happened(path_ + ": device lost (" + why + "); trying again every second");
  lost_ = true;
  next_look_ = clock_() + reopen_interval;
}

bool tty_line::wants_input() const { return device_.port && events_.size() <= event_limit / 2; }

void tty_line::on_readable() {
  if (!device_.port) return;
  if (device_.has_counters) look_at_counters();
  std::uint8_t bytes[event_limit];
  std::size_t room = event_limit - std::min(events_.size(), event_limit);
  if (room == 0) return;
  ssize_t got = ::read(device_.port.get(), bytes, room);
  if (got == 0) {
    lose("hung up");
    return;
  }
  if (got < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      pace_.quiet();
    else if (errno != EINTR)
      lose(std::strerror(errno));
    return;
  }
  // The characters, marks undone, for the capture: at most two a byte.
  std::uint8_t received[2 * event_limit];
  std::size_t received_count = 0;
  for (ssize_t i = 0; i < got; ++i) {
    line_event decoded[2];
    int count = decoder_.feed(bytes[i], decoded);
    for (int k = 0; k < count; ++k) {
      if (overrun_pending_) {
        decoded[k].errors |= err_overrun;
        overrun_pending_ = false;
      }
      events_.push_back(decoded[k]);
      if (decoded[k].kind != line_event::character) continue;
      received[received_count++] = decoded[k].value;
      pace_.take(decoded[k].value);
    }
  }
  if (capture_ && received_count > 0) capture_->write(received, received_count);
}

void tty_line::look_at_counters() {
  serial_icounter_struct now{};
  if (::ioctl(device_.port.get(), TIOCGICOUNT, &now) != 0) return;
  if (now.overrun != counters_.overrun || now.buf_overrun != counters_.buf_overrun)
    overrun_pending_ = true;
  counters_ = now;
}

void tty_line::look_at_modem_lines() {
  if (!device_.has_modem_lines) return;
  int status = 0;
  if (::ioctl(device_.port.get(), TIOCMGET, &status) != 0) return;
  std::uint8_t bits = modem_bits(status);
  if (bits == modem_lines_) return;
  modem_lines_ = bits;
  events_.push_back(line_event{line_event::modem_lines, bits, err_none});
}

std::optional<std::chrono::milliseconds> tty_line::timeout() const {
  if (device_.port && !device_.has_modem_lines) return std::nullopt;
  return platform::milliseconds_until(next_look_, clock_());
}

void tty_line::on_timer() {
  platform::steady_time now = clock_();
  if (now < next_look_) return;
  if (device_.port) {
    look_at_modem_lines();
    next_look_ = now + modem_look_interval;
    return;
  }
  platform::result<device> taken = take(path_);
  if (taken) {
    attach(std::move(taken.value()));
    lost_condition_.over(path_ + ": device back");
    lost_ = false;
    told_in_use_.clear();
    return;
  }
  // Back, but another program took it (gpsd's hot-plugging, say): told once
  // a holder, not every second.
  const std::string& refused = taken.error();
  if (refused.starts_with("in use") && refused != told_in_use_) {
    platform::journal(path_ + ": device back, but " + refused + "; trying again every second");
    told_in_use_ = refused;
  }
  next_look_ = now + reopen_interval;
}

std::optional<pc::sentence_ahead> tty_line::sentence_end() const {
  const auto line_end = std::find_if(events_.begin(), events_.end(), [](const line_event& e) {
    return e.kind == line_event::character && e.value == '\n';
  });
  if (line_end != events_.end())
    return pc::sentence_ahead{
        static_cast<std::size_t>(std::distance(events_.begin(), line_end)) + 1, true};
  const std::optional<std::size_t> to_come = pace_.to_come();
  if (!to_come) return std::nullopt;
  return pc::sentence_ahead{events_.size() + *to_come, *to_come == 0};
}

bool tty_line::next(line_event& event) {
  if (events_.empty()) return false;
  event = events_.front();
  events_.pop_front();
  return true;
}

void tty_line::set_format(const line_format& format) {
  format_ = format;
  format_set_ = true;
  decoder_.set_marked_error(format.parity == parity_t::none ? err_framing : err_parity);
  if (device_.port) apply_format();
}

void tty_line::apply_format() {
  termios t{};
  if (::tcgetattr(device_.port.get(), &t) != 0) return;
  termios raw = raw_settings(t, format_);
  ::tcsetattr(device_.port.get(), TCSANOW, &raw);
}

void tty_line::set_modem_control(bool dtr, bool rts) {
  dtr_ = dtr;
  rts_ = rts;
  modem_control_set_ = true;
  if (device_.port) apply_modem_control();
}

void tty_line::apply_modem_control() {
  if (!device_.has_modem_lines) return;
  int raise = (dtr_ ? TIOCM_DTR : 0) | (rts_ ? TIOCM_RTS : 0);
  int drop = (dtr_ ? 0 : TIOCM_DTR) | (rts_ ? 0 : TIOCM_RTS);
  if (raise) ::ioctl(device_.port.get(), TIOCMBIS, &raise);
  if (drop) ::ioctl(device_.port.get(), TIOCMBIC, &drop);
}

void tty_line::transmit(std::uint8_t byte) {
  if (!device_.port) return;
  [[maybe_unused]] ssize_t written = ::write(device_.port.get(), &byte, 1);
}

}  // namespace line
