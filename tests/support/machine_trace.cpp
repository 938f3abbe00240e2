/*
 * Forwards each call to the machine and appends an event to the caller's vector, in call order.
 * Reads are noted after the call, since their result is part of the event; writes are noted before
 * it.
 */
#include "tests/support/machine_trace.h"

std::uint8_t machine_trace::in(std::uint16_t port) {
  const std::uint8_t value = machine_.in(port);
  trace_.push_back({io_event::in, port, value});
  return value;
}

void machine_trace::out(std::uint16_t port, std::uint8_t value) {
  trace_.push_back({io_event::out, port, value});
  machine_.out(port, value);
}

interrupt_handler machine_trace::get_vector(int vector) {
  const interrupt_handler handler = machine_.get_vector(vector);
  trace_.push_back({io_event::get_vector, vector, 0, handler});
  return handler;
}

void machine_trace::set_vector(int vector, interrupt_handler handler) {
  trace_.push_back({io_event::set_vector, vector, 0, handler});
  machine_.set_vector(vector, handler);
}

// The port is passed on but not recorded, so calls that differ only in it compare equal.
int machine_trace::bios_serial(int cmd, std::uint8_t abyte, int port) {
  trace_.push_back({io_event::bios, cmd, abyte});
  return machine_.bios_serial(cmd, abyte, port);
}
