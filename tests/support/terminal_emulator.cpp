/*
 * Replays a renderer's output on a grid of cells and compares the result with the screen model.
 * The constructor expands the terminal's capabilities into a table from exact byte strings to
 * actions; feed() looks control sequences up there and passes them to act(), and sends other
 * characters to put(). Both share the cursor and the pending-wrap flag, and note misuse in a list
 * of faults instead of stopping. A test feeds the bytes first, then calls the expect functions.
 */
#include "tests/support/terminal_emulator.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <term.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace support {

std::string utf8(char32_t u) {
  std::string s;
  if (u < 0x80) {
    s += static_cast<char>(u);
  } else if (u < 0x800) {
    // Six bits go in each continuation byte and the rest in the lead: U+00E9 gives C3 A9.
    s += static_cast<char>(0xC0 | (u >> 6));
    s += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    // U+2500 gives E2 94 80.
    s += static_cast<char>(0xE0 | (u >> 12));
    s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (u >> 18));
    s += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (u & 0x3F));
  }
  return s;
}

char32_t code_point(std::string_view text) {
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text[0]);
  // The count of leading one bits gives the length; a continuation byte (10xxxxxx) matches no case
  // and yields 0.
  const std::size_t size = lead < 0x80           ? 1
                           : (lead >> 5) == 0x6  ? 2
                           : (lead >> 4) == 0xE  ? 3
                           : (lead >> 3) == 0x1E ? 4
                                                 : 0;
  if (size == 0 || text.size() != size) return 0;
  // The mask keeps the lead's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four.
  char32_t u = size == 1 ? lead : lead & (0x7Fu >> size);
  for (std::size_t i = 1; i < size; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return 0;
    u = (u << 6) | (next & 0x3F);
  }
  return u;
}

terminal_emulator::terminal_emulator(const platform::terminal_caps& caps, bool unicode, int cols,
                                     int rows)
    : cols_(cols),
      rows_(rows),
      unicode_(unicode),
      am_(caps.am),
      xenl_(caps.xenl),
      cells_(static_cast<std::size_t>(cols * rows), " ") {
  // Capabilities the terminal lacks come out empty and are skipped. emplace keeps the first
  // meaning given to a byte string, so the order of the registrations below decides between
  // capabilities that send the same bytes.
  auto known = [&](const char* text, sequence s) {
    std::string sent;
    platform::put_sequence(text, sent);
    if (sent.empty()) return;
    sequences_.emplace(sent, s);
    // Bounds the search in feed().
    longest_ = std::max(longest_, sent.size());
  };
  auto known_cap = [&](const std::string& cap, sequence s) { known(cap.c_str(), s); };
  auto known_with = [&](const std::string& cap, sequence s, int parameter) {
    if (!cap.empty()) known(tiparm(cap.c_str(), parameter), s);
  };
  for (int r = 0; r < rows; ++r) {
    // The capability takes the row first, while a sequence stores the column first. tiparm's
    // result may be overwritten by its next call, so known() has to use it at once.
    for (int c = 0; c < cols; ++c) known(tiparm(caps.cup.c_str(), r, c), {action::move, c, r});
    known_with(caps.vpa, {action::row, 0, r}, r);
  }
  for (int c = 0; c < cols; ++c) known_with(caps.hpa, {action::column, c, 0}, c);
  // Counts stop one short of the larger dimension, the longest move that can stay on the screen:
  // up to 79 for 80x25.
  for (int n = 1; n < std::max(cols, rows); ++n) {
    known_with(caps.ich, {action::insert, n, 0}, n);
    known_with(caps.cuf, {action::step, n, 0}, n);
    known_with(caps.cub, {action::step, -n, 0}, n);
    known_with(caps.cuu, {action::step, 0, -n}, n);
    known_with(caps.cud, {action::step, 0, n}, n);
  }
  known_cap(caps.cuf1, {action::step, 1, 0});
  known_cap(caps.cub1, {action::step, -1, 0});
  known_cap(caps.cuu1, {action::step, 0, -1});
  // Where cud1 is a plain newline it gets its own action, so that act() can insist on column 0.
  known_cap(caps.cud1, {caps.cud1 == "\n" ? action::line_feed : action::step, 0, 1});
  known_cap(caps.cr, {action::column, 0, 0});
  known_cap(caps.sc, {action::save});
  known_cap(caps.rc, {action::restore});
  known_cap(caps.el, {action::clear_line});
  known_cap(caps.ed, {action::clear_below});
  known_cap(caps.clear, {action::clear_all});
  known_cap(caps.bel.empty() ? "\a" : caps.bel, {action::ring});
  known_cap(caps.ich1, {action::insert, 1, 0});
  known_cap(caps.smir, {action::insert_mode, 1, 0});
  known_cap(caps.rmir, {action::insert_mode, 0, 0});
  // These are accepted as valid output but change nothing that is modelled here.
  known_cap(caps.ip, {action::none});
  known_cap(caps.sgr0, {action::none});
  known_cap(caps.cnorm, {action::none});
}

