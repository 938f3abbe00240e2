// The 8259A interrupt controller's ports and commands, shared by the chip's
// model and by the drivers that acknowledge it.
#pragma once

#include <cstdint>

// ---- The master controller of a PC ----

inline constexpr std::uint16_t pic_master_command = 0x20;  // OCW2, OCW3; reads IRR or ISR
inline constexpr std::uint16_t pic_master_data = 0x21;     // OCW1 (the mask); reads IMR
inline constexpr int pic_master_vector_base = 0x08;        // IRQ 0-7 are vectors 0x08-0x0F
inline constexpr int pic_irq_count = 8;

// The mask bit (OCW1), or request and in-service bit, of one IRQ line.
constexpr std::uint8_t pic_irq_bit(int irq) { return static_cast<std::uint8_t>(1u << irq); }

// ---- ICW1, written to the command port: bit 4 set starts initialisation,
// which is the BIOS's ----

inline constexpr std::uint8_t pic_icw1 = 0x10;  // this is ICW1

// ---- OCW2, written to the command port: bits 4 and 3 clear ----

inline constexpr std::uint8_t pic_ocw2_command = 0xE0;  // mask of the R, SL and EOI bits
inline constexpr std::uint8_t pic_eoi = 0x20;           // non-specific end of interrupt
inline constexpr std::uint8_t pic_specific_eoi = 0x60;  // end of the IRQ in bits 2-0
inline constexpr std::uint8_t pic_ocw2_level = 0x07;

// ---- OCW3, written to the command port: bit 3 set, bit 4 clear ----

inline constexpr std::uint8_t pic_ocw3 = 0x08;           // this is OCW3
inline constexpr std::uint8_t pic_ocw3_read = 0x02;      // RR: change what the command port reads
inline constexpr std::uint8_t pic_ocw3_read_isr = 0x01;  // RIS: read ISR (else IRR)
