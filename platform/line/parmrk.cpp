#include "platform/line/parmrk.h"

namespace line {

namespace {

constexpr std::uint8_t mark_byte = 0377;

line_event character(std::uint8_t value, std::uint8_t errors = err_none) {
  return line_event{line_event::character, value, errors};
}

}  // namespace

int parmrk_decoder::feed(std::uint8_t byte, line_event events[2]) {
  switch (state_) {
    case state::plain:
      if (byte == mark_byte) {
        state_ = state::mark;
        return 0;
      }
      events[0] = character(byte);
      return 1;
    case state::mark:
      if (byte == mark_byte) {
        state_ = state::plain;
        events[0] = character(mark_byte);
        return 1;
      }
      if (byte == 0) {
        state_ = state::mark_nul;
        return 0;
      }
      // Not a mark the kernel makes (the settings were not ours when it came):
      // the \377 was a character, and this byte starts afresh.
      state_ = state::plain;
      events[0] = character(mark_byte);
      return 1 + feed(byte, events + 1);
    case state::mark_nul:
      state_ = state::plain;
      events[0] = byte == 0 ? character(0, err_break) : character(byte, marked_error_);
      return 1;
  }
  return 0;
}

}  // namespace line
