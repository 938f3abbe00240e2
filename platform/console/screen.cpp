/*
 * Keeps a grid of byte cells with a 1-based cursor and gathers news for a renderer: a bit for each
 * row touched and a pending bell. Text passes byte by byte through put, which moves the cursor,
 * notes a bell or stores a cell. The take calls hand that news over and reset it, so they suit a
 * single reader.
 */
#include "platform/console/screen.h"

#include <limits>

namespace platform {

namespace {
constexpr std::uint8_t bel = 0x07;
constexpr std::uint8_t bs = 0x08;
constexpr std::uint8_t lf = 0x0A;
constexpr std::uint8_t cr = 0x0D;
}  // namespace

screen_model::screen_model() { cells_.fill(blank); }

void screen_model::clear() {
  cells_.fill(blank);
  col_ = 1;
  row_ = 1;
  changed_rows_ = all_rows;
}

void screen_model::move_to(int col, int row) {
  // A target outside the screen is dropped whole, not clamped, so the cursor stays on a cell that
  // index can address.
  if (col < 1 || col > cols || row < 1 || row > rows) return;
  col_ = col;
  row_ = row;
}

void screen_model::clear_to_eol() {
  for (int c = col_; c <= cols; ++c) cells_[index(c, row_)] = blank;
  changed_rows_ |= std::uint32_t{1} << (row_ - 1);
}

void screen_model::write(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) put(static_cast<std::uint8_t>(*p));
}

// Past the bottom row the cursor stays on row 25: the screen never scrolls,
// so rows 1 to 24 keep what the monitor drew there.
void screen_model::put(std::uint8_t byte) {
  switch (byte) {
    case bel:
      if (bells_ < std::numeric_limits<int>::max()) ++bells_;
      bell_pending_ = true;
      return;
    case bs:
      if (col_ > 1) --col_;
      return;
    // The column is kept, so starting a new line takes a carriage return as well.
    case lf:
      if (row_ < rows) ++row_;
      return;
    case cr:
      col_ = 1;
      return;
    default:
      break;
  }
  cells_[index(col_, row_)] = byte;
  changed_rows_ |= std::uint32_t{1} << (row_ - 1);
  // The wrap is immediate: a byte at column 80 of row 3 leaves the cursor at column 1 of row 4,
  // but at column 80 of row 25 it goes back to column 1 of row 25.
  if (++col_ > cols) {
    col_ = 1;
    if (row_ < rows) ++row_;
  }
}

std::string screen_model::row_text(int row) const {
  if (row < 1 || row > rows) return std::string(cols, ' ');
  const auto* first = row_cells(row);
  return std::string(reinterpret_cast<const char*>(first), cols);
}

std::uint8_t screen_model::at(int col, int row) const {
  if (col < 1 || col > cols || row < 1 || row > rows) return blank;
  return cells_[index(col, row)];
}

std::uint32_t screen_model::take_changed_rows() {
  std::uint32_t changed = changed_rows_;
  changed_rows_ = 0;
  return changed;
}

bool screen_model::take_bell() {
  bool rang = bell_pending_;
  bell_pending_ = false;
  return rang;
}

screen_model& screen() {
  static screen_model the_screen;
  return the_screen;
}

}  // namespace platform
