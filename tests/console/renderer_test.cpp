// The terminal renderer, drawn into a strict emulated terminal: what the
// terminal shows must be the screen model, and nothing but the terminal's
// own sequences may reach it as control bytes.
#include "platform/console/renderer.h"

#include <gtest/gtest.h>
#include <term.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <iostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "platform/api/services.h"
#include "tests/support/terminal_emulator.h"

namespace {

using platform::screen_model;
using platform::terminal_caps;
using platform::terminal_renderer;
using support::caps_of;
using support::expect_no_faults;
using support::expect_shows;
using support::terminal_emulator;
using clock_type = std::chrono::steady_clock;

// A frame as the tests write it, with \E for the escape.
std::string with_escapes(const char* text) {
  std::string bytes;
  for (const char* p = text; *p != '\0'; ++p) {
    const bool escape = p[0] == '\\' && p[1] == 'E';
    bytes += escape ? '\x1b' : *p;
    p += escape ? 1 : 0;
  }
  return bytes;
}

// Every byte value that can be a cell (all but BEL, BS, LF and CR, which
// the write rules take as controls) in one model.
void fill_with_every_byte(screen_model& model) {
  model.clear();
  int b = 0;
  for (int row = 2; b < 256; ++row) {
    model.move_to(1, row);
    for (int col = 0; col < 64 && b < 256; ++col, ++b) {
      if (b == 0x07 || b == 0x08 || b == 0x0A || b == 0x0D) continue;
      model.put(static_cast<std::uint8_t>(b));
    }
  }
  model.move_to(1, 12);
  model.write(
      "\x1b[2J\x1b]0;title\a\x9b"
      "31m");  // sequences that must stay glyphs
}

struct term_case {
  const char* term;
  bool unicode;
};

const term_case terminals[] = {
    {"xterm", true}, {"xterm", false}, {"linux", true}, {"ansi", false}, {"vt52", false},
};

TEST(Renderer, ControlBytesNeverReachTheTerminalAsThemselves) {
  for (const auto& t : terminals) {
    SCOPED_TRACE(std::string(t.term) + (t.unicode ? " UTF-8" : " ASCII"));
    terminal_caps caps = caps_of(t.term);
    screen_model model;
    fill_with_every_byte(model);
    terminal_renderer renderer(caps, t.unicode, 80, 25);
    std::string out;
    renderer.render(model, clock_type::now(), out);

    terminal_emulator term(caps, t.unicode, 80, 25);
    term.feed(out);
    expect_no_faults(term);
    expect_shows(term, model, t.unicode, 80, 25);
    EXPECT_EQ(term.bells(), 1) << "the BEL inside the text rings once";
  }
}

TEST(Renderer, TellingBytesArriveAsTheirGlyphs) {
  terminal_caps caps = caps_of("xterm");
  screen_model model;
  model.clear();
  model.write("\x1b\t\x7f\x82\xff");
  terminal_renderer renderer(caps, true, 80, 25);
  std::string out;
  renderer.render(model, clock_type::now(), out);
  terminal_emulator term(caps, true, 80, 25);
  term.feed(out);
  expect_no_faults(term);
  const char* want[] = {"\u2190", "\u25CB", "\u2302", "\u00E9", "\u00A0"};
  for (int c = 0; c < 5; ++c) EXPECT_EQ(term.cell(c, 0), want[c]) << "column " << c + 1;
}

// The same terminal with no way to move the cursor but its address.
terminal_caps address_only(terminal_caps caps) {
  for (std::string* cap :
       {&caps.cr, &caps.cuf, &caps.cub, &caps.cuu, &caps.cud, &caps.cuf1, &caps.cub1, &caps.cuu1,
        &caps.cud1, &caps.hpa, &caps.vpa, &caps.sc, &caps.rc})
    cap->clear();
  return caps;
}

// Whether the terminal can insert a character: the bottom right corner of
// one that scrolls when it is written is drawn so, else left blank.
bool can_insert(const terminal_caps& caps) {
  return !caps.ich.empty() || !caps.ich1.empty() || (!caps.smir.empty() && !caps.rmir.empty());
}

bool corner_left_blank(const terminal_caps& caps) {
  return caps.am && !caps.xenl && !can_insert(caps);
}

// Random edits through the console's own operations, drawn after each
// step: the terminal always shows the model, whatever was drawn before, and
// no frame is longer than it would be with cursor addresses alone.
struct size_case {
  const char* term;
  int cols, rows;
  const char* legend;
};

TEST(Renderer, KeepsTheTerminalEqualToTheModelThroughManyChanges) {
  const size_case sizes[] = {
      {"xterm", 80, 25, "the PC's size"},
      {"xterm", 132, 43, "a larger terminal"},
      {"xterm", 40, 10, "a smaller terminal shows what fits"},
      {"ansi", 80, 25, "a terminal that scrolls when its last cell is written"},
      {"ansi", 80, 26, "... its status line's last cell written by inserting"},
      {"pcansi", 80, 25, "... and one that cannot insert"},
      {"vt52", 80, 24, "a terminal one row short, without counts or a saved cursor"},
      {"vt100", 80, 24, "padding after its moves"},
      {"linux", 80, 26, "a line feed for a step down, and a status line"},
      {"screen", 80, 25, "a reverse index for a step up"},
      {"tmux-256color", 80, 25, "tmux"},
  };
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::string(s.term) + ": " + s.legend);
    terminal_caps caps;
    try {
      caps = caps_of(s.term);
    } catch (const std::exception& e) {
      std::cout << "skipped: " << e.what() << "\n";
      continue;
    }
    screen_model model;
    terminal_renderer renderer(caps, true, s.cols, s.rows);
    terminal_renderer by_address(address_only(caps), true, s.cols, s.rows);
    screen_model same_model;
    terminal_emulator term(caps, true, s.cols, s.rows);
    std::mt19937 random(12345);
    auto number = [&](int low, int high) {
      return std::uniform_int_distribution<int>(low, high)(random);
    };
    // The corner that would scroll, where it cannot be written.
    bool corner_skipped = corner_left_blank(caps) && s.cols <= 80 && s.rows <= 25;
    auto now = clock_type::now();
    std::size_t sent = 0;
    std::size_t sent_by_address = 0;
    std::string status;
    for (int step = 0; step < 600; ++step) {
      int what = number(0, 99);
      auto edit = [&](screen_model& m) {
        if (what < 2) {
          m.clear();
        } else if (what < 10) {
          m.move_to(number(1, 80), number(1, 25));
          m.clear_to_eol();
        } else if (what < 50) {
          // A few cells of a row or two, and the cursor back where it was,
          // as the readout changes its figures.
          int col = m.cursor_col();
          int row = m.cursor_row();
          for (int n = number(1, 6); n > 0; --n) {
            m.move_to(number(1, 80), number(1, 25));
            m.put(static_cast<std::uint8_t>(number(0x20, 0xFF)));
          }
          m.move_to(col, row);
        } else if (what < 55) {
          m.move_to(number(1, 80), number(1, 25));
        } else {
          m.move_to(number(1, 80), number(1, 25));
          std::string text;
          int length = number(1, 90);
          for (int i = 0; i < length; ++i)
            text += static_cast<char>(number(what < 75 ? 0x20 : 1, what < 75 ? 0x7E : 0xFF));
          m.write(text.c_str());
        }
      };
      // The same edit on both models: the random numbers are drawn again.
      std::mt19937 saved = random;
      edit(model);
      random = saved;
      edit(same_model);
      if (s.rows > 25 && what % 7 == 0) {
        status = "status " + std::to_string(step * 7919 % 1000003);
        renderer.set_status(status);
        by_address.set_status(status);
      }
      std::string out;
      std::string out_by_address;
      now += std::chrono::milliseconds(300);
      renderer.render(model, now, out);
      by_address.render(same_model, now, out_by_address);
      sent += out.size();
      sent_by_address += out_by_address.size();
      term.feed(out);
      if (::testing::Test::HasFailure()) continue;
      SCOPED_TRACE(step);
      expect_no_faults(term);
      expect_shows(term, model, true, s.cols, s.rows, corner_skipped ? s.cols - 1 : -1,
                   corner_skipped ? s.rows - 1 : -1);
      EXPECT_LE(out.size(), out_by_address.size());
      for (int c = 0; s.rows > 25 && c < std::min(s.cols, 80); ++c) {
        EXPECT_EQ(term.cell(c, 25), std::string(1, c < int(status.size()) ? status[c] : ' '))
            << "status line, column " << c + 1;
      }
    }
    EXPECT_LT(sent, sent_by_address) << "the terminal's own moves are taken";
  }
}

