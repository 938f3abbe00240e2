// COM1 wired to a pipe, the way a serial port or a socket feeds
// one: for tests and benchmarks of the real-time delivery thread.
//
//   pipe_line line;
//   pc::machine machine(line, line);
//   run::delivery delivery(machine, line, on_served);
//   line.feed("$IIDBT,...\r\n");      // from any thread
//
// It reads everything the pipe holds whenever it is readable (a live feed),
// and keeps what the UART transmits. Like every line it is called only under
// the machine's lock; read transmitted() under machine.locked() too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pc/byte_source.h"
#include "platform/pc/serial_backend.h"

class pipe_line : public pc::serial_backend, public pc::byte_source {
 public:
  pipe_line();  // throws std::system_error when there is no pipe
  ~pipe_line() override;
  pipe_line(const pipe_line&) = delete;
  pipe_line& operator=(const pipe_line&) = delete;

  // Writes bytes into the pipe: at most what it holds (64 KiB on Linux).
  void feed(std::string_view bytes);
  const std::string& transmitted() const { return transmitted_; }
  // What it has read and not yet given to the UART.
  std::string_view held() const { return std::string_view(waiting_).substr(taken_); }

  int fd() const override { return read_fd_; }
  void on_readable() override;
  bool wants_input() const override { return true; }
  bool next(pc::line_event& event) override;
  void set_format(const pc::line_format&) override {}
  void set_modem_control(bool, bool) override {}
  void transmit(std::uint8_t byte) override { transmitted_.push_back(static_cast<char>(byte)); }

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
  std::string waiting_;
  std::size_t taken_ = 0;  // of waiting_
  std::string transmitted_;
};
