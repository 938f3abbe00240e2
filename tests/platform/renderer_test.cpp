// The terminal renderer, drawn into a strict emulated terminal: what the
// terminal shows must be the screen model, and nothing but the terminal's
// own sequences may reach it as control bytes.
#include "platform/renderer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>

#include "platform/services.h"
#include "terminal_emulator.h"

namespace {

using platform::screen_model;
using platform::terminal_caps;
using platform::terminal_renderer;
using platform::testing::caps_of;
using platform::testing::expect_no_faults;
using platform::testing::expect_shows;
using platform::testing::terminal_emulator;
using clock_type = std::chrono::steady_clock;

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

// Random edits through the console's own operations, drawn after each
// step: the terminal always shows the model, whatever was drawn before.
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
      {"vt52", 80, 24, "a terminal one row short"},
  };
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::string(s.term) + ": " + s.legend);
    terminal_caps caps = caps_of(s.term);
    screen_model model;
    terminal_renderer renderer(caps, true, s.cols, s.rows);
    terminal_emulator term(caps, true, s.cols, s.rows);
    std::mt19937 random(12345);
    auto number = [&](int low, int high) {
      return std::uniform_int_distribution<int>(low, high)(random);
    };
    // The corner that would scroll is never written.
    bool corner_skipped = caps.am && !caps.xenl && s.cols <= 80 && s.rows <= 25;
    auto now = clock_type::now();
    for (int step = 0; step < 400; ++step) {
      int what = number(0, 99);
      if (what < 2) {
        model.clear();
      } else if (what < 12) {
        model.move_to(number(1, 80), number(1, 25));
        model.clear_to_eol();
      } else {
        model.move_to(number(1, 80), number(1, 25));
        std::string text;
        int length = number(1, 90);
        for (int i = 0; i < length; ++i)
          text += static_cast<char>(number(what < 50 ? 0x20 : 1, what < 50 ? 0x7E : 0xFF));
        model.write(text.c_str());
      }
      std::string out;
      now += std::chrono::milliseconds(300);
      renderer.render(model, now, out);
      term.feed(out);
      if (::testing::Test::HasFailure()) continue;
      SCOPED_TRACE(step);
      expect_no_faults(term);
      expect_shows(term, model, true, s.cols, s.rows, corner_skipped ? s.cols - 1 : -1,
                   corner_skipped ? s.rows - 1 : -1);
    }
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

  // One digit differs: one cursor address, one glyph, and the cursor back.
  model.move_to(11, 5);
  model.write("4");
  model.move_to(31, 5);
  out.clear();
  renderer.render(model, clock_type::now(), out);
  EXPECT_EQ(out, "\x1b[5;11H4\x1b[5;31H");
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
      {"xterm", 60, 30, "a narrow, tall terminal"},
      {"xterm", 80, 25, "the PC's size: no status line"},
  };
  const std::string status =
      "tcp:hub:10110  connected  480 B/s  0 dropped  0 bad checksums  log 14:02:11  ...xyz";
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
    if (caps.am && !caps.xenl && s.cols == 80 && s.rows == 26) --width;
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

TEST(Renderer, RingsAtMostOnceASecond) {
  terminal_caps caps = caps_of("xterm");
  screen_model model;
  terminal_renderer renderer(caps, true, 80, 25);
  terminal_emulator term(caps, true, 80, 25);
  auto start = clock_type::now();
  // Milliseconds after the start at which text with bells is drawn, and
  // the rings heard so far.
  const std::pair<int, int> frames[] = {{0, 1},    {10, 1},   {500, 1},  {999, 1},
                                        {1000, 2}, {1001, 2}, {2500, 3}, {2600, 3}};
  for (const auto& [ms, rings] : frames) {
    model.write("\a\a\a");
    std::string out;
    renderer.render(model, start + std::chrono::milliseconds(ms), out);
    term.feed(out);
    EXPECT_EQ(term.bells(), rings) << "at " << ms << " ms";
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
  std::string why;
  EXPECT_FALSE(platform::load_terminal("no-such-terminal-type", STDERR_FILENO, why));
  EXPECT_EQ(why, "terminal type 'no-such-terminal-type' is not in the terminfo database");
  EXPECT_FALSE(platform::load_terminal("dumb", STDERR_FILENO, why));
  EXPECT_EQ(why, "terminal type 'dumb' cannot place the cursor");
}

}  // namespace
