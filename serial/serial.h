// SERIAL: the interrupt-driven receive driver for COM1 (4800 baud, 8N1,
// IRQ 4) and its receive queue.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/api/pc.h"

// The receive queue: a ring of 2048 bytes, one writer (serial_isr) and one
// reader (sgetch).
inline constexpr std::int16_t queue_size = 2048;
extern std::uint8_t queue[queue_size];
extern std::atomic<std::int16_t> input_index;   // written by serial_isr only
extern std::atomic<std::int16_t> output_index;  // written by sgetch only

// Line-error counters, raised by the handler and never reset.
extern std::int16_t parity_error;
extern std::int16_t char_overrun;
extern std::int16_t frame_error;
extern std::int16_t break_detect;
extern std::int16_t ring_detect;
// The handler that owned vector 0x0C before install.
extern interrupt_handler old_vector;

void install();
void cleanup();
void serial_isr();
// A byte from the receive queue (0..255), or -1 when it is empty.
std::int16_t sgetch();
void sputch(std::uint8_t ch);
