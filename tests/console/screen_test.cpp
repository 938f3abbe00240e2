// The screen model as the console services write it: control bytes, wrap,
// clear to end of line, and which rows the renderer is told about.
#include "platform/console/screen.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/api/services.h"

namespace {

using platform::screen;

// A row of the screen as text, with trailing blanks cut off.
std::string shown(int row) {
  // row_text() gives all 80 cells. For a blank row find_last_not_of() returns npos, and npos + 1
  // wraps to 0, so the result is empty. A blank written at the end of a row looks the same here as
  // a cell never written.
  std::string text = screen().row_text(row);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Rows and columns count from 1. Any row that is neither row_a nor row_b must stay blank, and
// bells is how many the text adds.
struct write_case {
  const char* legend;
  int col, row;      // where the text starts
  const char* text;  // what cputs writes
  int row_a;         // a row to look at, and what it shows
  std::string text_a;
  int row_b;  // a second row (0: none)
  std::string text_b;
  int cursor_col, cursor_row;
  int bells;
};

// For example, "abc\b\bX" from column 5 leaves the cursor at 8, steps back to 6 and puts X over
// the b, ending at 7. On row 25, "ab" from column 80 puts a in the last cell and b in column 1 of
// the same row, without scrolling.
const write_case write_cases[] = {
    {"BEL sounds and does not move", 5, 3, "ab\acd", 3, "    abcd", 0, "", 9, 3, 1},
    {"BS moves left and erases nothing", 5, 3, "abc\b\bX", 3, "    aXc", 0, "", 7, 3, 0},
    {"BS stops at column 1", 1, 3, "a\b\b\bX", 3, "X", 0, "", 2, 3, 0},
    {"LF moves down keeping the column", 5, 3, "ab\ncd", 3, "    ab", 4, "      cd", 9, 4, 0},
    {"CR goes to column 1 of the row", 5, 3, "abcd\rX", 3, "X   abcd", 0, "", 2, 3, 0},
    {"past column 80 the text goes on in column 1", 79, 3, "abcd", 3, std::string(78, ' ') + "ab",
     4, "cd", 3, 4, 0},
    {"filling column 80 puts the cursor on the next row", 71, 6, "0123456789", 6,
     std::string(70, ' ') + "0123456789", 0, "", 1, 7, 0},
    {"tab and ESC are glyphs", 1, 8, "a\tb\x1b[2Jc", 8, "a\tb\x1b[2Jc", 0, "", 9, 8, 0},
    {"bytes above 0x7F are glyphs", 1, 9, "\x82\xff\x7f", 9, "\x82\xff\x7f", 0, "", 4, 9, 0},
    {"LF on row 25 stays on row 25", 3, 25, "a\nb", 25, "  ab", 0, "", 5, 25, 0},
    {"wrapping on row 25 stays on row 25", 80, 25, "ab", 25,
     std::string("b").append(78, ' ').append("a"), 0, "", 2, 25, 0},
};

TEST(ScreenWrite, FollowsTheControlBytesAndWraps) {
  for (const auto& c : write_cases) {
    SCOPED_TRACE(c.legend);
    // All cases write to the same screen, so what the case before left must go before the rows are
    // compared.
    clrscr();
    int bells_before = screen().bells();
    gotoxy(c.col, c.row);
    cputs(c.text);
    EXPECT_EQ(shown(c.row_a), c.text_a);
    if (c.row_b != 0) {
      EXPECT_EQ(shown(c.row_b), c.text_b);
    }
    for (int row = 1; row <= screen_rows; ++row) {
      if (row != c.row_a && row != c.row_b) {
        EXPECT_EQ(shown(row), "") << "row " << row;
      }
    }
    EXPECT_EQ(screen().cursor_col(), c.cursor_col);
    EXPECT_EQ(screen().cursor_row(), c.cursor_row);
    EXPECT_EQ(screen().bells() - bells_before, c.bells);
  }
}

TEST(ScreenWrite, NulIsAGlyphToo) {
  clrscr();
  gotoxy(4, 2);
  // put() directly, as a C string given to cputs would end at the NUL.
  screen().put(0x00);
  EXPECT_EQ(screen().at(4, 2), 0x00);
  EXPECT_EQ(screen().row_text(2), std::string("   ") + '\0' + std::string(76, ' '));
  EXPECT_EQ(screen().cursor_col(), 5);
}

TEST(ScreenWrite, WritesNothingBeyondTheCharacters) {
  clrscr();
  gotoxy(1, 4);
  cputs("0123456789");
  gotoxy(3, 4);
  cputs("ab");
  EXPECT_EQ(shown(4), "01ab456789");
}

TEST(ScreenCursor, IgnoresCoordinatesOutsideTheScreen) {
  // Column, row. The whole call is ignored, not only the bad half: after {40, 1000} the column is
  // still 7.
  const int outside[][2] = {{0, 1}, {81, 1}, {1, 0}, {1, 26}, {-5, 3}, {40, 1000}};
  for (const auto& at : outside) {
    SCOPED_TRACE(testing::Message() << "gotoxy(" << at[0] << ", " << at[1] << ")");
    gotoxy(7, 9);
    gotoxy(at[0], at[1]);
    EXPECT_EQ(screen().cursor_col(), 7);
    EXPECT_EQ(screen().cursor_row(), 9);
  }
  gotoxy(80, 25);
  EXPECT_EQ(screen().cursor_col(), 80);
  EXPECT_EQ(screen().cursor_row(), 25);
}

TEST(ScreenClear, ClearToEndOfLineKeepsTheCursorAndTheRest) {
  clrscr();
  for (int row = 4; row <= 6; ++row) {
    gotoxy(1, row);
    cputs(std::string(80, 'x').c_str());
  }
  // The cursor's own cell is cleared too: columns 1 to 9 stay and the 71 from column 10 on go
  // blank.
  gotoxy(10, 5);
  clreol();
  EXPECT_EQ(screen().row_text(5), std::string(9, 'x') + std::string(71, ' '));
  EXPECT_EQ(screen().row_text(4), std::string(80, 'x'));
  EXPECT_EQ(screen().row_text(6), std::string(80, 'x'));
  EXPECT_EQ(screen().cursor_col(), 10);
  EXPECT_EQ(screen().cursor_row(), 5);

  gotoxy(80, 6);
  clreol();
  EXPECT_EQ(screen().row_text(6), std::string(79, 'x') + ' ');
}

TEST(ScreenClear, ClearScreenBlanksAllAndHomes) {
  gotoxy(5, 5);
  cputs("text");
  gotoxy(30, 20);
  clrscr();
  for (int row = 1; row <= screen_rows; ++row)
    EXPECT_EQ(screen().row_text(row), std::string(80, ' '));
  EXPECT_EQ(screen().cursor_col(), 1);
  EXPECT_EQ(screen().cursor_row(), 1);
}

TEST(ScreenChanges, MarksTheRowsWrittenAndOnlyThose) {
  clrscr();
  // Row r is bit r - 1, so 25 rows fill bits 0 to 24. Taking the set also empties it, which the
  // next line checks and the last check relies on.
  EXPECT_EQ(screen().take_changed_rows(), (1u << 25) - 1) << "a clear changes every row";
  EXPECT_EQ(screen().take_changed_rows(), 0u);

  gotoxy(79, 3);
  cputs("abc");  // rows 3 and 4
  gotoxy(1, 10);
  // Row 10 is blank already, yet clearing it counts as a change (bit 9).
  clreol();
  gotoxy(1, 12);
  cputs("\a\b\r\n");  // controls alone change no cell
  EXPECT_EQ(screen().take_changed_rows(), (1u << 2) | (1u << 3) | (1u << 9));
}

}  // namespace