// A drawn 80x25 screen for exact frames: row 5 a depth sentence, row 6 a
// water temperature, row 7 five e-acutes, the cursor at 49,23.
struct cell_change {
  int col, row;
  char glyph;
};

struct drawn_screen {
  explicit drawn_screen(const char* term_type)
      : caps(caps_of(term_type)), renderer(caps, true, 80, 25), term(caps, true, 80, 25) {
    model.clear();
    model.move_to(1, 5);
    model.write("$IIDBT,012.3,f,003.7,M,002.0,F");
    model.move_to(1, 6);
    model.write("$IIMTW,18.5,C*1F");
    model.move_to(1, 7);
    model.write("\x82\x82\x82\x82\x82");
    model.move_to(49, 23);
    draw();
  }

  std::string draw() {
    std::string out;
    renderer.render(model, clock_type::now(), out);
    term.feed(out);
    return out;
  }

  // The cells changed and the cursor put at col, row; the next frame must
  // be exactly `frame` (\E for the escape) and leave the terminal showing
  // the model.
  void expect_frame(const std::vector<cell_change>& changes, int col, int row, const char* frame) {
    for (const auto& change : changes) {
      model.move_to(change.col, change.row);
      model.put(static_cast<std::uint8_t>(change.glyph));
    }
    model.move_to(col, row);
    EXPECT_EQ(draw(), with_escapes(frame));
    expect_no_faults(term);
    expect_shows(term, model, true, 80, 25);
  }

