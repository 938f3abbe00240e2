// The terminal renderer: draws the screen model's changes on the user's
// terminal, each byte as its PC glyph, through the terminal's own
// capabilities from terminfo.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/cp437.h"
#include "platform/screen.h"

namespace platform {

// What the renderer needs of a terminal, read from terminfo.
struct terminal_caps {
  std::string cup;    // cursor address, parameters row and column from 0
  std::string el;     // clear to end of line
  std::string ed;     // clear to end of screen
  std::string clear;  // clear the screen and home the cursor
  std::string bel;    // audible bell
  std::string sgr0;   // attributes off: the terminal's default colours
  std::string cnorm;  // cursor visible and normal
  bool am = false;    // writing the last column wraps
  bool xenl = false;  // ... but not before the next character
  int cols = 0;       // the size terminfo gives, 0 when it gives none
  int rows = 0;
};

// Sets terminfo up for `term` (null: TERM) on descriptor fd and reads the
// capabilities. Empty, with `why` set, when the terminal is unknown or cannot
// place the cursor.
std::optional<terminal_caps> load_terminal(const char* term, int fd, std::string& why);

class terminal_renderer {
 public:
  terminal_renderer(terminal_caps caps, bool unicode, int cols, int rows);

  // The terminal's size changed: the next frame draws everything.
  void resize(int cols, int rows);
  // The terminal's contents are unknown: the next frame draws everything.
  void redraw();

  // Appends to `out` what brings the terminal up to date with `model`:
  // only the cells that changed, then the cursor at the model's cursor.
  // A bell is rung at most once a second; those in between are dropped.
  // On a terminal taller than the screen, the status line below it too.
  void render(screen_model& model, std::chrono::steady_clock::time_point now, std::string& out);

  // The status line's text (at most 80 bytes, each drawn as its glyph like a
  // cell's), for row 26 of a terminal that has one; the next frame draws
  // what changed of it.
  void set_status(std::string_view text);

  // Appends what leaves the terminal for the shell: the cursor visible.
  void finish(std::string& out) const;

 private:
  static constexpr int cols_max = screen_model::cols;
  static constexpr int rows_max = screen_model::rows;
  // The status line's row, 0-based, below the screen's.
  static constexpr int status_row = rows_max;
  static constexpr std::int16_t unknown = -1;

  void begin_full_frame(std::string& out);
  void draw_row(const std::uint8_t* cells, int row, std::string& out);
  void move_to(int col, int row, std::string& out);
  int row_width(int row) const;

  terminal_caps caps_;
  glyph_table glyphs_;
  std::int16_t blank_look_;
  int term_cols_ = 0;
  int term_rows_ = 0;
  bool full_frame_ = true;
  // What each cell of the terminal shows (a look of glyphs_), or unknown:
  // the screen's rows, then the status line's.
  std::int16_t shown_[cols_max * (rows_max + 1)]{};
  std::array<std::uint8_t, cols_max> status_{};
  bool status_changed_ = false;
  // The terminal's cursor, 0-based, when known.
  bool cursor_known_ = false;
  int cursor_col_ = 0;
  int cursor_row_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_bell_;
};

}  // namespace platform
