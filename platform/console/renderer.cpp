// Drawn through terminfo rather than with fixed ANSI sequences: the user's
// terminal may be a Linux console, an xterm, screen/tmux, or a serial VT on a
// boat PC, and its own database entry knows how it places the cursor, clears
// a line and rings, including the padding some of them need.
#include "platform/console/renderer.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace platform {

namespace {

constexpr std::chrono::seconds bell_spacing{1};

void emit(const char* sequence, std::string& out) { put_sequence(sequence, out); }
void emit(const std::string& sequence, std::string& out) { put_sequence(sequence, out); }

}  // namespace

terminal_renderer::terminal_renderer(terminal_caps caps, bool unicode, int cols, int rows)
    : caps_(std::move(caps)), glyphs_(unicode), blank_look_(glyphs_.look(screen_model::blank)) {
  for (auto& row : below_) row.fill(screen_model::blank);
  // The cost of every move the renderer may make, found once: what tputs
  // sends for each capability and parameter.
  auto cost = [](const std::string& cap, auto... parameters) -> std::int16_t {
    if (cap.empty()) return no_way;
    return static_cast<std::int16_t>(sent_size(with_parameters(cap, parameters...)));
  };
  auto sent = [](const std::string& cap) {
    std::string out;
    emit(cap, out);
    return out;
  };
  // What a move sends: its capability with the parameters in, or as it is
  // when it takes none.
  auto move = [&](const std::string& cap, auto... parameters) {
    if (cap.empty()) return piece{};
    if constexpr (sizeof...(parameters) == 0)
      return keep(sent(cap));
    else
      return keep(sent(with_parameters(cap, parameters...)));
  };
  for (int row = 0; row < rows_total; ++row) {
    vpa_cost_[row] = cost(caps_.vpa, row);
    vpa_sent_[row] = move(caps_.vpa, row);
    for (int col = 0; col < cols_max; ++col) {
      cup_cost_[row * cols_max + col] = cost(caps_.cup, row, col);
      cup_sent_[row * cols_max + col] = move(caps_.cup, row, col);
    }
  }
  for (int col = 0; col < cols_max; ++col) {
    hpa_cost_[col] = cost(caps_.hpa, col);
    hpa_sent_[col] = move(caps_.hpa, col);
  }
  for (int d = 0; d < directions; ++d) {
    const auto towards = static_cast<direction>(d);
    step_cost_[d][0] = 0;
    for (int n = 1; n <= counts; ++n) {
      step_cost_[d][n] = cost(step_cap(towards, false), n);
      step_sent_[d][n] = move(step_cap(towards, false), n);
    }
    step_one_[d] = cost(step_cap(towards, true));
    step_one_sent_[d] = move(step_cap(towards, true));
  }
  cr_cost_ = cost(caps_.cr);
  cr_sent_ = move(caps_.cr);
  if (!caps_.sc.empty() && !caps_.rc.empty()) {
    sc_cost_ = cost(caps_.sc);
    rc_cost_ = cost(caps_.rc);
    sc_sent_ = move(caps_.sc);
    rc_sent_ = move(caps_.rc);
  }
  down_is_line_feed_ = caps_.cud1 == "\n";
  // One character inserted as curses does it: by a count, else in insert
  // mode, else after opening a blank.
  if (!caps_.ich.empty()) {
    insert_.emplace(sent(with_parameters(caps_.ich, 1)), "");
  } else if (!caps_.smir.empty() && !caps_.rmir.empty()) {
    insert_.emplace(sent(caps_.smir), sent(caps_.ip) + sent(caps_.rmir));
  } else if (!caps_.ich1.empty()) {
    insert_.emplace(sent(caps_.ich1), sent(caps_.ip));
  }
  resize(cols, rows);
}

terminal_renderer::piece terminal_renderer::keep(const std::string& bytes) {
  const piece p{static_cast<std::uint32_t>(sent_.size()), static_cast<std::uint16_t>(bytes.size())};
  sent_ += bytes;
  return p;
}

void terminal_renderer::resize(int cols, int rows) {
  term_cols_ = std::max(cols, 1);
  term_rows_ = std::max(rows, 1);
  redraw();
}

void terminal_renderer::redraw() {
  full_frame_ = true;
  cursor_known_ = false;
  saved_known_ = false;
}

const std::string& terminal_renderer::step_cap(direction d, bool by_one) const {
  switch (d) {
    case right:
      return by_one ? caps_.cuf1 : caps_.cuf;
    case left:
      return by_one ? caps_.cub1 : caps_.cub;
    case up:
      return by_one ? caps_.cuu1 : caps_.cuu;
    default:
      return by_one ? caps_.cud1 : caps_.cud;
  }
}

// Writing again what the terminal already shows between two cells of a row
// moves the cursor too: this many bytes, or at least `limit` when that is
// all that matters.
int terminal_renderer::rewrite_cost(int from, int to, int row, int limit) const {
  const std::int16_t* shown = &shown_[static_cast<std::size_t>(row) * cols_max];
  int cost = 0;
  for (int c = from; c < to && cost < limit; ++c) {
    if (shown[c] == unknown) return no_way;
    cost += static_cast<int>(glyphs_.glyph(static_cast<std::uint8_t>(shown[c])).size());
  }
  return cost;
}