  terminal_caps caps;
  screen_model model;
  terminal_renderer renderer;
  terminal_emulator term;
};

// Exact frames after a few cells of that screen change.
struct move_case {
  const char* legend;
  const char* term;
  std::vector<cell_change> changes;
  int col, row;  // the cursor after them
  const char* frame;
};

TEST(Renderer, MovesTheCursorTheCheapestWay) {
  const move_case cases[] = {
      {"a change far from the cursor, which goes back: an address, the cursor saved and restored",
       "xterm",
       {{11, 5, '4'}},
       49,
       23,
       "\\E7\\E[5;11H4\\E8"},
      {"a short hop along a row costs its cuf",
       "xterm",
       {{11, 5, '4'}, {20, 5, '8'}},
       49,
       23,
       "\\E7\\E[5;11H4\\E[8C8\\E8"},
      {"a gap of two cells is written again",
       "xterm",
       {{9, 5, '4'}, {12, 5, '7'}},
       49,
       23,
       "\\E7\\E[5;9H42.7\\E8"},
      {"to column 0 and a row, then over three two-byte glyphs by cuf",
       "xterm",
       {{1, 7, 'e'}, {5, 7, 'e'}},
       49,
       23,
       "\\E7\r\\E[7de\\E[3Ce\\E8"},
      {"the next row's start: a carriage return and a line feed",
       "xterm",
       {{30, 5, 'G'}, {1, 6, '!'}},
       49,
       23,
       "\\E7\\E[5;30HG\r\n!\\E8"},
      {"down a row and along it by writing its first cells again",
       "xterm",
       {{30, 5, 'G'}, {3, 6, '!'}},
       49,
       23,
       "\\E7\\E[5;30HG\r\n$I!\\E8"},
      {"the cursor left next to the change: no save", "xterm", {{11, 5, '4'}}, 12, 5, "\\E[5;11H4"},
      {"up one row, the column kept", "xterm", {{12, 6, ';'}}, 13, 5, "\\E[6;12H;\\E[A"},
      {"a line feed that the output modes could turn into CR LF is not a step down",
       "xterm",
       {{12, 5, '7'}},
       13,
       6,
       "\\E[5;12H7\\E[1B"},
      {"a terminal without counts steps by ones", "vt52", {{12, 6, ';'}}, 13, 5, "\\EY%+;\\EA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.term) + ": " + c.legend);
    drawn_screen screen(c.term);
    screen.expect_frame(c.changes, c.col, c.row, c.frame);
  }
}

// The cursor saved at the start of one frame is restored at the end of the
// next ones too, and is a move like any other, until a redraw forgets it.
TEST(Renderer, TheSavedCursorServesTheFramesThatFollow) {
  struct frame_case {
    const char* legend;
    bool redraw_before;
    std::vector<cell_change> changes;
    int col, row;  // the cursor after them
    const char* frame;
  };
  const frame_case frames[] = {
      {"saved, and restored at the end", false, {{11, 5, '4'}}, 49, 23, "\\E7\\E[5;11H4\\E8"},
      {"only restored", false, {{20, 5, '4'}}, 49, 23, "\\E[5;20H4\\E8"},
      {"the cursor elsewhere: a move of its own", false, {}, 1, 1, "\r\\E[1d"},
      {"back to the saved cursor: a restore", false, {}, 49, 23, "\\E8"},
      {"after a redraw, saved again", true, {{30, 5, '4'}}, 49, 23, "\\E7\\E[5;30H4\\E8"},
      {"and only restored after that", false, {{29, 5, '4'}}, 49, 23, "\\E[5;29H4\\E8"},
  };
  drawn_screen screen("xterm");
  for (const auto& f : frames) {
    SCOPED_TRACE(f.legend);
    if (f.redraw_before) {
      screen.renderer.redraw();
      screen.draw();
    }
    screen.expect_frame(f.changes, f.col, f.row, f.frame);
  }
}

TEST(Renderer, SendsOnlyWhatChanged) {
  terminal_caps caps = caps_of("xterm");
  screen_model model;
  model.clear();
  model.move_to(1, 5);
  model.write("$IIDBT,012.3,f,003.7,M,002.0,F");
  terminal_renderer renderer(caps, true, 80, 25);
  std::string out;
  renderer.render(model, clock_type::now(), out);
  ASSERT_FALSE(out.empty());

  out.clear();
  renderer.render(model, clock_type::now(), out);
  EXPECT_EQ(out, "") << "nothing changed, nothing sent";

  // The same text again, and the cursor back where it was: no change.
  model.move_to(1, 5);
  model.write("$IIDBT,012.3,f,003.7,M,002.0,F");
  out.clear();
  renderer.render(model, clock_type::now(), out);
  EXPECT_EQ(out, "");

  // One digit differs: the cursor saved, moved left along its row, one
  // glyph, and the cursor restored.
  model.move_to(11, 5);
  model.write("4");
  model.move_to(31, 5);
  out.clear();
  renderer.render(model, clock_type::now(), out);
  EXPECT_EQ(out, with_escapes("\\E7\\E[20D4\\E8"));
}

TEST(Renderer, AResizeDrawsEverythingAgainAtTheNewSize) {
  terminal_caps caps = caps_of("xterm");
  screen_model model;
  model.clear();
  model.move_to(70, 3);
  model.write("0123456789");
  terminal_renderer renderer(caps, true, 80, 25);
  std::string out;
  renderer.render(model, clock_type::now(), out);

  renderer.resize(75, 20);
  out.clear();
  renderer.render(model, clock_type::now(), out);
  terminal_emulator term(caps, true, 75, 20);
  term.feed(out);
  EXPECT_EQ(term.clears(), 1);
  expect_no_faults(term);
  expect_shows(term, model, true, 75, 20);
  EXPECT_EQ(term.cell(74, 2), "5") << "column 75 of 75 is drawn";
}

// Row 26, below the screen: drawn only on a terminal that has it, only what
// changed of it, again after a resize, and never moving the screen's cursor.
TEST(Renderer, DrawsTheStatusLineBelowTheScreenOnlyWhereThereIsARowForIt) {
  const size_case sizes[] = {
      {"xterm", 80, 26, "one row more than the screen"},
      {"ansi", 80, 26, "a terminal that scrolls when its last cell is written"},
      {"pcansi", 80, 26, "... and cannot insert: the last cell is left blank"},
      {"xterm", 60, 30, "a narrow, tall terminal"},
      {"xterm", 80, 25, "the PC's size: no status line"},
  };
  const std::string status =
      "tcp:hub:10110  connected  480 B/s  0 skipped  0 bad checksums  record 14:02:11<>xyz";
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::string(s.term) + ": " + s.legend);
    terminal_caps caps = caps_of(s.term);
    screen_model model;
    model.clear();
    model.move_to(1, 25);
    model.write("last row of the screen");
    model.move_to(5, 3);
    terminal_renderer renderer(caps, false, s.cols, s.rows);
    terminal_emulator term(caps, false, s.cols, s.rows);
    renderer.set_status(status);
    std::string out;
    renderer.render(model, clock_type::now(), out);
    term.feed(out);
    expect_no_faults(term);
    expect_shows(term, model, false, s.cols, s.rows);
    const bool has_row = s.rows > 25;
    // What the terminal shows of the status line, its blanks trimmed.
    auto status_shown = [&] {
      std::string row;
      if (!has_row) return row;
      for (int c = 0; c < s.cols; ++c) row += term.cell(c, 25);
      return row.substr(0, row.find_last_not_of(' ') + 1);
    };
    int width = std::min(s.cols, 80);
    if (corner_left_blank(caps) && s.cols == 80 && s.rows == 26) --width;
    EXPECT_EQ(status_shown(), has_row ? status.substr(0, width) : "");

    out.clear();
    renderer.render(model, clock_type::now(), out);
    EXPECT_EQ(out, "") << "nothing changed, nothing sent";

    // One change: only what differs is sent, and the cursor goes back.
    std::string changed = status;
    changed.replace(0, 40, "tcp:hub:10110  connection lost, retry in");
    renderer.set_status(changed.substr(0, 50));
    out.clear();
    renderer.render(model, clock_type::now(), out);
    term.feed(out);
    expect_no_faults(term);
    expect_shows(term, model, false, s.cols, s.rows);
    EXPECT_EQ(status_shown(), has_row ? changed.substr(0, std::min(s.cols, 50)) : "");
    if (!has_row) {
      EXPECT_EQ(out, "") << "a terminal without row 26 gets nothing for it";
    }

    // A full frame draws it again.
    renderer.resize(s.cols, s.rows);
    out.clear();
    renderer.render(model, clock_type::now(), out);
    terminal_emulator fresh(caps, false, s.cols, s.rows);
    fresh.feed(out);
    expect_no_faults(fresh);
    expect_shows(fresh, model, false, s.cols, s.rows);
    if (has_row) {
      EXPECT_EQ(fresh.cell(0, 25), "t");
    }
  }
}