void terminal_emulator::fault(const std::string& what) {
  // The offset counts from the start of the current feed() call, not of the whole output.
  faults_.push_back(what + " at byte " + std::to_string(offset_));
}

void terminal_emulator::blank(int from, int to) {
  // Indexes run row by row (row * cols_ + column), and `to` is excluded.
  for (int i = from; i < to; ++i) cells_[static_cast<std::size_t>(i)].assign(1, ' ');
}

// The cells from the cursor on move right by `count`; those pushed past
// the right margin are gone.
void terminal_emulator::open_blanks(int count) {
  auto row = cells_.begin() + static_cast<std::ptrdiff_t>(cursor_row_) * cols_;
  // How many cells still fit after the shift. With 80 columns, the cursor at 70 and a count of 3,
  // keep is 7: cells 70-76 move to 73-79, and 70-72 become blank.
  const int keep = std::max(0, cols_ - cursor_col_ - count);
  // Source and destination overlap with the destination to the right, so the copy must run from
  // the end.
  std::move_backward(row + cursor_col_, row + cursor_col_ + keep, row + cursor_col_ + keep + count);
  blank(cursor_row_ * cols_ + cursor_col_,
        cursor_row_ * cols_ + std::min(cols_, cursor_col_ + count));
}

void terminal_emulator::put(std::string glyph) {
  // The previous character filled the last column and the cursor has not left it, so this one is
  // what wraps.
  if (wrap_pending_) {
    fault("a character past the right margin");
    wrap_pending_ = false;
    cursor_col_ = 0;
    if (++cursor_row_ == rows_) {
      fault("a scroll");
      // The cursor is held on the last row and the cells stay as they are; the fault is the record
      // of the scroll.
      cursor_row_ = rows_ - 1;
    }
  }
  // Must come before the write, or the character under the cursor would be lost instead of pushed
  // right.
  if (inserting_) open_blanks(1);
  cells_[static_cast<std::size_t>(cursor_row_) * static_cast<std::size_t>(cols_) +
         static_cast<std::size_t>(cursor_col_)] = std::move(glyph);
  if (cursor_col_ + 1 < cols_) {
    ++cursor_col_;
  } else if (!am_ || xenl_) {
    // The cursor stays on the last column, either because the terminal has no automatic margins or
    // because it delays the wrap. An immediate wrap happens only with am and without xenl.
    wrap_pending_ = true;
  } else {
    cursor_col_ = 0;
    if (++cursor_row_ == rows_) {
      fault("a scroll");
      cursor_row_ = rows_ - 1;
    }
  }
}

void terminal_emulator::act(const sequence& s) {
  // Only an absolute move or a clear puts the cursor anywhere after the
  // last column was written: terminals differ on what else does there.
  const bool relative = s.what == action::step || s.what == action::line_feed ||
                        s.what == action::column || s.what == action::row;
  // A carriage return counts too, since it is registered as a column move. The fault is noted and
  // the move still carried out.
  if (wrap_pending_ && relative) fault("a relative move from the right margin");
  if (s.what == action::line_feed && cursor_col_ != 0) fault("a line feed away from column 0");
  switch (s.what) {
    case action::move:
      cursor_col_ = s.col;
      cursor_row_ = s.row;
      break;
    case action::column:
      cursor_col_ = s.col;
      break;
    case action::row:
      cursor_row_ = s.row;
      break;
    case action::step:
    case action::line_feed:
      // A terminal stops at its margins, or (a line feed or a reverse index
      // at the last or first row) scrolls.
      if (cursor_col_ + s.col < 0 || cursor_col_ + s.col >= cols_ || cursor_row_ + s.row < 0 ||
          cursor_row_ + s.row >= rows_) {
        fault("a move past the edge of the screen");
        // Leaves the cursor where it was, and any pending wrap with it.
        return;
      }
      cursor_col_ += s.col;
      cursor_row_ += s.row;
      break;
    case action::save:
      saved_ = true;
      saved_col_ = cursor_col_;
      saved_row_ = cursor_row_;
      break;
    case action::restore:
      if (!saved_) fault("a cursor restored that was never saved");
      cursor_col_ = saved_col_;
      cursor_row_ = saved_row_;
      break;
    case action::clear_line:
      // Clears from the cursor to the end of its row, the cursor's own cell included.
      blank(cursor_row_ * cols_ + cursor_col_, (cursor_row_ + 1) * cols_);
      break;
    case action::clear_below:
      blank(cursor_row_ * cols_ + cursor_col_, rows_ * cols_);
      break;
    case action::clear_all:
      blank(0, rows_ * cols_);
      cursor_col_ = 0;
      cursor_row_ = 0;
      ++clears_;
      break;
    case action::insert:
      open_blanks(s.col);
      break;
    case action::insert_mode:
      inserting_ = s.col != 0;
      // Like the bell and the ignored sequences, this returns early: it does not move the cursor,
      // so a pending wrap must survive it.
      return;
    case action::ring:
      ++bells_;
      return;
    case action::none:
      return;
  }
  // Reached by the actions that place the cursor or change cells; the next character then goes to
  // the cursor's cell without wrapping.
  wrap_pending_ = false;
}

