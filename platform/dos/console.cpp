// The console on the PC's text screen, the keyboard through the BIOS
// keyboard service, and standard output through DOS.
//
// Every character is written, and every blank made, with the colours found
// under the cursor at start-up, blinking off. In a text mode of 80 columns
// or more they go straight into the active page of video memory; in any
// other mode the BIOS video service draws them. The cursor is kept here, and
// the BIOS cursor, which the screen shows and DOS writes at, is put where it
// is whenever the monitor waits and before standard output, so that DOS
// goes on where the monitor stopped. As on the Linux console, the screen
// never scrolls: past the bottom row the cursor stays on row 25.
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
constexpr std::uint8_t attribute_blink = 0x80;

// BIOS keyboard functions (AH): the 101-key ones see F11 and F12 too.
constexpr std::uint8_t keyboard_peek = 0x01;
constexpr std::uint8_t keyboard_peek_101 = 0x11;

// The BIOS data area: the video mode, its columns, the active page's start
// in video memory and its number, and keyboard status byte 3, whose bit 4 is
// set for a 101-key keyboard.
constexpr std::uint16_t bios_data_segment = 0x0040;
constexpr std::uint16_t video_mode = 0x0049;        // a byte
constexpr std::uint16_t video_columns = 0x004A;     // a word
constexpr std::uint16_t video_page_start = 0x004E;  // a word, in bytes
constexpr std::uint16_t video_page = 0x0062;        // a byte
constexpr std::uint16_t keyboard_status_3 = 0x0096;
constexpr std::uint8_t keyboard_101 = 0x10;

// The text modes: 0 to 3 in the colour adapters' video memory, 7 in the
// monochrome one's. Those of 80 columns or more are written directly (0 and
// 1 have 40, where the BIOS knows best what becomes of rows of 80). A cell
// is a character and its colours.
constexpr std::uint8_t last_colour_text_mode = 3;
constexpr std::uint8_t mono_text_mode = 7;
constexpr std::uint16_t colour_text_segment = 0xB800;
constexpr std::uint16_t mono_text_segment = 0xB000;
constexpr int cell_bytes = 2;

constexpr std::uint16_t stdout_handle = 1;

constexpr std::uint8_t bel = 0x07;
constexpr std::uint8_t bs = 0x08;
constexpr std::uint8_t lf = 0x0A;
constexpr std::uint8_t cr = 0x0D;

std::uint8_t page = 0;
std::uint8_t attribute = 0x07;
std::uint8_t key_peek = keyboard_peek;
// The text mode's video memory, or 0 where the BIOS draws; the page's
// first cell there, and the bytes of a row.
std::uint16_t text_segment = 0;
std::uint16_t page_start = 0;
std::uint16_t row_bytes = screen_cols * cell_bytes;
int col = 1;
int row = 1;
// Where the BIOS cursor is.
int bios_col = 1;
int bios_row = 1;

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
  if (col == bios_col && row == bios_row) return;
  video(video_set_cursor, 0, page_bx(), 0, static_cast<std::uint16_t>((row - 1) << 8 | (col - 1)));
  bios_col = col;
  bios_row = row;
}

// The cursor's cell in video memory, and what a cell holds.
std::uint16_t cursor_cell() {
  return static_cast<std::uint16_t>(page_start + (row - 1) * row_bytes + (col - 1) * cell_bytes);
}
std::uint16_t cell_of(std::uint8_t c) { return static_cast<std::uint16_t>(attribute << 8 | c); }

// Writes count copies of a character from the cursor on; the cursor stays.
void put_cells(std::uint8_t c, int count) {
  if (text_segment != 0) {
    dos::fill_words(text_segment, cursor_cell(), cell_of(c), static_cast<std::uint16_t>(count));
    return;
  }
  // The BIOS writes at its cursor.
  place_cursor();
  video(video_write_cells, c, static_cast<std::uint16_t>(page_bx() | attribute),
        static_cast<std::uint16_t>(count), 0);
}

void read_cursor() {
  dos::registers r;
  r.eax = dos::ah_al(video_get_cursor, 0);
  r.ebx = page_bx();
  dos::call<dos::bios_video>(r);
  bios_row = r.high(r.edx) + 1;
  bios_col = r.low(r.edx) + 1;
  row = bios_row > screen_rows ? screen_rows : bios_row;
  col = bios_col > screen_cols ? screen_cols : bios_col;
}

}  // namespace

namespace dos {

void console_start() {
  page = peek<std::uint8_t>(bios_data_segment, video_page);
  const std::uint8_t mode = peek<std::uint8_t>(bios_data_segment, video_mode);
  const std::uint16_t columns = peek<std::uint16_t>(bios_data_segment, video_columns);
  if ((mode <= last_colour_text_mode || mode == mono_text_mode) && columns >= screen_cols) {
    text_segment = mode == mono_text_mode ? mono_text_segment : colour_text_segment;
    page_start = peek<std::uint16_t>(bios_data_segment, video_page_start);
    row_bytes = static_cast<std::uint16_t>(columns * cell_bytes);
  }
  read_cursor();
  registers r;
  r.eax = ah_al(video_read_cell, 0);
  r.ebx = page_bx();
  call<bios_video>(r);
  attribute = static_cast<std::uint8_t>(r.high(r.eax) & ~attribute_blink);
  if ((peek<std::uint8_t>(bios_data_segment, keyboard_status_3) & keyboard_101) != 0)
    key_peek = keyboard_peek_101;
}

void console_place_cursor() { place_cursor(); }

void console_follow_cursor() { read_cursor(); }

}  // namespace dos

void clrscr() {
  if (text_segment != 0) {
    col = 1;
    for (row = 1; row <= screen_rows; ++row) put_cells(' ', screen_cols);
  } else {
    video(video_scroll_up, 0, static_cast<std::uint16_t>(attribute << 8), 0,
          static_cast<std::uint16_t>((screen_rows - 1) << 8 | (screen_cols - 1)));
  }
  col = 1;
  row = 1;
}

void gotoxy(int to_col, int to_row) {
  if (to_col < 1 || to_col > screen_cols || to_row < 1 || to_row > screen_rows) return;
  col = to_col;
  row = to_row;
}

void clreol() { put_cells(' ', screen_cols - col + 1); }

void cputs(const char* text) {
  // The cell of the next character, moved on along a row as they come and
  // worked out again when the cursor goes elsewhere.
  std::uint16_t cell = cursor_cell();
  const std::uint16_t segment = text_segment;
  const std::uint16_t colours = cell_of(0);
  for (; *text != '\0'; ++text) {
    const auto c = static_cast<std::uint8_t>(*text);
    switch (c) {
      case bel:
        // The BIOS teletype sounds the speaker for a bell and leaves the
        // cursor alone.
        video(video_teletype, bel, page_bx(), 0, 0);
        continue;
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
        if (segment != 0) {
          dos::poke_word(segment, cell, colours | c);
          cell += cell_bytes;
        } else {
          put_cells(c, 1);
        }
        if (++col <= screen_cols) continue;
        col = 1;
        if (row < screen_rows) ++row;
        break;
    }
    cell = cursor_cell();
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
  // DOS writes at the BIOS cursor. Text mode: each line feed goes out as
  // CR LF.
  place_cursor();
  char chunk[128];
  std::uint16_t n = 0;
  for (;; ++text) {
    if (*text == '\0' || n + 2 > sizeof chunk) {
      dos::registers r;
      r.eax = dos::ah_al(dos::int21::write, 0);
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
