/*
 * Plays queued line events to a machine and records what comes back from its UART. Pushes append
 * to one queue that next() empties from the front, so characters, errors and modem changes keep
 * their relative order.
 */
#include "tests/support/scripted_line.h"

void scripted_line::push(std::string_view bytes) {
  for (const char c : bytes) {
    script_.push_back({pc::line_event::character, static_cast<std::uint8_t>(c), pc::err_none});
  }
}

void scripted_line::push_error(std::uint8_t byte, std::uint8_t errors) {
  script_.push_back({pc::line_event::character, byte, errors});
}

void scripted_line::push_modem(std::uint8_t lines) {
  script_.push_back({pc::line_event::modem_lines, lines, pc::err_none});
}

bool scripted_line::next(pc::line_event& event) {
  // An empty script leaves event untouched.
  if (script_.empty()) return false;
  event = script_.front();
  script_.pop_front();
  return true;
}

void scripted_line::set_format(const pc::line_format& format) {
  format_ = format;
  ++format_calls_;
}

void scripted_line::set_modem_control(bool dtr, bool rts) {
  dtr_ = dtr;
  rts_ = rts;
}

void scripted_line::transmit(std::uint8_t byte) { transmitted_.push_back(static_cast<char>(byte)); }

std::chrono::nanoseconds run_line(pc::machine& machine, std::chrono::nanoseconds now) {
  machine.step(now);
  // The due time is asked for again after each step, since a step may schedule more work; with
  // nothing pending, now stays at the last time stepped.
  while (const auto due = machine.next_due()) {
    now = *due;
    machine.step(now);
  }
  return now;
}