// A sequence or a UTF-8 character must lie whole within one call, because no unfinished bytes are
// kept for the next.
void terminal_emulator::feed(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    offset_ = i;
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x20 || b == 0x7F) {
      const sequence* found = nullptr;
      std::size_t length = 0;
      // The longest match is tried first, so a sequence that begins with a shorter known one is
      // not cut in two.
      for (std::size_t n = std::min(longest_, bytes.size() - i); n > 0 && !found; --n) {
        auto it = sequences_.find(std::string(bytes.substr(i, n)));
        if (it != sequences_.end()) {
          found = &it->second;
          length = n;
        }
      }
      if (!found) {
        char text[8];
        std::snprintf(text, sizeof text, "0x%02X", b);
        fault(std::string("control byte ") + text);
        // Only the control byte is skipped; the rest of an unknown escape sequence is then read as
        // ordinary characters.
        ++i;
        continue;
      }
      i += length;
      act(*found);
      continue;
    }
    if (!unicode_ || b < 0x80) {
      if (b >= 0x80) fault("a byte above 0x7F on an ASCII terminal");
      put(std::string(1, static_cast<char>(b)));
      ++i;
      continue;
    }
    // UTF-8: a lead byte and its continuation bytes, one character that
    // must be printable (no C1 control).
    std::size_t size = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    // Size 0 is a stray continuation byte. One byte is skipped, so reading resumes at the next.
    if (size == 0 || i + size > bytes.size()) {
      fault("a broken UTF-8 sequence");
      ++i;
      continue;
    }
    // Strips the length bits from the lead byte: a size of 3 leaves the mask 0x0F.
    char32_t u = b & (0xFF >> (size + 1));
    for (std::size_t k = 1; k < size; ++k)
      u = (u << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
    if (u >= 0x80 && u < 0xA0) fault("a C1 control character");
    put(std::string(bytes.substr(i, size)));
    i += size;
  }
}

platform::terminal_caps caps_of(const char* term) {
  // Stands in for a terminal's descriptor; whatever is written to it is discarded.
  int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  auto caps = platform::load_terminal(term, null_fd);
  ::close(null_fd);
  if (!caps) throw std::runtime_error(caps.error());
  return caps.value();
}

void expect_shows(const terminal_emulator& term, const platform::screen_model& model, bool unicode,
                  int cols, int rows, int skip_col, int skip_row) {
  platform::glyph_table glyphs(unicode);
  int mismatches = 0;
  // Only the area common to the terminal and the model is compared, so a terminal may be smaller
  // or larger than the model's screen.
  for (int r = 0; r < std::min(rows, screen_rows); ++r) {
    for (int c = 0; c < std::min(cols, screen_cols); ++c) {
      if (c == skip_col && r == skip_row) continue;
      // The model counts columns and rows from 1, the emulator from 0.
      std::string want(glyphs.glyph(model.at(c + 1, r + 1)));
      // Every mismatch is counted, but only the first five are described, which keeps a wholly
      // wrong screen readable.
      if (term.cell(c, r) != want && ++mismatches <= 5)
        ADD_FAILURE() << "cell " << c + 1 << "," << r + 1 << " shows '" << term.cell(c, r)
                      << "', the model has byte " << int(model.at(c + 1, r + 1));
    }
  }
  EXPECT_EQ(mismatches, 0);
  // The model's cursor may lie outside a small terminal and is then expected at the edge: model
  // column 80 on 40 columns means 39.
  EXPECT_EQ(term.cursor_col(), std::min(model.cursor_col() - 1, cols - 1));
  EXPECT_EQ(term.cursor_row(), std::min(model.cursor_row() - 1, rows - 1));
}

void expect_no_faults(const terminal_emulator& term) {
  // Reports each fault as a failure of its own, so one run shows them all.
  for (const auto& f : term.faults()) ADD_FAILURE() << f;
  EXPECT_FALSE(term.inserting()) << "insert mode left on";
}

}  // namespace support
