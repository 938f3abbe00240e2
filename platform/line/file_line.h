// COM1 wired to a capture file or a FIFO: its bytes replayed at line speed.
//
// The bytes are read only as the line takes them: a small buffer is refilled
// when it has run half empty, and while it is full nobody needs to wait for
// the file, so a replay neither loses a byte nor spins. At the end of a file
// the line goes quiet. A FIFO has no end: writers may come and go, each
// one's bytes are replayed in turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "platform/line/host_line.h"
#include "platform/line/unique_fd.h"

namespace line {

class file_line final : public host_line {
 public:
  // Bytes read ahead of the line, at most.
  static constexpr std::size_t buffer_size = 1024;

  // Opens a regular file or a FIFO; the reason when it cannot be opened.
  static opened<file_line> open(std::string name, const std::string& path);

  std::string name() const override { return name_; }
  int fd() const override { return file_.get(); }
  void on_readable() override;
  bool wants_input() const override;
  bool next(line_event& event) override;
  void set_format(const line_format&) override {}
  void set_modem_control(bool, bool) override {}
  // A recording does not listen.
  void transmit(std::uint8_t) override {}
  link_status status() const override {
    return {file_ || !buffer_.empty() ? link_state::replaying : link_state::end_of_capture};
  }
  void set_capture(byte_sink* capture) override { capture_ = capture; }

 private:
  file_line(std::string name, unique_fd file);

  std::string name_;
  unique_fd file_;  // none once a file has been read to its end
  std::deque<std::uint8_t> buffer_;
  byte_sink* capture_ = nullptr;
};

}  // namespace line
