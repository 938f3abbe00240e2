// The console on the PC's text screen, through the BIOS video service, the
// keyboard through the BIOS keyboard service, and standard output through
// DOS.
//
// Every character is written, and every blank made, with the colours found
// under the cursor at start-up, blinking off. The cursor is kept here and
// the BIOS cursor follows it, so that DOS goes on where the monitor stopped.
// As on the Linux console, the screen never scrolls: past the bottom row the
// cursor stays on row 25.
#include <cstdint>

#include "platform/api/services.h"
#include "platform/dos/bios.h"
#include "platform/dos/dos.h"

namespace {

// BIOS video functions (AH).
constexpr std::uint8_t video_set_cursor = 0x02;
constexpr std::uint8_t video_get_cursor = 0x03;
constexpr std::uint8_t video_scroll_up = 0x06;
constexpr std::uint8_t video_read_cell = 0x08;
constexpr std::uint8_t video_write_cells = 0x09;
constexpr std::uint8_t video_teletype = 0x0E;
constexpr std::uint8_t video_get_mode = 0x0F;
constexpr std::uint8_t attribute_blink = 0x80;

// BIOS keyboard functions (AH): the 101-key ones see F11 and F12 too.
constexpr std::uint8_t keyboard_peek = 0x01;
constexpr std::uint8_t keyboard_peek_101 = 0x11;
// The BIOS data area's keyboard status byte 3: bit 4 is set for a 101-key
// keyboard.
constexpr std::uint16_t bios_data_segment = 0x0040;
constexpr std::uint16_t keyboard_status_3 = 0x0096;
constexpr std::uint8_t keyboard_101 = 0x10;

constexpr std::uint8_t dos_write = 0x40;
constexpr std::uint16_t stdout_handle = 1;

constexpr std::uint8_t bel = 0x07;
constexpr std::uint8_t bs = 0x08;
constexpr std::uint8_t lf = 0x0A;
constexpr std::uint8_t cr = 0x0D;

std::uint8_t page = 0;
std::uint8_t attribute = 0x07;
std::uint8_t key_peek = keyboard_peek;
int col = 1;
int row = 1;

void video(std::uint8_t function, std::uint8_t al, std::uint16_t bx, std::uint16_t cx,
           std::uint16_t dx) {
  dos::registers r;
  r.eax = dos::ah_al(function, al);
  r.ebx = bx;
  r.ecx = cx;
  r.edx = dx;
  dos::call<dos::bios_video>(r);
}

std::uint16_t page_bx() { return static_cast<std::uint16_t>(page << 8); }

void place_cursor() {
  video(video_set_cursor, 0, page_bx(), 0, static_cast<std::uint16_t>((row - 1) << 8 | (col - 1)));
}

// Writes count copies of a character at the cursor, which stays.
void put_cells(std::uint8_t c, int count) {
  video(video_write_cells, c, static_cast<std::uint16_t>(page_bx() | attribute),
        static_cast<std::uint16_t>(count), 0);
}

void read_cursor() {
  dos::registers r;
  r.eax = dos::ah_al(video_get_cursor, 0);
  r.ebx = page_bx();
  dos::call<dos::bios_video>(r);
  row = r.high(r.edx) + 1;
  col = r.low(r.edx) + 1;
  if (row > screen_rows) row = screen_rows;
  if (col > screen_cols) col = screen_cols;
}

}  // namespace

namespace dos {

void console_start() {
  registers r;
  r.eax = ah_al(video_get_mode, 0);
  call<bios_video>(r);
  page = r.high(r.ebx);
  read_cursor();
  r = registers{};
  r.eax = ah_al(video_read_cell, 0);
  r.ebx = page_bx();
  call<bios_video>(r);
  attribute = static_cast<std::uint8_t>(r.high(r.eax) & ~attribute_blink);
  if ((peek_byte(bios_data_segment, keyboard_status_3) & keyboard_101) != 0)
    key_peek = keyboard_peek_101;
}

void console_follow_cursor() { read_cursor(); }

}  // namespace dos

void clrscr() {
  video(video_scroll_up, 0, static_cast<std::uint16_t>(attribute << 8), 0,
        static_cast<std::uint16_t>((screen_rows - 1) << 8 | (screen_cols - 1)));
  col = 1;
  row = 1;
  place_cursor();
}

void gotoxy(int to_col, int to_row) {
  if (to_col < 1 || to_col > screen_cols || to_row < 1 || to_row > screen_rows) return;
  col = to_col;
  row = to_row;
  place_cursor();
}

void clreol() { put_cells(' ', screen_cols - col + 1); }

void cputs(const char* text) {
  for (; *text != '\0'; ++text) {
    const auto c = static_cast<std::uint8_t>(*text);
    switch (c) {
      case bel:
        // The BIOS teletype sounds the speaker for a bell and leaves the
        // cursor alone.
        video(video_teletype, bel, page_bx(), 0, 0);
        break;
      case bs:
        if (col > 1) --col;
        break;
      case lf:
        if (row < screen_rows) ++row;
        break;
      case cr:
        col = 1;
        break;
      default:
        put_cells(c, 1);
        if (++col > screen_cols) {
          col = 1;
          if (row < screen_rows) ++row;
        }
        break;
    }
    place_cursor();
  }
}

bool kbhit() {
  if (dos_break_requested != 0) return true;
  dos::registers r;
  r.eax = dos::ah_al(key_peek, 0);
  dos::call<dos::bios_keyboard>(r);
  return !r.zero;
}

void stdout_puts(const char* text) {
  // Text mode: each line feed goes out as CR LF.
  char chunk[128];
  std::uint16_t n = 0;
  for (;; ++text) {
    if (*text == '\0' || n + 2 > sizeof chunk) {
      dos::registers r;
      r.eax = dos::ah_al(dos_write, 0);
      r.ebx = stdout_handle;
      r.ecx = n;
      r.edx = dos::offset_of(chunk);
      if (n > 0) dos::call<dos::dos_function>(r);
      n = 0;
      if (*text == '\0') break;
    }
    if (*text == '\n') chunk[n++] = '\r';
    chunk[n++] = *text;
  }
  dos::console_follow_cursor();
}