// The panel's rows, from row 27 down: as many as the terminal has (none at
// 26 rows or fewer, where nothing is sent for them), only what changed of
// them, the screen and the status line untouched, and blanked on the way
// out with the status line.
TEST(Renderer, DrawsThePanelsRowsUnderTheStatusLine) {
  const size_case sizes[] = {
      {"xterm", 80, 50, "a tall terminal: every row shown"},
      {"xterm", 80, 29, "three rows for five"},
      {"ansi", 80, 28, "its last row ends where writing the last cell scrolls"},
      {"xterm", 60, 40, "a narrow one: rows cut at its width"},
      {"xterm", 80, 26, "only the status line"},
      {"xterm", 80, 25, "the PC's size"},
  };
  const std::vector<std::string> panel = {
      "line  480 B/s  no line errors",
      "IIDBT  0.78/s    0.4s ok         1234  depth 31.62 m  103.7 ft",
      "IIMWV  1.62/s    0.2s BAD 3      2471  wind rel 32.5 5.7 kn  true 90.0 3.0 kn",
      "SDDPT  stale 14:08:46 ok          310  depth 12.4 m  under keel 12.1 m",
      std::string(80, 'x'),
  };
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::string(s.term) + ": " + s.legend);
    terminal_caps caps = caps_of(s.term);
    screen_model model;
    model.clear();
    model.move_to(1, 21);
    model.write("IIVHW,,,220.0,M,5.25,N,,");
    model.move_to(7, 3);
    terminal_renderer renderer(caps, false, s.cols, s.rows);
    terminal_emulator term(caps, false, s.cols, s.rows);
    renderer.set_status("sim  running  350 B/s");
    std::string out;
    renderer.render(model, clock_type::now(), out);
    term.feed(out);

    renderer.set_panel(panel);
    out.clear();
    renderer.render(model, clock_type::now(), out);
    term.feed(out);
    expect_no_faults(term);
    expect_shows(term, model, false, s.cols, s.rows);
    if (s.rows <= 26) {
      EXPECT_EQ(out, "") << "nothing for rows the terminal does not have";
      continue;
    }
    auto trimmed = [](const std::string& text) {
      return text.substr(0, text.find_last_not_of(' ') + 1);
    };
    auto row_shown = [&](int row) {
      std::string text;
      for (int c = 0; c < s.cols; ++c) text += term.cell(c, row);
      return trimmed(text);
    };
    EXPECT_EQ(row_shown(25), "sim  running  350 B/s");
    const int shown = std::min<int>(s.rows - 26, static_cast<int>(panel.size()));
    for (int i = 0; i < shown; ++i) {
      std::string expected = panel[static_cast<std::size_t>(i)].substr(
          0, static_cast<std::size_t>(std::min(s.cols, 80)));
      if (26 + i == s.rows - 1 && corner_left_blank(caps) && s.cols == 80) expected.pop_back();
      EXPECT_EQ(row_shown(26 + i), trimmed(expected)) << "row " << 27 + i;
    }

    // One figure changes: only its cells are sent.
    std::vector<std::string> next = panel;
    next[1].replace(7, 4, "0.80");
    renderer.set_panel(next);
    out.clear();
    renderer.render(model, clock_type::now(), out);
    term.feed(out);
    expect_shows(term, model, false, s.cols, s.rows);
    EXPECT_EQ(row_shown(27), trimmed(next[1].substr(0, static_cast<std::size_t>(s.cols))));
    EXPECT_LT(out.size(), 20u) << "two cells and the moves to them and back";

    // Fewer rows: those no longer given are blanked.
    renderer.set_panel(std::span(next).first(1));
    out.clear();
    renderer.render(model, clock_type::now(), out);
    term.feed(out);
    for (int row = 27; row < std::min(s.rows, 26 + shown); ++row)
      EXPECT_EQ(row_shown(row), "") << "row " << row + 1;

    // On the way out, every row below the screen is blank.
    renderer.set_panel(panel);
    renderer.clear_below_screen();
    out.clear();
    renderer.render(model, clock_type::now(), out);
    term.feed(out);
    expect_shows(term, model, false, s.cols, s.rows);
    for (int row = 25; row < s.rows; ++row) EXPECT_EQ(row_shown(row), "") << "row " << row + 1;
  }
}

