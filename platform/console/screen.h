// The text screen as video memory: 80x25 cells of one byte each and a
// cursor. Every console service writes here; the terminal renderer reads the
// rows that changed and draws them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/api/services.h"

namespace platform {

class screen_model {
 public:
  static constexpr int cols = screen_cols;
  static constexpr int rows = screen_rows;
  static constexpr std::uint8_t blank = ' ';

  screen_model();

  // The console services, with their rules (platform/api/services.h).
  void clear();
  void move_to(int col, int row);
  void clear_to_eol();
  void write(const char* text);
  void put(std::uint8_t byte);

  // Row 1..25 as exactly 80 raw bytes, blanks as ' '.
  std::string row_text(int row) const;
  // The byte at column 1..80, row 1..25 (a blank outside the screen).
  std::uint8_t at(int col, int row) const;
  int cursor_col() const { return col_; }
  int cursor_row() const { return row_; }
  // Bells sounded since power-on (counting stops at the largest int).
  int bells() const { return bells_; }

  // For the renderer: the rows written since the last call (bit row-1 set
  // for each), and whether a bell sounded since the last call.
  std::uint32_t take_changed_rows();
  bool take_bell();
  const std::uint8_t* row_cells(int row) const { return &cells_[index(1, row)]; }

 private:
  static constexpr std::uint32_t all_rows = (std::uint32_t{1} << rows) - 1;
  static constexpr std::size_t cell_count = std::size_t{cols} * rows;
  static std::size_t index(int col, int row) {
    return static_cast<std::size_t>(row - 1) * cols + static_cast<std::size_t>(col - 1);
  }

  std::array<std::uint8_t, cell_count> cells_;
  int col_ = 1;
  int row_ = 1;
  int bells_ = 0;
  bool bell_pending_ = false;
  std::uint32_t changed_rows_ = all_rows;
};

// The one screen the console services write into.
screen_model& screen();

}  // namespace platform
