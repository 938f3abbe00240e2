// SCRDUMP.COM: run right after the monitor in the same DOS session, it keeps
// what the monitor left behind for the test to read on the host:
//
//   SCREEN.TXT  the top 80x25 cells of the active page as the BIOS reads
//               them back (INT 10h function 08h), whatever the mode and
//               page: their characters, one row a line ended by CR LF, then
//               "cursor COL ROW" (both counted from 1) and "colours HH ..."
//               (the cells' attributes, each once, in hexadecimal), each
//               ended by CR LF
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

constexpr int cols = 80;
constexpr int rows = 25;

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

// The BIOS's active page (int 10h, AH=0Fh: the page in BH).
u8 active_page() {
  unsigned bx;
  __asm__ volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
                   : "=b"(bx)
                   : "a"(0x0F00)
                   : "cx", "dx", "si", "di", "memory", "cc");
  return static_cast<u8>(bx >> 8);
}

// BIOS read cursor position (int 10h, AH=03h) of a page: row in DH, column
// in DL, both from 0.
void cursor(u8 page, int& col, int& row) {
  unsigned dx;
  __asm__ volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
                   : "=d"(dx)
                   : "a"(0x0300), "b"(page << 8)
                   : "cx", "si", "di", "memory", "cc");
  col = static_cast<int>(dx & 0xFF) + 1;
  row = static_cast<int>((dx >> 8) & 0xFF) + 1;
}

// BIOS set cursor position (AH=02h), both from 1.
void move_cursor(u8 page, int col, int row) {
  __asm__ volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
                   :
                   : "a"(0x0200), "b"(page << 8), "d"((row - 1) << 8 | (col - 1))
                   : "cx", "si", "di", "memory", "cc");
}

// BIOS read character and attribute at the cursor (AH=08h): AL and AH.
u16 read_cell(u8 page) {
  unsigned ax = 0x0800;
  __asm__ volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
                   : "+a"(ax)
                   : "b"(page << 8)
                   : "cx", "dx", "si", "di", "memory", "cc");
  return static_cast<u16>(ax);
}

char* put_number(char* at, int value) {
  if (value >= 10) at = put_number(at, value / 10);
  *at = static_cast<char>('0' + value % 10);
  return at + 1;
}

char* put_hex(char* at, u8 value) {
  constexpr char digits[] = "0123456789ABCDEF";
  *at++ = digits[value >> 4];
  *at++ = digits[value & 15];
  return at;
}

char* put_word(char* at, const char* word) {
  while (*word != 0) *at++ = *word++;
  return at;
}

void dump_screen() {
  // Before anything else: the cursor as the monitor's run left it.
  const u8 page = active_page();
  int col = 0;
  int row = 0;
  cursor(page, col, row);
  const int handle = create("SCREEN.TXT");
  if (handle < 0) return;
  // Zeroed with the program's data: there is no memset here.
  static bool seen[256];
  char line[cols + 2];
  for (int r = 1; r <= rows; r++) {
    for (int c = 1; c <= cols; c++) {
      move_cursor(page, c, r);
      const u16 cell = read_cell(page);
      line[c - 1] = static_cast<char>(cell & 0xFF);
      seen[cell >> 8] = true;
    }
    line[cols] = '\r';
    line[cols + 1] = '\n';
    write(handle, line, sizeof line);
  }
  move_cursor(page, col, row);
  char text[8 + 256 * 3 + 32];
  char* end = put_word(text, "cursor ");
  end = put_number(end, col);
  *end++ = ' ';
  end = put_number(end, row);
  end = put_word(end, "\r\ncolours");
  for (int a = 0; a < 256; a++) {
    if (!seen[a]) continue;
    *end++ = ' ';
    end = put_hex(end, static_cast<u8>(a));
  }
  end = put_word(end, "\r\n");
  write(handle, text, static_cast<u16>(end - text));
  close(handle);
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
