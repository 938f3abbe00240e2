// The PC BIOS serial service (interrupt 14h): functions and the bits of the
// initialisation parameter byte.
#pragma once

#include <cstdint>

// Functions (AH), and the port numbers (DX).
inline constexpr int bios_com_init = 0;  // initialise the port, then report its status
inline constexpr int bios_com_send = 1;
inline constexpr int bios_com_receive = 2;
inline constexpr int bios_com_status = 3;  // line status (high byte), modem status (low byte)
inline constexpr int bios_com1 = 0;

// The result's high byte is LSR; bit 7 there means the port did not answer.
inline constexpr int bios_com_timeout = 0x8000;

// ---- Parameter byte of bios_com_init ----

// Bits 7-5: the speed.
inline constexpr std::uint8_t bios_com_speed_mask = 0xE0;
inline constexpr int bios_com_speed_shift = 5;
inline constexpr std::uint8_t bios_com_110 = 0x00;
inline constexpr std::uint8_t bios_com_150 = 0x20;
inline constexpr std::uint8_t bios_com_300 = 0x40;
inline constexpr std::uint8_t bios_com_600 = 0x60;
inline constexpr std::uint8_t bios_com_1200 = 0x80;
inline constexpr std::uint8_t bios_com_2400 = 0xA0;
inline constexpr std::uint8_t bios_com_4800 = 0xC0;
inline constexpr std::uint8_t bios_com_9600 = 0xE0;
// Bits 4-3: the parity (x0 none, 01 odd, 11 even).
inline constexpr std::uint8_t bios_com_no_parity = 0x00;
inline constexpr std::uint8_t bios_com_odd_parity = 0x08;
inline constexpr std::uint8_t bios_com_even_parity = 0x18;
// Bit 2: the stop bits.
inline constexpr std::uint8_t bios_com_stop1 = 0x00;
inline constexpr std::uint8_t bios_com_stop2 = 0x04;
// Bits 1-0: the word length.
inline constexpr std::uint8_t bios_com_chr5 = 0x00;
inline constexpr std::uint8_t bios_com_chr6 = 0x01;
inline constexpr std::uint8_t bios_com_chr7 = 0x02;
inline constexpr std::uint8_t bios_com_chr8 = 0x03;
// Bits 4-0 go to the UART's LCR unchanged: the parity, stop and word-length
// bits sit where the chip has them.
inline constexpr std::uint8_t bios_com_lcr_bits = 0x1F;
