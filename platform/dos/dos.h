// What the DOS platform's own files share: start-up and end of the
// services, and the handlers in entry.S.
#pragma once

#include <cstdint>

extern "C" {
// Set by the Ctrl-C and Ctrl-Break handlers; the keyboard reports it as a key.
extern volatile std::uint8_t dos_break_requested;
void dos_break_handler();
void dos_critical_handler();
}

namespace dos {

// DOS's own services: the INT 21h functions used, by the number in AH.
namespace int21 {
inline constexpr std::uint8_t get_date = 0x2A;
inline constexpr std::uint8_t set_date = 0x2B;
inline constexpr std::uint8_t get_time = 0x2C;
inline constexpr std::uint8_t create = 0x3C;
inline constexpr std::uint8_t open = 0x3D;
inline constexpr std::uint8_t close = 0x3E;
inline constexpr std::uint8_t write = 0x40;
inline constexpr std::uint8_t seek = 0x42;
inline constexpr std::uint8_t commit = 0x68;
}  // namespace int21

// The console: the video page, the colour under the cursor and the cursor.
void console_start();
// The BIOS cursor where the console's is: the screen shows it there, and
// DOS writes there.
void console_place_cursor();
// The cursor where DOS left it after writing to standard output.
void console_follow_cursor();

// The far address of the handler of a vector, and setting one.
std::uint32_t read_vector(int vector);
void write_vector(int vector, std::uint32_t far_address);
// A far address of the program's segment.
std::uint32_t far_address_of(void (*routine)());

// Lines about records that could not be written, for standard output at
// the end.
void report_file_failures();

}  // namespace dos
