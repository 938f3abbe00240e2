// Undoing the marks a serial port puts on what it received.
//
// Asked to report line errors in band (INPCK and PARMRK, with IGNPAR, IGNBRK
// and ISTRIP off), the kernel passes each received character through, except:
//   \377 \377    a received 0xFF, doubled so that it is not taken for a mark
//   \377 \0 c    c, received with a parity or framing error
//   \377 \0 \0   a break
// The marks arrive split across reads like any other bytes.
#pragma once

#include <cstdint>

#include "platform/line/host_line.h"

namespace line {

class parmrk_decoder {
 public:
  // The error a marked character carries. The mark does not say which it
  // was: with parity on, a parity error is the usual one; with none, it can
  // only be framing.
  void set_marked_error(line_error error) { marked_error_ = error; }

  // Takes the next byte read from the port. Returns how many events it
  // completes (0 to 2), written to events.
  int feed(std::uint8_t byte, line_event events[2]);

 private:
  enum class state : std::uint8_t {
    plain,     // between characters
    mark,      // after a \377
    mark_nul,  // after \377 \0
  };
  state state_ = state::plain;
  line_error marked_error_ = err_framing;
};

}  // namespace line
