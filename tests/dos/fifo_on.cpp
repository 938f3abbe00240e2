// FIFOON.COM: leaves COM1's receive and transmit FIFOs on (a 16550's FIFO
// control register, 14-byte trigger), as an earlier program on a real PC may
// have done, and says what the identification register then reads. The
// monitor, run next, must work all the same.

namespace {

using u8 = unsigned char;
using u16 = unsigned short;

constexpr u16 com1_iir_fcr = 0x3FA;  // IIR to read, FCR to write
// FIFO on, both FIFOs cleared, interrupt at 14 bytes.
constexpr u8 fcr_fifo_on = 0x01 | 0x02 | 0x04 | 0xC0;

u8 in_port(u16 port) {
  u8 value;
  __asm__ volatile("inb %w1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

void out_port(u16 port, u8 value) { __asm__ volatile("outb %0, %w1" : : "a"(value), "Nd"(port)); }

// DOS display string (AH=09h), ended by '$'.
void say(const char* text) {
  __asm__ volatile("int $0x21" : : "a"(0x0900), "d"(text) : "memory", "cc");
}

}  // namespace

extern "C" int dos_main() {
  out_port(com1_iir_fcr, fcr_fifo_on);
  // Bits 6 and 7 of IIR read 1 while the FIFOs are on.
  say((in_port(com1_iir_fcr) & 0xC0) == 0xC0 ? "COM1 FIFO on\r\n$" : "COM1 has no FIFO\r\n$");
  return 0;
}
