// The user's terminal as its terminfo entry describes it: the capabilities
// the renderer draws with, and their sequences as tputs sends them.
#pragma once

#include <string>

#include "platform/host/result.h"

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
  // The cursor's other moves, each empty where the terminal has none.
  std::string cr;          // to column 0
  std::string cuf, cub;    // right, left by a count
  std::string cuu, cud;    // up, down by a count
  std::string cuf1, cub1;  // right, left by one
  std::string cuu1, cud1;  // up, down by one (cud1 is often a line feed)
  std::string hpa, vpa;    // to a column, to a row, from 0
  std::string sc, rc;      // save the cursor, restore it
  // Inserting a character, each empty where the terminal cannot.
  std::string ich;         // open blanks at the cursor, by a count
  std::string ich1;        // open one blank at the cursor
  std::string smir, rmir;  // insert mode on, off
  std::string ip;          // after a character inserted
  bool am = false;         // writing the last column wraps
  bool xenl = false;       // ... but not before the next character
  int cols = 0;            // the size terminfo gives, 0 when it gives none
  int rows = 0;
};

// Sets terminfo up for `term` (null: TERM) on descriptor fd and reads the
// capabilities; none, with the reason, when the terminal is unknown or
// cannot place the cursor.
result<terminal_caps> load_terminal(const char* term, int fd);

// Appends a terminfo sequence, its parameters in, as the terminal receives
// it from tputs: its padding included. Nothing for an empty one.
void put_sequence(const char* sequence, std::string& out);
void put_sequence(const std::string& sequence, std::string& out);
// What the terminal receives of a sequence, its padding included, in bytes.
int sent_size(const std::string& sequence);

// A capability with its parameters put in (tiparm): a cursor address's row
// and column, a move's count, or none.
std::string with_parameters(const std::string& cap);
std::string with_parameters(const std::string& cap, int first);
std::string with_parameters(const std::string& cap, int first, int second);

}  // namespace platform