// On the way out the rows below the screen are blanked, in the frame that
// goes before the termination message, and the status line is not drawn
// again, not even after a resize; the screen and its cursor stay.
TEST(Renderer, BlanksEveryRowBelowTheScreenOnTheWayOut) {
  struct below_case {
    const char* legend;
    const char* term;
    int cols, rows;
    bool without_ed;
  };
  const below_case cases[] = {
      {"one row more than the screen", "xterm", 80, 26, false},
      {"a tall terminal: rows below the status line too", "xterm", 80, 30, false},
      {"a narrow, tall one", "xterm", 60, 30, false},
      {"one that scrolls when its last cell is written", "ansi", 80, 26, false},
      {"no clear to the end of the screen: the status line's row blanked", "xterm", 80, 26, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.term) + ": " + c.legend);
    terminal_caps caps = caps_of(c.term);
    if (c.without_ed) caps.ed.clear();
    screen_model model;
    model.clear();
    model.move_to(1, 24);
    model.write("Heading: 180 T, 178 M, Speed: 05.25 Knots");
    terminal_renderer renderer(caps, false, c.cols, c.rows);
    terminal_emulator term(caps, false, c.cols, c.rows);
    renderer.set_status(std::string(80, 's'));
    std::string out;
    renderer.render(model, clock_type::now(), out);
    term.feed(out);
    ASSERT_EQ(term.cell(0, 25), "s");
    if (c.rows > 27) {
      // What would be drawn below the status line.
      term.feed(tiparm(caps.cup.c_str(), 27, 3));
      term.feed("panel");
      term.feed(tiparm(caps.cup.c_str(), 23, 41));
    }

    renderer.clear_below_screen();
    renderer.set_status("not drawn any more");
    out.clear();
    renderer.render(model, clock_type::now(), out);
    term.feed(out);
    expect_no_faults(term);
    expect_shows(term, model, false, c.cols, c.rows);
    for (int row = 25; row < (c.without_ed ? 26 : c.rows); ++row)
      for (int col = 0; col < c.cols; ++col)
        EXPECT_EQ(term.cell(col, row), " ") << "row " << row + 1 << ", column " << col + 1;

    out.clear();
    renderer.render(model, clock_type::now(), out);
    EXPECT_EQ(out, "") << "nothing more to do";
    renderer.resize(c.cols, c.rows);
    out.clear();
    renderer.render(model, clock_type::now(), out);
    terminal_emulator fresh(caps, false, c.cols, c.rows);
    fresh.feed(out);
    EXPECT_EQ(fresh.cell(0, 25), " ") << "no status line after a resize";
  }
}

