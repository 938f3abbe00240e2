// The 8250/16450 UART's registers: offsets from the port base and their bits,
// shared by the chip's model and by the driver that programs it.
#pragma once

#include <cstdint>

// ---- The first serial port of a PC ----

inline constexpr std::uint16_t com1_base = 0x3F8;
inline constexpr int com1_irq = 4;  // wired through MCR OUT2
inline constexpr int uart_port_count = 8;

// The baud-rate generator's input: 1.8432 MHz divided by 16.
inline constexpr unsigned uart_clock_rate = 115200;

// ---- Register offsets (RBR, THR and DLL share 0; IER and DLM share 1) ----

inline constexpr std::uint16_t uart_rbr = 0;  // in:  receive buffer (DLAB = 0)
inline constexpr std::uint16_t uart_thr = 0;  // out: transmit holding (DLAB = 0)
inline constexpr std::uint16_t uart_dll = 0;  // divisor latch, low byte (DLAB = 1)
inline constexpr std::uint16_t uart_ier = 1;  // interrupt enable (DLAB = 0)
inline constexpr std::uint16_t uart_dlm = 1;  // divisor latch, high byte (DLAB = 1)
inline constexpr std::uint16_t uart_iir = 2;  // in:  interrupt identification
inline constexpr std::uint16_t uart_fcr = 2;  // out: FIFO control (16550 on; an 8250 has none)
inline constexpr std::uint16_t uart_lcr = 3;  // line control
inline constexpr std::uint16_t uart_mcr = 4;  // modem control
inline constexpr std::uint16_t uart_lsr = 5;  // line status
inline constexpr std::uint16_t uart_msr = 6;  // modem status
inline constexpr std::uint16_t uart_scr = 7;  // scratch

// ---- IER: interrupt enable ----

inline constexpr std::uint8_t uart_ier_rdi = 0x01;   // received data available
inline constexpr std::uint8_t uart_ier_thri = 0x02;  // transmitter holding register empty
inline constexpr std::uint8_t uart_ier_rlsi = 0x04;  // receiver line status
inline constexpr std::uint8_t uart_ier_msi = 0x08;   // modem status
inline constexpr std::uint8_t uart_ier_mask = 0x0F;  // the bits that exist

// ---- IIR: interrupt identification (bits 7-3 read 0: there is no FIFO) ----

inline constexpr std::uint8_t uart_iir_no_int = 0x01;  // no interrupt pending
inline constexpr std::uint8_t uart_iir_id = 0x06;      // mask of the cause
inline constexpr std::uint8_t uart_iir_msi = 0x00;     // modem status
inline constexpr std::uint8_t uart_iir_thri = 0x02;    // transmitter holding register empty
inline constexpr std::uint8_t uart_iir_rdi = 0x04;     // received data available
inline constexpr std::uint8_t uart_iir_rlsi = 0x06;    // receiver line status

// ---- LCR: line control ----

inline constexpr std::uint8_t uart_lcr_dlab = 0x80;    // divisor latch access
inline constexpr std::uint8_t uart_lcr_sbc = 0x40;     // set break
inline constexpr std::uint8_t uart_lcr_spar = 0x20;    // stick parity
inline constexpr std::uint8_t uart_lcr_epar = 0x10;    // even parity
inline constexpr std::uint8_t uart_lcr_parity = 0x08;  // parity enable
inline constexpr std::uint8_t uart_lcr_stop = 0x04;    // 2 stop bits (1.5 with 5-bit words)
inline constexpr std::uint8_t uart_lcr_wlen = 0x03;    // mask of the word length
inline constexpr std::uint8_t uart_lcr_wlen5 = 0x00;
inline constexpr std::uint8_t uart_lcr_wlen6 = 0x01;
inline constexpr std::uint8_t uart_lcr_wlen7 = 0x02;
inline constexpr std::uint8_t uart_lcr_wlen8 = 0x03;

// ---- MCR: modem control ----

inline constexpr std::uint8_t uart_mcr_dtr = 0x01;   // data terminal ready
inline constexpr std::uint8_t uart_mcr_rts = 0x02;   // request to send
inline constexpr std::uint8_t uart_mcr_out1 = 0x04;  // output 1 (unused on a PC)
inline constexpr std::uint8_t uart_mcr_out2 = 0x08;  // output 2: gates INTR onto the IRQ line
inline constexpr std::uint8_t uart_mcr_loop = 0x10;  // local loopback
inline constexpr std::uint8_t uart_mcr_mask = 0x1F;  // the bits that exist

// ---- LSR: line status ----

inline constexpr std::uint8_t uart_lsr_dr = 0x01;    // data ready
inline constexpr std::uint8_t uart_lsr_oe = 0x02;    // overrun error
inline constexpr std::uint8_t uart_lsr_pe = 0x04;    // parity error
inline constexpr std::uint8_t uart_lsr_fe = 0x08;    // framing error
inline constexpr std::uint8_t uart_lsr_bi = 0x10;    // break interrupt
inline constexpr std::uint8_t uart_lsr_thre = 0x20;  // transmitter holding register empty
inline constexpr std::uint8_t uart_lsr_temt = 0x40;  // transmitter empty
// The error bits: any of them raises the line-status interrupt, and reading
// LSR clears them all.
inline constexpr std::uint8_t uart_lsr_brk_error_bits =
    uart_lsr_oe | uart_lsr_pe | uart_lsr_fe | uart_lsr_bi;

// ---- MSR: modem status ----

inline constexpr std::uint8_t uart_msr_dcts = 0x01;  // delta clear to send
inline constexpr std::uint8_t uart_msr_ddsr = 0x02;  // delta data set ready
inline constexpr std::uint8_t uart_msr_teri = 0x04;  // trailing edge of ring indicator
inline constexpr std::uint8_t uart_msr_ddcd = 0x08;  // delta data carrier detect
inline constexpr std::uint8_t uart_msr_cts = 0x10;   // clear to send
inline constexpr std::uint8_t uart_msr_dsr = 0x20;   // data set ready
inline constexpr std::uint8_t uart_msr_ri = 0x40;    // ring indicator
inline constexpr std::uint8_t uart_msr_dcd = 0x80;   // data carrier detect
// The delta bits: any of them raises the modem-status interrupt, and reading
// MSR clears them all.
inline constexpr std::uint8_t uart_msr_any_delta =
    uart_msr_dcts | uart_msr_ddsr | uart_msr_teri | uart_msr_ddcd;