// From one row to another, the column kept. A line feed is only taken for
// a step down from column 0: there it leaves the cursor in column 0 whether
// the output modes add a carriage return or not.
terminal_renderer::leg terminal_renderer::vertical_leg(int from, int to, bool at_column_0) const {
  const int rows = to - from;
  if (rows == 0) return {};
  const direction d = rows < 0 ? up : down;
  const int n = std::abs(rows);
  leg best{way::count, d, n, step_cost_[d][n]};
  if ((d == up || !down_is_line_feed_ || at_column_0) && n * step_one_[d] < best.cost)
    best = {way::ones, d, n, n * step_one_[d]};
  if (vpa_cost_[to] < best.cost) best = {way::absolute, d, to, vpa_cost_[to]};
  return best;
}

// Along a row from one column to another.
terminal_renderer::leg terminal_renderer::horizontal_leg(int from, int to, int row) const {
  if (from == to) return {};
  const direction d = to < from ? left : right;
  const int n = std::abs(to - from);
  leg best{way::count, d, n, step_cost_[d][n]};
  if (n * step_one_[d] < best.cost) best = {way::ones, d, n, n * step_one_[d]};
  if (hpa_cost_[to] < best.cost) best = {way::absolute, d, to, hpa_cost_[to]};
  if (d == right) {
    const int rewrite = rewrite_cost(from, to, row, best.cost);
    if (rewrite < best.cost) best = {way::rewrite, d, n, rewrite};
  }
  return best;
}

// The cheapest of the cursor address and the moves from each start the
// terminal has and the renderer knows.
terminal_renderer::move_plan terminal_renderer::plan_move(int col, int row) const {
  move_plan best;
  best.cost = cup_cost_[row * cols_max + col];
  struct start {
    origin from;
    int col, row, cost;
  };
  const start starts[] = {
      {origin::cursor, cursor_col_, cursor_row_, cursor_known_ ? 0 : no_way},
      {origin::line_start, 0, cursor_row_, cursor_known_ && cursor_col_ != 0 ? cr_cost_ : no_way},
      {origin::saved, saved_col_, saved_row_, saved_known_ ? rc_cost_ : no_way},
  };
  for (const start& s : starts) {
    if (s.cost >= best.cost) continue;
    move_plan plan{s.from, s.col, vertical_leg(s.row, row, s.col == 0),
                   horizontal_leg(s.col, col, row), 0};
    plan.cost = s.cost + plan.vertical.cost + plan.horizontal.cost;
    if (plan.cost < best.cost) best = plan;
  }
  return best;
}

void terminal_renderer::emit_leg(const leg& l, int from, int row, std::string& out) const {
  switch (l.how) {
    case way::stay:
      break;
    case way::count:
      send(step_sent_[l.towards][l.count], out);
      break;
    case way::ones:
      for (int i = 0; i < l.count; ++i) send(step_one_sent_[l.towards], out);
      break;
    case way::absolute:
      send(l.towards == up || l.towards == down ? vpa_sent_[l.count] : hpa_sent_[l.count], out);
      break;
    case way::rewrite: {
      const std::int16_t* shown = &shown_[static_cast<std::size_t>(row) * cols_max];
      for (int c = from; c < from + l.count; ++c)
        out += glyphs_.glyph(static_cast<std::uint8_t>(shown[c]));
      break;
    }
  }
}

bool terminal_renderer::cursor_at(int col, int row) const {
  return cursor_known_ && cursor_col_ == col && cursor_row_ == row;
}

bool terminal_renderer::saved_at(int col, int row) const {
  return saved_known_ && saved_col_ == col && saved_row_ == row;
}

