// Drawn through terminfo rather than with fixed ANSI sequences: the user's
// terminal may be a Linux console, an xterm, screen/tmux, or a serial VT on a
// boat PC, and its own database entry knows how it places the cursor, clears
// a line and rings, including the padding some of them need.
#include "platform/renderer.h"

#include <term.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace platform {

namespace {

// Unchanged cells between two changed ones are written again when there are
// at most this many: cheaper than a cursor address.
constexpr int merge_gap = 4;
constexpr std::chrono::seconds bell_spacing{1};
// OK of curses.h, which is not included here.
constexpr int terminfo_ok = 0;

std::string capability(const char* name) {
  char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
  return value;
}

// tputs hands its output one byte at a time to a function without context.
std::string* tputs_sink = nullptr;

int put_byte(int byte) {
  tputs_sink->push_back(static_cast<char>(byte));
  return byte;
}

void emit(const char* sequence, std::string& out) {
  if (sequence == nullptr || *sequence == '\0') return;
  tputs_sink = &out;
  tputs(sequence, 1, put_byte);
  tputs_sink = nullptr;
}

void emit(const std::string& sequence, std::string& out) { emit(sequence.c_str(), out); }

}  // namespace

std::optional<terminal_caps> load_terminal(const char* term, int fd, std::string& why) {
  int error = 0;
  TERMINAL* previous = cur_term;
  if (setupterm(term, fd, &error) != terminfo_ok) {
    const char* name = term != nullptr ? term : std::getenv("TERM");
    if (name == nullptr || *name == '\0')
      why = "TERM is not set";
    else
      why = std::string("terminal type '") + name + "' is not in the terminfo database";
    return std::nullopt;
  }
  // The capabilities are copied out below; the entry read before is done.
  if (previous != nullptr && previous != cur_term) del_curterm(previous);
  terminal_caps caps;
  caps.cup = capability("cup");
  caps.el = capability("el");
  caps.ed = capability("ed");
  caps.clear = capability("clear");
  caps.bel = capability("bel");
  caps.sgr0 = capability("sgr0");
  caps.cnorm = capability("cnorm");
  caps.am = tigetflag("am") > 0;
  caps.xenl = tigetflag("xenl") > 0;
  caps.cols = std::max(0, tigetnum("cols"));
  caps.rows = std::max(0, tigetnum("lines"));
  if (caps.cup.empty()) {
    const char* name = term != nullptr ? term : std::getenv("TERM");
    why = std::string("terminal type '") + (name != nullptr ? name : "") +
          "' cannot place the cursor";
    return std::nullopt;
  }
  return caps;
}

terminal_renderer::terminal_renderer(terminal_caps caps, bool unicode, int cols, int rows)
    : caps_(std::move(caps)), glyphs_(unicode), blank_look_(glyphs_.look(screen_model::blank)) {
  status_.fill(screen_model::blank);
  resize(cols, rows);
}

void terminal_renderer::resize(int cols, int rows) {
  term_cols_ = std::max(cols, 1);
  term_rows_ = std::max(rows, 1);
  redraw();
}

void terminal_renderer::redraw() {
  full_frame_ = true;
  cursor_known_ = false;
}

void terminal_renderer::move_to(int col, int row, std::string& out) {
  if (cursor_known_ && cursor_col_ == col && cursor_row_ == row) return;
  emit(tiparm(caps_.cup.c_str(), row, col), out);
  cursor_known_ = true;
  cursor_col_ = col;
  cursor_row_ = row;
}

void terminal_renderer::begin_full_frame(std::string& out) {
  emit(caps_.sgr0, out);
  emit(caps_.cnorm, out);
  if (!caps_.clear.empty()) {
    emit(caps_.clear, out);
    std::fill(std::begin(shown_), std::end(shown_), blank_look_);
    cursor_known_ = true;
    cursor_col_ = 0;
    cursor_row_ = 0;
  } else if (!caps_.ed.empty()) {
    cursor_known_ = false;
    move_to(0, 0, out);
    emit(caps_.ed, out);
    std::fill(std::begin(shown_), std::end(shown_), blank_look_);
  } else {
    std::fill(std::begin(shown_), std::end(shown_), unknown);
  }
  full_frame_ = false;
}

// The cells of a row that are drawn: what fits on the terminal, less the
// bottom right corner of a terminal that would scroll when it is written.
int terminal_renderer::row_width(int row) const {
  int width = std::min(cols_max, term_cols_);
  if (row == term_rows_ - 1 && width == term_cols_ && caps_.am && !caps_.xenl) --width;
  return width;
}

void terminal_renderer::draw_row(const std::uint8_t* cells, int row, std::string& out) {
  std::int16_t* shown = &shown_[static_cast<std::size_t>(row) * cols_max];
  int width = row_width(row);
  auto changed = [&](int c) { return glyphs_.look(cells[c]) != shown[c]; };

  // Blanks from `tail` to the end of the row: one clear to end of line,
  // if any of them shows something else now.
  int tail = width;
  while (tail > 0 && glyphs_.look(cells[tail - 1]) == blank_look_) --tail;
  bool clear_tail =
      !caps_.el.empty() &&
      std::any_of(shown + tail, shown + width, [&](std::int16_t s) { return s != blank_look_; });
  int limit = clear_tail ? tail : width;

  int c = 0;
  while (c < limit) {
    if (!changed(c)) {
      ++c;
      continue;
    }
    int start = c;
    int end = c + 1;
    for (int scan = end; scan < limit && scan - end < merge_gap; ++scan) {
      if (changed(scan)) end = scan + 1;
    }
    move_to(start, row, out);
    for (int i = start; i < end; ++i) {
      out += glyphs_.glyph(cells[i]);
      shown[i] = glyphs_.look(cells[i]);
    }
    // At the right margin the terminal's cursor waits to wrap, or has
    // wrapped: either way it is not where a count would put it.
    cursor_col_ = end;
    cursor_known_ = end < term_cols_;
    c = end;
  }
  if (clear_tail) {
    move_to(tail, row, out);
    emit(caps_.el, out);
    std::fill(shown + tail, shown + width, blank_look_);
  }
}

void terminal_renderer::render(screen_model& model, std::chrono::steady_clock::time_point now,
                               std::string& out) {
  std::uint32_t changed = model.take_changed_rows();
  const bool full = full_frame_;
  if (full) {
    begin_full_frame(out);
    changed = ~std::uint32_t{0};
  }
  int rows = std::min(rows_max, term_rows_);
  for (int row = 0; row < rows; ++row) {
    if (changed & (std::uint32_t{1} << row)) draw_row(model.row_cells(row + 1), row, out);
  }
  if (term_rows_ > status_row && (status_changed_ || full))
    draw_row(status_.data(), status_row, out);
  status_changed_ = false;

  if (model.take_bell() && (!last_bell_ || now - *last_bell_ >= bell_spacing)) {
    emit(caps_.bel.empty() ? "\a" : caps_.bel.c_str(), out);
    last_bell_ = now;
  }

  int col = std::min(model.cursor_col() - 1, term_cols_ - 1);
  int row = std::min(model.cursor_row() - 1, term_rows_ - 1);
  move_to(col, row, out);
}

void terminal_renderer::set_status(std::string_view text) {
  status_.fill(screen_model::blank);
  std::copy_n(text.begin(), std::min(text.size(), status_.size()), status_.begin());
  status_changed_ = true;
}

void terminal_renderer::finish(std::string& out) const { emit(caps_.cnorm, out); }

}  // namespace platform
