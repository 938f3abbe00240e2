// COM1 wired to a serial port of the host (a terminal device: /dev/ttyS0,
// /dev/ttyUSB0, a pty in the tests).
//
// The port is opened without becoming the controlling terminal and without
// waiting for carrier, and only when no other program holds it (see
// port_holders.h): one that /proc shows holding it open, or that holds it
// exclusively, which root would pass. It is then held exclusively (a second
// program that opens it is refused, all but root) and locked (a second
// nmeamon is refused, root included), and let go at the end. The UART's
// registers set its format (raw, exactly the asked size, parity and stop
// bits and speed); its own settings come back when the line is closed, and
// the exclusive hold is cleared only if this program set it. DTR and RTS
// follow MCR; CTS, DSR, RI and DCD are looked at five times a second where
// the device has them; parity and framing errors and breaks come in band
// (see parmrk.h), overruns from the driver's error counters where it keeps
// them.
//
// The line says how many characters the sentence it is receiving probably
// still needs (sentence_pace.h), so that the delivery wakes when the whole
// sentence has come rather than at each of the device's reads: a device
// wakes its reader at every batch it passes on (a 16550 at each FIFO
// trigger, a USB adapter at its latency timer, a pty at each write), and a
// minimum count (VMIN) does not change that, it only keeps the reader's
// poll from returning. A look that finds nothing there tells the pace that
// the line is quiet, and it is then waited on with no time-out.
//
// A device that errors or hangs up (a USB adapter pulled out, a pty whose
// other side closed) leaves the line quiet; the path is opened again about
// once a second until it is back (and held by no other program, as far as
// /proc and an exclusive hold tell: gpsd is asked at start-up only, by
// open_com1), so a symlink re-pointed at a new device works too.
#pragma once

#include <linux/serial.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "platform/host/clock.h"
#include "platform/host/report.h"
#include "platform/line/host_line.h"
#include "platform/line/parmrk.h"
#include "platform/line/sentence_pace.h"
#include "platform/line/unique_fd.h"

namespace line {

// A port's settings made raw, with exactly the asked size, parity, stop bits
// and speed, and line errors marked in band; the rest as in `from`.
termios raw_settings(const termios& from, const line_format& format);

class tty_line final : public host_line {
 public:
  // Events held for the line, at most; the port's own buffer holds the rest.
  static constexpr std::size_t event_limit = 1024;

  // Opens the device at path; the reason when it cannot be used: missing,
  // not permitted, in use, not a terminal device.
  static opened<tty_line> open(const std::string& path, platform::clock_fn clock = {});
  ~tty_line() override;

  std::string name() const override { return path_; }
  int fd() const override { return device_.port.get(); }
  void on_readable() override;
  bool wants_input() const override;
  std::optional<std::chrono::milliseconds> timeout() const override;
  void on_timer() override;
  std::optional<pc::sentence_ahead> sentence_end() const override;
  bool next(line_event& event) override;
  void set_format(const line_format& format) override;
  void set_modem_control(bool dtr, bool rts) override;
  // Written if the port takes it at once; a full transmit buffer loses it.
  void transmit(std::uint8_t byte) override;
  link_status status() const override {
    return {device_.port ? link_state::port_open : link_state::device_gone};
  }
  void set_capture(byte_sink* capture) override { capture_ = capture; }

 private:
  // An open device and what was learnt on opening it.
  struct device {
    unique_fd port;
    termios saved{};         // its settings before it was ours
    bool exclusive = false;  // held exclusively, by this program
    bool has_modem_lines = false;
    bool has_counters = false;
  };

  tty_line(std::string path, device taken, platform::clock_fn clock);
  // Takes the device at path; the reason when it cannot.
  static platform::result<device> take(const std::string& path);
  void attach(device taken);
  void release();
  void lose(const std::string& why);
  void apply_format();
  void apply_modem_control();
  void look_at_modem_lines();
  void look_at_counters();

  std::string path_;
  platform::clock_fn clock_;
  device device_;  // no port while the device is away
  serial_icounter_struct counters_{};
  std::uint8_t modem_lines_ = 0;  // modem_line bits as last seen
  bool overrun_pending_ = false;  // the next character comes after a loss
  line_format format_{};
  bool format_set_ = false;
  bool dtr_ = false;
  bool rts_ = false;
  bool modem_control_set_ = false;
  parmrk_decoder decoder_;
  std::deque<line_event> events_;
  sentence_pace pace_;
  byte_sink* capture_ = nullptr;
  platform::steady_time next_look_{};  // at the modem lines, or for the device
  // A device that comes and goes again and again is journaled once a
  // minute; the exit report does not count it.
  platform::recurring_condition lost_condition_;
  bool lost_ = false;  // away since the last time it was taken
  // Why the device, back, was not taken again, as the journal last heard.
  std::string told_in_use_;
};

}  // namespace line
