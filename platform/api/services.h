// The machine services that the monitor and the serial driver use: text
// console, keyboard, clock, text files, standard output and halt.
//
// These are what a PC and its DOS give a program. The monitor and the driver
// reach the machine through this header and pc.h only, never through an
// operating-system header.
#pragma once

#include <cstdint>

// ---- Text console: 80 columns by 25 rows, counted from 1 ----

inline constexpr int screen_cols = 80;
inline constexpr int screen_rows = 25;

// Blanks the whole screen and puts the cursor at column 1, row 1.
void clrscr();
// Moves the cursor; coordinates outside the screen are ignored.
void gotoxy(int col, int row);
// Blanks from the cursor to column 80 of its row; the cursor stays.
void clreol();
// Writes text at the cursor and advances it, wrapping past column 80.
// BEL sounds, BS moves left (not past column 1), LF moves down keeping the
// column, CR goes to column 1; every other byte is a glyph.
void cputs(const char* text);

// ---- Keyboard ----

// True when a key is waiting (or the program has been told to end); the key
// is not taken.
bool kbhit();

// ---- Clock ----

// Calendar time in whole seconds.
using calendar_time = std::int64_t;

calendar_time time_now();
// later minus earlier, in seconds.
double time_diff(calendar_time later, calendar_time earlier);
// "Www Mmm DD hh:mm:ss YYYY\n" in local time: 25 characters with the line
// feed. The text lives until the next call.
const char* date_text(calendar_time when);

// ---- Text files, in DOS text mode: each line feed is stored as CR LF ----

struct text_file;

// Opens a file for appending (created if absent). Null when it cannot be
// opened.
text_file* file_open_append(const char* name);
// Writes text as it stands (it is never a format).
void file_puts(text_file* file, const char* text);
// Closes the file. What was written between open and close reaches the file
// whole or not at all; false when it did not.
bool file_close(text_file* file);

// ---- Standard output, in the same text mode ----

void stdout_puts(const char* text);

// ---- Halt ----

// Waits, instead of spinning, until an interrupt has been served, a key is
// waiting or a signal arrived. A PC's timer tick ends it too; nothing else
// may be relied on to.
void halt();
