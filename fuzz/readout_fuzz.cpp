// The instrument readout on arbitrary table contents.
//
// The input is cut into up to 20 slots at NUL bytes (and at CR and LF, which
// end a body before it ever reaches the table), each cut to the slot's 74
// characters. print_vals then draws on a screen painted with a pattern, once
// for each of several fillings of the slots' bytes beyond their NULs. It must
// leave every row but 22 to 24 as painted, write those only as far as its
// texts reach, start each with its own prefix, never change the table, and
// show the same whatever lies beyond a slot's end.
//
// The same input also makes a table of bodies in the instrument's fixed-width
// layout (IIDBT,dddd.d,f,dddd.d,M,... IIVWR,ddd.,a,... IIVHW,ddd.,T,ddd.,M,
// dd.dd,N,...), whole or cut short, with any tail. For those, a field found
// by comma is the text at its fixed position, so the rows, the cursor and the
// bells must be those of a readout that reads the fixed positions.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "monitor/nmea.h"
#include "platform/api/services.h"
#include "platform/console/screen.h"

namespace {

constexpr int depth_row = 22;
constexpr int wind_row = 23;
constexpr int heading_row = 24;

// How far each readout row can reach: the depth line is one 39-character
// buffer, the wind line two (the angle, then the port text, which is as long
// as the number in it, or the 15-character starboard text), the heading line
// 41 characters in its longer form.
constexpr int depth_reach = 39;
constexpr int wind_reach = 39 + 39;
constexpr int heading_reach = 41;

// What the bytes beyond each slot's NUL are filled with in each run: nothing,
// a digit (a number read past the end would show), the starboard letter and a
// comma (a side or a heading form read past the end would show).
constexpr std::array<char, 4> tail_fillings = {'\0', '7', 'R', ','};
// What the slots beyond the count hold in each run: stale sentences that
// would show if the readout looked at them.
constexpr std::array<const char*, 4> stale_slots = {"", "IIDBT,0099.9,f,0030.4,M,0016.6,F",
                                                    "IIVWR,099.,L,12.4,N,06.4,M,023.0,K",
                                                    "IIVHW,099.,T,097.,M,09.99,N,18.50,K"};

struct readout_rows {
  std::string depth, wind, heading;
};

std::string painted_row(int row) {
  return std::string(screen_cols, static_cast<char>('a' + (row - 1) % 26));
}

void paint_screen() {
  clrscr();
  for (int row = 1; row <= screen_rows; row++) {
    gotoxy(1, row);
    cputs(painted_row(row).c_str());
  }
}

void fail(const char* what, int row) {
  std::fprintf(stderr, "readout_fuzz: %s (row %d)\n", what, row);
  std::abort();
}

bool has_address(const char* address) {
  for (int i = 0; i < sentence_cnt; i++) {
    if (std::strncmp(sentence[i], address, 5) == 0) return true;
  }
  return false;
}

bool address_slot_holds(const char* address, char c) {
  for (int i = 0; i < sentence_cnt; i++) {
    if (std::strncmp(sentence[i], address, 5) == 0 && std::strchr(sentence[i], c) != nullptr)
      return true;
  }
  return false;
}

// A readout row: untouched without its address; with it, its prefix at
// column 1 (unless a copied field moved the cursor back) and nothing beyond
// its reach.
void check_readout_row(int row, const char* address, const char* prefix, int reach,
                       bool prefix_holds) {
  const std::string text = platform::screen().row_text(row);
  const std::string painted = painted_row(row);
  if (!has_address(address)) {
    if (text != painted) fail("a readout row changed without its sentence", row);
    return;
  }
  if (prefix_holds && text.compare(0, std::strlen(prefix), prefix) != 0)
    fail("a readout row lost its prefix", row);
  if (text.compare(reach, std::string::npos, painted, reach, std::string::npos) != 0)
    fail("a readout row was written beyond its reach", row);
}

readout_rows run_readout() {
  paint_screen();
  char table_before[max_sentences][sentence_size];
  std::memcpy(table_before, sentence, sizeof sentence);
  const std::int16_t count_before = sentence_cnt;

  print_vals();

  if (sentence_cnt != count_before || std::memcmp(table_before, sentence, sizeof sentence) != 0)
    fail("print_vals changed the table", 0);
  for (int row = 1; row <= screen_rows; row++) {
    if (row >= depth_row && row <= heading_row) continue;
    if (platform::screen().row_text(row) != painted_row(row)) fail("a row changed", row);
  }
  check_readout_row(depth_row, "IIDBT", "Depth: ", depth_reach, true);
  check_readout_row(wind_row, "IIVWR", "Apparent wind Angle: ", wind_reach, true);
  // A backspace in a copied field moves the cursor back over the prefix.
  check_readout_row(heading_row, "IIVHW", "Heading: ", heading_reach,
                    !address_slot_holds("IIVHW", '\b'));
  const platform::screen_model& s = platform::screen();
  return {s.row_text(depth_row), s.row_text(wind_row), s.row_text(heading_row)};
}

// ---- Bodies in the fixed layout ----

// The layouts: '#' is a character of a decimal number (no letters that could
// start a hexadecimal number or a word for infinity, so that strtod reads
// them as the readout does), '?' any character but a comma, everything else
// itself.
constexpr std::array<const char*, 3> fixed_layouts = {"IIDBT,######,?,######,?,", "IIVWR,####,?,",
                                                      "IIVHW,????,?,????,?,?????,?,"};
constexpr char number_chars[] = "0123456789.+-eE \t";

// The input's bytes one after another, then zeros.
struct byte_source {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t next() { return at < size ? data[at++] : 0; }
};

// Any byte that can stand in a slot: not NUL, CR or LF, nor a comma where
// one would end a field.
char slot_char(std::uint8_t byte, bool comma_allowed) {
  const char c = static_cast<char>(byte);
  if (c == '\0' || c == '\r' || c == '\n' || (c == ',' && !comma_allowed)) return '.';
  return c;
}

std::string fixed_layout_body(byte_source& in) {
  const std::string layout = fixed_layouts[in.next() % fixed_layouts.size()];
  std::string body;
  for (const char c : layout) {
    if (c == '#') {
      body += number_chars[in.next() % (sizeof number_chars - 1)];
    } else if (c == '?') {
      body += slot_char(in.next(), false);
    } else {
      body += c;
    }
  }
  // Mostly whole with a tail of anything; now and then cut short anywhere.
  const std::uint8_t end = in.next();
  if (end < 64) return body.substr(0, end % (body.size() + 1));
  for (int n = (end - 64) % 48; n > 0; n--) body += slot_char(in.next(), true);
  return body.substr(0, sentence_size - 1);
}

// What the readout shows when it reads its fields at the fixed positions of
// the layout: feet at offset 6 and metres at 15; the wind angle at 6 and its
// side at 11; the true heading at 6, the magnetic at 13 and the speed at 20
// (offset 6 of the layout is never a comma, so the form without heading does
// not arise). A number is read as far as it goes, a copy stops at the end of
// the body.
char char_at(const char* slot, std::size_t offset) {
  return offset < std::strlen(slot) ? slot[offset] : '\0';
}

double number_at(const char* slot, std::size_t offset) {
  return offset < std::strlen(slot) ? std::strtod(slot + offset, nullptr) : 0.0;
}

std::string copy_at(const char* slot, std::size_t offset, std::size_t width) {
  const std::size_t len = std::strlen(slot);
  return offset < len ? std::string(slot + offset, std::min(width, len - offset)) : "";
}

float narrowed(double value) {
  constexpr double largest = std::numeric_limits<float>::max();
  if (value > largest) return std::numeric_limits<float>::infinity();
  if (value < -largest) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

void fixed_position_readout() {
  char buffer[40];
  for (int i = 0; i < sentence_cnt; i++) {
    const char* slot = sentence[i];
    if (std::strncmp(slot, "IIDBT", 5) == 0) {
      gotoxy(1, depth_row);
      std::snprintf(buffer, sizeof buffer, "Depth: %3.1f feet, %3.1f metres", number_at(slot, 6),
                    number_at(slot, 15));
      cputs(buffer);
    }
    if (std::strncmp(slot, "IIVWR", 5) == 0) {
      gotoxy(1, wind_row);
      const float angle = narrowed(number_at(slot, 6));
      std::snprintf(buffer, sizeof buffer, "Apparent wind Angle: %3.0f degrees ", angle);
      cputs(buffer);
      if (char_at(slot, 11) == 'R') {
        cputs("Starboard      ");
      } else {
        std::snprintf(buffer, sizeof buffer, "Port (%3.0f Rel)", 360.0f - angle);
        cputs(buffer);
      }
    }
    if (std::strncmp(slot, "IIVHW", 5) == 0) {
      gotoxy(1, heading_row);
      const std::string line = "Heading: " + copy_at(slot, 6, 3) + " T, " + copy_at(slot, 13, 3) +
                               " M, Speed: " + copy_at(slot, 20, 5) + " Knots";
      cputs(line.c_str());
    }
  }
}

struct drawn_readout {
  readout_rows rows;
  int cursor_col, cursor_row, bells;
};

drawn_readout draw(void (*readout)()) {
  paint_screen();
  const platform::screen_model& s = platform::screen();
  const int bells_before = s.bells();
  readout();
  return {{s.row_text(depth_row), s.row_text(wind_row), s.row_text(heading_row)},
          s.cursor_col(),
          s.cursor_row(),
          s.bells() - bells_before};
}

void check_fixed_layout(const std::uint8_t* data, std::size_t size) {
  byte_source in{data, size};
  std::memset(sentence, 0, sizeof sentence);
  const auto count = static_cast<std::int16_t>(1 + in.next() % max_sentences);
  for (std::int16_t i = 0; i < count; i++) {
    const std::string body = fixed_layout_body(in);
    std::memcpy(sentence[i], body.c_str(), body.size() + 1);
  }
  sentence_cnt = count;

  const drawn_readout by_comma = draw(print_vals);
  const drawn_readout by_position = draw(fixed_position_readout);
  const struct {
    int row;
    const std::string& by_comma;
    const std::string& by_position;
  } rows[] = {{depth_row, by_comma.rows.depth, by_position.rows.depth},
              {wind_row, by_comma.rows.wind, by_position.rows.wind},
              {heading_row, by_comma.rows.heading, by_position.rows.heading}};
  for (const auto& row : rows) {
    if (row.by_comma != row.by_position) {
      std::fprintf(stderr, "by comma:    \"%s\"\nby position: \"%s\"\n", row.by_comma.c_str(),
                   row.by_position.c_str());
      fail("a fixed-layout body reads otherwise by comma than at its positions", row.row);
    }
  }
  if (by_comma.cursor_col != by_position.cursor_col ||
      by_comma.cursor_row != by_position.cursor_row || by_comma.bells != by_position.bells)
    fail("a fixed-layout body leaves another cursor or rings otherwise", by_comma.cursor_row);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The slots' bodies, as the assembler would have left them.
  std::array<std::string, max_sentences> bodies;
  std::int16_t count = 0;
  std::size_t at = 0;
  while (at < size && count < max_sentences) {
    std::string& body = bodies[static_cast<std::size_t>(count++)];
    for (; at < size && data[at] != '\0' && data[at] != '\r' && data[at] != '\n'; at++) {
      if (body.size() < sentence_size - 1) body.push_back(static_cast<char>(data[at]));
    }
    at++;  // the byte that ended the body
  }

  readout_rows first;
  for (std::size_t run = 0; run < tail_fillings.size(); run++) {
    std::memset(sentence, tail_fillings[run], sizeof sentence);
    for (std::int16_t i = 0; i < max_sentences; i++) {
      const std::string body = i < count ? bodies[static_cast<std::size_t>(i)] : stale_slots[run];
      std::memcpy(sentence[i], body.data(), body.size());
      sentence[i][body.size()] = '\0';
    }
    sentence_cnt = count;
    const readout_rows rows = run_readout();
    if (run == 0) {
      first = rows;
    } else if (rows.depth != first.depth || rows.wind != first.wind ||
               rows.heading != first.heading) {
      fail("what lies beyond a slot's end changed the readout", 0);
    }
  }
  check_fixed_layout(data, size);
  return 0;
}
