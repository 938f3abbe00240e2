// The terminal renderer: draws the screen model's changes on the user's
// terminal, each byte as its PC glyph, through the terminal's own
// capabilities from terminfo (terminfo.h).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/console/cp437.h"
#include "platform/console/screen.h"
#include "platform/console/terminfo.h"

namespace platform {

class terminal_renderer {
 public:
  terminal_renderer(terminal_caps caps, bool unicode, int cols, int rows);

  // The terminal's size changed: the next frame draws everything.
  void resize(int cols, int rows);
  // The terminal's contents are unknown: the next frame draws everything.
  void redraw();

  // Appends to `out` what brings the terminal up to date with `model`:
  // only the cells that changed, then the cursor at the model's cursor.
  // Each move of the cursor takes the fewest bytes among the terminal's own
  // moves, writing again what it shows, and restoring the cursor, saved at
  // the start of a frame that ends where it began (for the next ones too).
  // A bell is rung at most once a second; those in between are dropped.
  // On a terminal taller than the screen, the rows below it too: the status
  // line, and the panel's rows under it.
  void render(screen_model& model, std::chrono::steady_clock::time_point now, std::string& out);

  // The status line's text (at most 80 bytes, each drawn as its glyph like a
  // cell's), for row 26 of a terminal that has one; the next frame draws
  // what changed of it.
  void set_status(std::string_view text);
  // The rows under the status line, from row 27 down (at most 80 bytes
  // each, drawn like the status line); the rows not given are blank. Only
  // what changed of them is drawn, and only what fits on the terminal.
  void set_panel(std::span<const std::string> rows);
  // The panel's rows the renderer keeps at most; further rows of a taller
  // terminal stay blank.
  static constexpr int panel_rows_max = 127;
  // The next frame rings the terminal's bell, as a bell of the screen's
  // does, at most once a second with it.
  void ring() { ring_asked_ = true; }
  // The next frame blanks every row below the screen, the status line's
  // and any under it, and none is drawn again: what follows the screen on
  // the terminal (the termination message, the exit report, the shell's
  // prompt) finds them empty.
  void clear_below_screen();

  // Appends what leaves the terminal for the shell: the cursor visible.
  void finish(std::string& out) const;

 private:
  static constexpr int cols_max = screen_model::cols;
  static constexpr int rows_max = screen_model::rows;
  // The status line's row, 0-based, below the screen's, and the panel's
  // rows under it: the rows below the screen the renderer draws at most.
  static constexpr int status_row = rows_max;
  static constexpr int below_max = panel_rows_max + 1;
  static constexpr int rows_total = rows_max + below_max;
  static constexpr std::int16_t unknown = -1;

  // Indices into step_cost_ and step_one_.
  enum direction : std::uint8_t { right, left, up, down, directions };
  // A move of the cursor along one axis: which capability makes it, and what
  // it costs in bytes as tputs sends them.
  enum class way : std::uint8_t { stay, count, ones, absolute, rewrite };
  struct leg {
    way how = way::stay;
    direction towards = right;
    int count = 0;  // cells or rows to go; the column or row of an absolute move
    int cost = 0;
  };
  // Where a move starts: the cursor address needs no start; the others go
  // up or down, then along the row, from the cursor, from column 0 of its
  // row after a carriage return, or from the saved cursor after a restore.
  enum class origin : std::uint8_t { address, cursor, line_start, saved };
  struct move_plan {
    origin from = origin::address;
    int col = 0;  // the column the legs start from
    leg vertical;
    leg horizontal;
    int cost = 0;
  };

  void begin_full_frame(std::string& out);
  void draw_row(const std::uint8_t* cells, int row, std::string& out);
  bool is_scrolling_corner(int col, int row) const;
  void draw_corner(const std::uint8_t* cells, int row, std::string& out);
  move_plan plan_move(int col, int row) const;
  leg vertical_leg(int from, int to, bool at_column_0) const;
  leg horizontal_leg(int from, int to, int row) const;
  int rewrite_cost(int from, int to, int row, int limit) const;
  const std::string& step_cap(direction d, bool by_one) const;
  void emit_leg(const leg& l, int from, int row, std::string& out) const;
  bool cursor_at(int col, int row) const;
  bool saved_at(int col, int row) const;
  void move_to(int col, int row, std::string& out);
  int row_width(int row) const;
  void set_below(int index, std::string_view text);

  terminal_caps caps_;
  glyph_table glyphs_;
  std::int16_t blank_look_;
  // What each move costs on this terminal, in bytes as tputs sends them
  // (padding included); no_way where it has no such capability.
  static constexpr int no_way = 1 << 14;
  static constexpr int counts = cols_max;  // the longest count: a whole row
  std::int16_t cup_cost_[cols_max * rows_total]{};
  std::int16_t step_cost_[directions][counts + 1]{};  // cuf cub cuu cud, by count
  std::int16_t step_one_[directions]{};               // cuf1 cub1 cuu1 cud1
  std::int16_t hpa_cost_[cols_max]{};
  std::int16_t vpa_cost_[rows_total]{};
  int cr_cost_ = no_way;
  int sc_cost_ = no_way;
  int rc_cost_ = no_way;
  // The same moves as the terminal receives them (parameters in, padding
  // included), worked out once so that a frame only copies bytes: one after
  // another in sent_, each where its piece says.
  struct piece {
    std::uint32_t at = 0;
    std::uint16_t size = 0;
  };
  piece keep(const std::string& bytes);
  void send(const piece& p, std::string& out) const { out.append(sent_, p.at, p.size); }
  std::string sent_;
  piece cup_sent_[cols_max * rows_total]{};
  piece step_sent_[directions][counts + 1]{};
  piece step_one_sent_[directions]{};
  piece hpa_sent_[cols_max]{};
  piece vpa_sent_[rows_total]{};
  piece cr_sent_, sc_sent_, rc_sent_;
  // What goes before and after a character to insert it, as tputs sends
  // them; none where the terminal cannot insert.
  std::optional<std::pair<std::string, std::string>> insert_;
  // cud1 is a line feed, which the output modes may turn into CR LF: it is
  // only sent where the cursor is in column 0 either way.
  bool down_is_line_feed_ = false;
  int term_cols_ = 0;
  int term_rows_ = 0;
  bool full_frame_ = true;
  // What each cell of the terminal shows (a look of glyphs_), or unknown:
  // the screen's rows, then those below it.
  std::int16_t shown_[cols_max * rows_total]{};
  // The rows below the screen as set, the status line's first, and which
  // of them changed since the last frame.
  std::array<std::array<std::uint8_t, cols_max>, below_max> below_{};
  std::array<bool, below_max> below_changed_{};
  bool ring_asked_ = false;
  // Once clear_below_screen was asked for: whether its frame is still to
  // come.
  bool below_cleared_ = false;
  bool clear_below_due_ = false;
  // The terminal's cursor, 0-based, when known.
  bool cursor_known_ = false;
  int cursor_col_ = 0;
  int cursor_row_ = 0;
  // Where the terminal's saved cursor is, when this renderer saved it, and
  // whether the frame being made has restored it.
  bool saved_known_ = false;
  int saved_col_ = 0;
  int saved_row_ = 0;
  bool restored_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_bell_;
};

}  // namespace platform
