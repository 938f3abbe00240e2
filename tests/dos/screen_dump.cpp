// SCRDUMP.COM: run right after the monitor in the same DOS session, it keeps
// what the monitor left behind for the test to read on the host:
//
//   SCREEN.TXT  the 80x25 text screen from video memory (characters only),
//               one row a line ended by CR LF, then "cursor COL ROW" (both
//               counted from 1) ended by CR LF
//   MACHINE.TXT what the monitor's clean-up left in the hardware, a line
//               each: "imr HH" (the interrupt controller's mask), "ier HH",
//               "iir HH", "lcr HH" and "mcr HH" (COM1's registers), in
//               hexadecimal
//   MEMORY.BIN  conventional memory, the first 640 KB, as it stands: the
//               monitor's data is still where the monitor left it, since DOS
//               does not clear a program's memory when it ends
//
// It uses BIOS and DOS calls only, none of the monitor's platform.

namespace {

using u8 = unsigned char;
using u16 = unsigned short;

constexpr u16 text_segment = 0xB800;  // colour text mode video memory
constexpr int cols = 80;
constexpr int rows = 25;

// The compiled code takes ES to be DS (its string instructions copy to
// ES:EDI), so ES is put back at once.
u8 peek(u16 segment, u16 offset) {
  u8 value;
  __asm__ volatile(
      "pushw %%es\n\t"
      "movw %1, %%es\n\t"
      "movb %%es:(%k2), %0\n\t"
      "popw %%es"
      : "=q"(value)
      : "r"(segment), "r"(static_cast<unsigned>(offset))
      : "memory");
  return value;
}

u8 in_port(u16 port) {
  u8 value;
  __asm__ volatile("inb %w1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

// DOS create file (AH=3Ch): a handle, or -1.
int create(const char* name) {
  unsigned ax = 0x3C00;
  u8 failed;
  __asm__ volatile("int $0x21\n\tsetc %1" : "+a"(ax), "=q"(failed) : "c"(0), "d"(name) : "memory");
  return failed ? -1 : static_cast<int>(ax & 0xFFFF);
}

// DOS write (AH=40h) of count bytes at segment:offset.
void write_far(int handle, u16 segment, u16 offset, u16 count) {
  __asm__ volatile(
      "pushw %%ds\n\t"
      "movw %w0, %%ds\n\t"
      "movb $0x40, %%ah\n\t"
      "int $0x21\n\t"
      "popw %%ds"
      : "+a"(segment)
      : "b"(handle), "c"(count), "d"(offset)
      : "memory", "cc");
}

u16 data_segment() {
  u16 ds;
  __asm__("movw %%ds, %0" : "=r"(ds));
  return ds;
}

void write(int handle, const char* text, u16 count) {
  write_far(handle, data_segment(), static_cast<u16>(reinterpret_cast<unsigned>(text)), count);
}

void close(int handle) {
  __asm__ volatile("int $0x21" : : "a"(0x3E00), "b"(handle) : "memory", "cc");
}

// BIOS read cursor position (int 10h, AH=03h) of page 0: row in DH, column
// in DL, both from 0.
void cursor(int& col, int& row) {
  unsigned dx;
  __asm__ volatile("int $0x10" : "=d"(dx) : "a"(0x0300), "b"(0) : "cx", "memory", "cc");
  col = static_cast<int>(dx & 0xFF) + 1;
  row = static_cast<int>((dx >> 8) & 0xFF) + 1;
}

char* put_number(char* at, int value) {
  if (value >= 10) at = put_number(at, value / 10);
  *at = static_cast<char>('0' + value % 10);
  return at + 1;
}

void dump_screen() {
  // Before anything else: the cursor as the monitor's run left it.
  int col = 0;
  int row = 0;
  cursor(col, row);
  const int handle = create("SCREEN.TXT");
  if (handle < 0) return;
  char line[cols + 2];
  for (int r = 0; r < rows; r++) {
    for (int c = 0; c < cols; c++)
      line[c] = static_cast<char>(peek(text_segment, static_cast<u16>((r * cols + c) * 2)));
    line[cols] = '\r';
    line[cols + 1] = '\n';
    write(handle, line, sizeof line);
  }
  char text[32];
  char* end = text;
  for (const char* word = "cursor "; *word != 0; word++) *end++ = *word;
  end = put_number(end, col);
  *end++ = ' ';
  end = put_number(end, row);
  *end++ = '\r';
  *end++ = '\n';
  write(handle, text, static_cast<u16>(end - text));
  close(handle);
}

char* put_hex(char* at, u8 value) {
  constexpr char digits[] = "0123456789ABCDEF";
  *at++ = digits[value >> 4];
  *at++ = digits[value & 15];
  return at;
}

void put_register(int handle, const char* name, u16 port) {
  char text[16];
  char* end = text;
  for (const char* c = name; *c != 0; c++) *end++ = *c;
  *end++ = ' ';
  end = put_hex(end, in_port(port));
  *end++ = '\r';
  *end++ = '\n';
  write(handle, text, static_cast<u16>(end - text));
}

void dump_machine() {
  const int handle = create("MACHINE.TXT");
  if (handle < 0) return;
  put_register(handle, "imr", 0x21);  // the master interrupt controller's mask
  // COM1's interrupt enable, identification (whose top bits tell whether a
  // FIFO is on), line control and modem control.
  put_register(handle, "ier", 0x3F9);
  put_register(handle, "iir", 0x3FA);
  put_register(handle, "lcr", 0x3FB);
  put_register(handle, "mcr", 0x3FC);
  close(handle);
}

void dump_memory() {
  const int handle = create("MEMORY.BIN");
  if (handle < 0) return;
  constexpr u16 chunk = 0x8000;  // bytes a write; 0x800 paragraphs
  for (unsigned segment = 0; segment < 0xA000; segment += chunk / 16)
    write_far(handle, static_cast<u16>(segment), 0, chunk);
  close(handle);
}

}  // namespace

extern "C" int dos_main() {
  dump_screen();
  dump_machine();
  dump_memory();
  return 0;
}