// The bottom right cell of a terminal that scrolls when it is written (am
// without xenl): its glyph is written a cell to the left and the glyph of
// that cell inserted before it, by whichever way the terminal has; one that
// has none leaves it blank. At 80x26 it ends the status line, at 80x25 the
// screen's row 25 (which the PC never writes, but the screen may hold).
TEST(Renderer, TheCornerThatWouldScrollIsWrittenByInsertingWhereTheTerminalCan) {
  struct corner_case {
    const char* legend;
    const char* term;
    std::vector<std::string terminal_caps::*> taken;  // capabilities taken away
    const char* insert;  // what the frame inserts with (\E for the escape); empty: none
    bool written;
  };
  const corner_case cases[] = {
      {"a count (ansi)", "ansi", {}, "\\E[1@", true},
      {"insert mode (cygwin without its counts)",
       "cygwin",
       {&terminal_caps::ich, &terminal_caps::ich1},
       "\\E[4h",
       true},
      {"a blank opened (sun without its count)", "sun", {&terminal_caps::ich}, "\\E[@", true},
      {"no way to insert (pcansi): left blank", "pcansi", {}, "", false},
      {"a terminal that waits to wrap (xterm) writes it as any cell", "xterm", {}, "", true},
  };
  for (const auto& c : cases) {
    terminal_caps caps = caps_of(c.term);
    for (std::string terminal_caps::*cap : c.taken) (caps.*cap).clear();
    for (int rows : {26, 25}) {
      SCOPED_TRACE(std::string(c.legend) + ", 80x" + std::to_string(rows));
      screen_model model;
      model.clear();
      model.move_to(1, 25);
      std::string row_25(80, '-');
      row_25.replace(78, 2, "yz");
      model.write(row_25.c_str());
      model.move_to(5, 3);
      std::string status(80, '=');
      status.replace(78, 2, "AB");
      terminal_renderer renderer(caps, false, 80, rows);
      renderer.set_status(status);
      terminal_emulator term(caps, false, 80, rows);
      const std::string corner = rows == 26 ? "B" : "z";
      const std::string before = rows == 26 ? "A" : "y";
      std::string out;
      renderer.render(model, clock_type::now(), out);
      term.feed(out);
      expect_no_faults(term);
      EXPECT_EQ(term.cell(78, rows - 1), before);
      EXPECT_EQ(term.cell(79, rows - 1), c.written ? corner : " ");
      const std::string insert = with_escapes(c.insert);
      if (!insert.empty()) {
        EXPECT_NE(out.find(insert), std::string::npos) << "inserted otherwise";
      }
      expect_shows(term, model, false, 80, rows, c.written ? -1 : 79, c.written ? -1 : 24);

      // The corner alone changes: drawn again the same way.
      status.back() = 'C';
      renderer.set_status(status);
      model.move_to(80, 25);
      model.write("x");
      model.move_to(5, 3);
      out.clear();
      renderer.render(model, clock_type::now(), out);
      term.feed(out);
      expect_no_faults(term);
      EXPECT_EQ(term.cell(78, rows - 1), before) << "the cell before the corner is kept";
      EXPECT_EQ(term.cell(79, rows - 1), c.written ? (rows == 26 ? "C" : "x") : " ");
      expect_shows(term, model, false, 80, rows, c.written ? -1 : 79, c.written ? -1 : 24);
    }
  }
}