void terminal_renderer::move_to(int col, int row, std::string& out) {
  if (cursor_at(col, row)) return;
  const move_plan plan = plan_move(col, row);
  if (plan.from == origin::address) {
    send(cup_sent_[row * cols_max + col], out);
  } else {
    if (plan.from == origin::line_start) send(cr_sent_, out);
    if (plan.from == origin::saved) {
      send(rc_sent_, out);
      restored_ = true;
    }
    emit_leg(plan.vertical, plan.col, row, out);
    emit_leg(plan.horizontal, plan.col, row, out);
  }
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

// The bottom right cell of a terminal that wraps as soon as its last column
// is written (am without xenl): writing it there scrolls the screen.
bool terminal_renderer::is_scrolling_corner(int col, int row) const {
  return col == term_cols_ - 1 && row == term_rows_ - 1 && caps_.am && !caps_.xenl;
}

// The cells of a row that are drawn: what fits on the terminal, less a
// corner that would scroll where the terminal cannot insert (it stays
// blank).
int terminal_renderer::row_width(int row) const {
  int width = std::min(cols_max, term_cols_);
  if (is_scrolling_corner(width - 1, row) && (!insert_ || width < 2)) --width;
  return width;
}

// A corner that would scroll, written without writing there: its glyph one
// cell to the left, then the glyph of that cell inserted before it, which
// pushes it into the corner.
void terminal_renderer::draw_corner(const std::uint8_t* cells, int row, std::string& out) {
  std::int16_t* shown = &shown_[static_cast<std::size_t>(row) * cols_max];
  const int corner = term_cols_ - 1;
  move_to(corner - 1, row, out);
  out += glyphs_.glyph(cells[corner]);
  cursor_col_ = corner;
  move_to(corner - 1, row, out);
  out += insert_->first;
  out += glyphs_.glyph(cells[corner - 1]);
  out += insert_->second;
  cursor_col_ = corner;
  shown[corner - 1] = glyphs_.look(cells[corner - 1]);
  shown[corner] = glyphs_.look(cells[corner]);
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

  // Each changed cell where it is, the cursor moved the cheapest way
  // between them (over a short gap, by writing its cells again).
  for (int c = 0; c < limit; ++c) {
    if (!changed(c)) continue;
    if (is_scrolling_corner(c, row)) {
      draw_corner(cells, row, out);
      continue;
    }
    move_to(c, row, out);
    out += glyphs_.glyph(cells[c]);
    shown[c] = glyphs_.look(cells[c]);
    // At the right margin the terminal's cursor waits to wrap, or has
    // wrapped: either way it is not where a count would put it.
    cursor_col_ = c + 1;
    cursor_known_ = c + 1 < term_cols_;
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
  // Where the frame starts: a frame that ends where it began may save the
  // cursor first, to restore it at the end.
  const std::size_t frame_start = out.size();
  const bool may_save = !full && cursor_known_ && sc_cost_ != no_way;
  const int start_col = cursor_col_;
  const int start_row = cursor_row_;
  restored_ = false;
  if (full) {
    begin_full_frame(out);
    changed = ~std::uint32_t{0};
  }
  int rows = std::min(rows_max, term_rows_);
  for (int row = 0; row < rows; ++row) {
    if (changed & (std::uint32_t{1} << row)) draw_row(model.row_cells(row + 1), row, out);
  }
  if (term_rows_ > status_row) {
    if (clear_below_due_ && !caps_.ed.empty()) {
      // Every row below the screen at once.
      move_to(0, status_row, out);
      emit(caps_.ed, out);
      std::fill(std::begin(shown_) + std::ptrdiff_t{status_row} * cols_max, std::end(shown_),
                blank_look_);
    } else {
      // The rows as set: blank after clear_below_screen on a terminal
      // without a clear to the end of the screen, each drawn blank.
      const int below = std::min(term_rows_, rows_total) - status_row;
      for (int i = 0; i < below; ++i)
        if (below_changed_[static_cast<std::size_t>(i)] || full)
          draw_row(below_[static_cast<std::size_t>(i)].data(), status_row + i, out);
    }
  }
  below_changed_.fill(false);
  clear_below_due_ = false;

  const bool bell = model.take_bell() || ring_asked_;
  ring_asked_ = false;
  if (bell && (!last_bell_ || now - *last_bell_ >= bell_spacing)) {
    emit(caps_.bel.empty() ? "\a" : caps_.bel.c_str(), out);
    last_bell_ = now;
  }

  int col = std::min(model.cursor_col() - 1, term_cols_ - 1);
  int row = std::min(model.cursor_row() - 1, term_rows_ - 1);
  if (may_save && !restored_ && col == start_col && row == start_row && !cursor_at(col, row) &&
      !saved_at(col, row) && plan_move(col, row).cost > sc_cost_ + rc_cost_) {
    // Saved at the start of a frame that has not restored the cursor saved
    // before. Nothing else the renderer sends moves the saved cursor: only
    // cells, clears to end of line, moves and the bell. It serves the next
    // frames too, until the terminal's contents are unknown.
    std::string save;
    send(sc_sent_, save);
    out.insert(frame_start, save);
    saved_known_ = true;
    saved_col_ = col;
    saved_row_ = row;
  }
  move_to(col, row, out);
}

void terminal_renderer::clear_below_screen() {
  if (below_cleared_) return;
  for (int i = 0; i < below_max; ++i) set_below(i, {});
  below_cleared_ = true;
  clear_below_due_ = true;
}

void terminal_renderer::set_below(int index, std::string_view text) {
  std::array<std::uint8_t, cols_max> row;
  row.fill(screen_model::blank);
  std::copy_n(text.begin(), std::min(text.size(), row.size()), row.begin());
  auto& kept = below_[static_cast<std::size_t>(index)];
  if (row == kept) return;
  kept = row;
  below_changed_[static_cast<std::size_t>(index)] = true;
}

void terminal_renderer::set_status(std::string_view text) {
  if (below_cleared_) return;
  set_below(0, text);
}

void terminal_renderer::set_panel(std::span<const std::string> rows) {
  if (below_cleared_) return;
  for (int i = 1; i < below_max; ++i) {
    const auto at = static_cast<std::size_t>(i - 1);
    set_below(i, at < rows.size() ? std::string_view(rows[at]) : std::string_view());
  }
}

void terminal_renderer::finish(std::string& out) const { emit(caps_.cnorm, out); }

}  // namespace platform
