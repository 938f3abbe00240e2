// A strict emulated terminal for the renderer's tests: it knows only the
// sequences of one terminfo entry, and notes as a fault every control byte
// that is not one of them, every character that is not printable, every
// write that wraps or scrolls, and insert mode left on.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/renderer.h"

namespace support {

class terminal_emulator {
 public:
  // The caps' sequences as tputs sends them (each move is expanded for
  // every cell, count, column or row of the given size). unicode:
  // characters arrive in UTF-8. A line feed moves down and keeps the
  // column, as the program's output modes pass it, but is a fault away
  // from column 0, where other output modes would add a carriage return.
  terminal_emulator(const platform::terminal_caps& caps, bool unicode, int cols, int rows);

  void feed(std::string_view bytes);

  // The character shown at a cell (0-based), as UTF-8.
  const std::string& cell(int col, int row) const { return cells_[row * cols_ + col]; }
  int cursor_col() const { return cursor_col_; }
  int cursor_row() const { return cursor_row_; }
  int bells() const { return bells_; }
  int clears() const { return clears_; }
  const std::vector<std::string>& faults() const { return faults_; }
  bool inserting() const { return inserting_; }

 private:
  enum class action {
    move,       // to (col, row)
    column,     // to column col
    row,        // to row row
    step,       // by (col, row), which is relative
    line_feed,  // down one: cud1 as a line feed
    save,
    restore,
    clear_line,
    clear_below,
    clear_all,
    insert,       // open col blanks at the cursor, the rest of the row pushed right
    insert_mode,  // on (col 1) or off (col 0): each character is inserted
    ring,
    none
  };
  struct sequence {
    action what;
    int col = 0;
    int row = 0;
  };

  void act(const sequence& s);
  void put(std::string glyph);
  void blank(int from, int to);
  void open_blanks(int count);
  void fault(const std::string& what);

  int cols_;
  int rows_;
  bool unicode_;
  bool am_;
  bool xenl_;
  std::map<std::string, sequence> sequences_;
  std::size_t longest_ = 0;
  std::vector<std::string> cells_;
  int cursor_col_ = 0;
  int cursor_row_ = 0;
  bool wrap_pending_ = false;
  bool inserting_ = false;
  bool saved_ = false;
  int saved_col_ = 0;
  int saved_row_ = 0;
  int bells_ = 0;
  int clears_ = 0;
  std::size_t offset_ = 0;
  std::vector<std::string> faults_;
};

// The UTF-8 form of a character.
std::string utf8(char32_t u);
// The character that text holds in UTF-8, when it holds exactly one; else 0.
char32_t code_point(std::string_view text);

// The capabilities of a terminfo entry; throws when there is none.
platform::terminal_caps caps_of(const char* term);

// Fails the test where the emulated terminal (cols x rows) does not show the
// visible part of the model, its cursor included; one cell may be skipped
// (the corner that would scroll).
void expect_shows(const terminal_emulator& term, const platform::screen_model& model, bool unicode,
                  int cols, int rows, int skip_col = -1, int skip_row = -1);

// Fails the test for each fault the terminal noted.
void expect_no_faults(const terminal_emulator& term);

}  // namespace support