// The screen's bells and the platform's (ring(), the panel's alarm) share
// the one spacing: together they ring at most once a second.
TEST(Renderer, RingsAtMostOnceASecond) {
  terminal_caps caps = caps_of("xterm");
  auto start = clock_type::now();
  // Milliseconds after the start at which a frame with bells is drawn, the
  // rings heard so far, and whether the screen's bell, the platform's or
  // both ask.
  struct frame {
    int ms, rings;
    bool screen, platform;
  };
  const frame frames[] = {{0, 1, true, false},     {10, 1, true, true},    {500, 1, false, true},
                          {999, 1, true, false},   {1000, 2, false, true}, {1001, 2, true, true},
                          {2500, 3, true, false},  {2600, 3, false, true}, {3600, 4, true, true},
                          {4700, 4, false, false}, {4800, 5, false, true}};
  screen_model model;
  terminal_renderer renderer(caps, true, 80, 25);
  terminal_emulator term(caps, true, 80, 25);
  for (const frame& f : frames) {
    if (f.screen) model.write("\a\a\a");
    if (f.platform) renderer.ring();
    std::string out;
    renderer.render(model, start + std::chrono::milliseconds(f.ms), out);
    term.feed(out);
    EXPECT_EQ(term.bells(), f.rings) << "at " << f.ms << " ms";
  }
  expect_no_faults(term);
}

TEST(Renderer, LeavesTheCursorVisible) {
  terminal_caps caps = caps_of("xterm");
  terminal_renderer renderer(caps, true, 80, 25);
  std::string out;
  renderer.finish(out);
  EXPECT_EQ(out, caps.cnorm);
  EXPECT_FALSE(out.empty());
}

TEST(Renderer, UnknownTerminalIsRefusedWithAReason) {
  const auto unknown = platform::load_terminal("no-such-terminal-type", STDERR_FILENO);
  EXPECT_FALSE(unknown);
  EXPECT_EQ(unknown.error(),
            "terminal type 'no-such-terminal-type' is not in the terminfo database");
  const auto dumb = platform::load_terminal("dumb", STDERR_FILENO);
  EXPECT_FALSE(dumb);
  EXPECT_EQ(dumb.error(), "terminal type 'dumb' cannot place the cursor");
}

}  // namespace
