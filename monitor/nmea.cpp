// NMEA: the sentence monitor. It takes the instrument's bytes from the
// serial driver's receive queue, frames them into sentences, keeps the latest
// sentence of each address on the screen, decodes depth, wind and heading on
// the bottom rows, and appends a snapshot of the table to nmea.log every 30
// seconds.

#include "monitor/nmea.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/api/services.h"
#include "serial/serial.h"

char sentence[max_sentences][sentence_size];
std::int16_t sentence_cnt;

namespace {

constexpr int address_len = 5;     // "IIDBT": talker and sentence type
constexpr int assembly_size = 80;  // 79 characters of body and NUL
constexpr int count_row = 1;
constexpr int first_slot_row = 2;  // slot i is shown on row i + 2
constexpr int depth_row = 22;
constexpr int wind_row = 23;
constexpr int heading_row = 24;
constexpr float snapshot_interval = 30.0f;  // seconds
constexpr char log_name[] = "nmea.log";

// Assembler states: bytes arrive split and with garbage in between, so a
// sentence is collected from a "$" to the next CR or LF and everything
// outside one is dropped.
constexpr std::int16_t waiting_for_start = 0;
constexpr std::int16_t collecting_body = 1;

// Puts a body into slot i, cut to the slot's 74 characters, and shows it on
// the slot's row.
void store_sentence(std::int16_t i, const char* body) {
  std::size_t n = 0;
  for (; n < sentence_size - 1 && body[n] != '\0'; n++) sentence[i][n] = body[n];
  sentence[i][n] = '\0';
  gotoxy(1, first_slot_row + i);
  clreol();
  cputs(sentence[i]);
}

// Field k (counted from 1) of a slot: the text after its k-th comma, up to
// the next comma or the end of the body. A body with fewer than k commas has
// an empty field k, which begins at the body's NUL.
const char* field_text(const char* slot, int k) {
  const char* p = slot;
  for (int commas = 0; commas < k; p++) {
    if (*p == '\0') return p;
    if (*p == ',') commas++;
  }
  return p;
}

bool ends_field(char c) { return c == '\0' || c == ','; }

// Copies at most width characters of a field, stopping at its end, so that
// no comma is ever shown.
void copy_field(char* to, const char* field, std::size_t width) {
  std::size_t n = 0;
  for (; n < width && !ends_field(field[n]); n++) to[n] = field[n];
  to[n] = '\0';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal text at the start of a field as a double: white space, an optional
// sign, digits with an optional point and fraction, and an optional exponent.
// Reading stops at the first character that cannot continue the number, and
// at the end of the field; text that does not begin with one gives 0.0. No
// hexadecimal forms and no words for infinity or not-a-number.
double field_value(const char* field) {
  std::size_t len = 0;
  while (!ends_field(field[len])) len++;
  std::size_t p = 0;
  char number[sentence_size + 1];
  std::size_t n = 0;
  std::size_t digits = 0;

  while (p < len && (field[p] == ' ' || (field[p] >= '\t' && field[p] <= '\r'))) p++;
  if (p < len && (field[p] == '+' || field[p] == '-')) number[n++] = field[p++];
  for (; p < len && is_digit(field[p]); p++, digits++) number[n++] = field[p];
  if (p < len && field[p] == '.') {
    number[n++] = field[p++];
    for (; p < len && is_digit(field[p]); p++, digits++) number[n++] = field[p];
  }
  if (digits == 0) return 0.0;
  if (p < len && (field[p] == 'e' || field[p] == 'E')) {
    std::size_t q = p + 1;
    if (q < len && (field[q] == '+' || field[q] == '-')) q++;
    if (q < len && is_digit(field[q])) {
      while (p < q) number[n++] = field[p++];
      for (; p < len && is_digit(field[p]); p++) number[n++] = field[p];
    }
  }
  number[n] = '\0';
  // The text is plain decimal by now, and the C numeric locale is the only
  // one the program runs in, so strtod reads it exactly.
  return std::strtod(number, nullptr);
}

// A double narrowed to single precision as the FPU does it, rounding to
// nearest: a value beyond the largest float (0x1.fffffep127) but short of
// halfway to the next power of two, 2^128, rounds down to the largest float;
// from halfway on (a tie goes to the even neighbour, 2^128) it overflows to
// an infinity.
float to_single(double value) {
  constexpr float largest = std::numeric_limits<float>::max();
  constexpr float infinity = std::numeric_limits<float>::infinity();
  constexpr double halfway = 0x1.ffffffp127;
  static_assert(halfway > static_cast<double>(largest));
  if (value >= halfway) return infinity;
  if (value <= -halfway) return -infinity;
  if (value > static_cast<double>(largest)) return largest;
  if (value < -static_cast<double>(largest)) return -largest;
  return static_cast<float>(value);
}

}  // namespace

void print_vals() {
  char buffer[40];
  float val;
  std::int16_t i;

  for (i = 0; i < sentence_cnt; i++) {
    // Depth below transducer: "IIDBT,103.7,f,31.62,M,17.28,F*1E"
    // feet in field 1, metres in field 3.
    if (std::strncmp(sentence[i], "IIDBT", address_len) == 0) {
      gotoxy(1, depth_row);
      std::snprintf(buffer, sizeof buffer, "Depth: %3.1f feet, %3.1f metres",
                    field_value(field_text(sentence[i], 1)),
                    field_value(field_text(sentence[i], 3)));
      cputs(buffer);
    }
    // Apparent wind: "IIVWR,032.5,R,5.7,N,2.9,M,10.6,K*73"
    // angle in field 1, side (R or L) in field 2.
    if (std::strncmp(sentence[i], "IIVWR", address_len) == 0) {
      gotoxy(1, wind_row);
      val = to_single(field_value(field_text(sentence[i], 1)));
      std::snprintf(buffer, sizeof buffer, "Apparent wind Angle: %3.0f degrees ", val);
      cputs(buffer);
      if (*field_text(sentence[i], 2) == 'R') {
        cputs("Starboard      ");
      } else {
        // 360 minus the angle in single precision: taken in double and
        // narrowed, it is what a float subtraction gives (a double has more
        // than twice a float's digits, so the two roundings come to one).
        // "360.0f - val" alone would stay at the x87's double precision and
        // reach the format unrounded on DOS (0.5000001 would show 359 there
        // and 360 here).
        std::snprintf(buffer, sizeof buffer, "Port (%3.0f Rel)", to_single(360.0 - val));
        cputs(buffer);
      }
    }
    // Heading and speed through the water: "IIVHW,294.0,T,293.0,M,4.82,N,8.93,K*5E"
    // true heading in field 1, magnetic in field 3, knots in field 5. When
    // the first comma is followed at once by another, there is no true
    // heading ("IIVHW,,T,191,M,07.06,N,13.07,K*68"): only the speed is shown,
    // in the column where the other form shows it, since this form has no
    // place for a magnetic heading.
    if (std::strncmp(sentence[i], "IIVHW", address_len) == 0) {
      gotoxy(1, heading_row);
      cputs("Heading: ");
      if (*field_text(sentence[i], 1) == ',') {
        cputs("              Speed: ");
        copy_field(buffer, field_text(sentence[i], 5), 5);
        cputs(buffer);
      } else {
        copy_field(buffer, field_text(sentence[i], 1), 3);
        cputs(buffer);
        cputs(" T, ");
        copy_field(buffer, field_text(sentence[i], 3), 3);
        cputs(buffer);
        cputs(" M, ");
        cputs("Speed: ");
        copy_field(buffer, field_text(sentence[i], 5), 5);
        cputs(buffer);
        cputs(" Knots");
      }
    }
  }
}

int main() {
  std::int16_t state;
  char buffer[assembly_size];
  std::int16_t bufidx = 0;
  char print_buf[80];
  std::int16_t c;
  std::int16_t i;
  calendar_time old_time;
  calendar_time new_time;
  text_file* log_file;
  // Whether the table or the screen changed since print_vals last ran. Until
  // then it would only write the same characters into the same cells again
  // and leave the cursor where it already is, so a pass that completed no
  // sentence need not format the readout anew.
  bool readout_stale = true;

  clrscr();
  install();
  state = waiting_for_start;
  sentence_cnt = 0;
  old_time = time_now();

  while (!kbhit()) {
    c = sgetch();
    if (c == -1) {
      // Nothing received: wait for the next interrupt or key instead of
      // spinning.
      halt();
      continue;
    }

    if (state == waiting_for_start) {
      if (c == '$') {
        state = collecting_body;
        bufidx = 0;
      }
    } else if (c == '\n' || c == '\r') {
      state = waiting_for_start;
      buffer[bufidx] = '\0';
      readout_stale = true;

      std::snprintf(print_buf, sizeof print_buf, "%2d sentences", sentence_cnt);
      gotoxy(1, count_row);
      cputs(print_buf);

      if (sentence_cnt == 0) {
        store_sentence(0, buffer);
        sentence_cnt = 1;
      } else {
        for (i = 0; i < sentence_cnt; i++) {
          if (std::strncmp(sentence[i], buffer, address_len) == 0) {
            store_sentence(i, buffer);
            break;
          }
        }
        // A new address takes the next free slot; with all 20 in use it is
        // ignored, since the screen has no row for it.
        if (i == sentence_cnt && sentence_cnt < max_sentences) {
          store_sentence(i, buffer);
          sentence_cnt++;
        }
      }
    } else if (bufidx < assembly_size - 1) {
      // Every byte but CR and LF is kept, a further "$" included; past 79
      // bytes the rest of an over-long body is dropped.
      buffer[bufidx] = static_cast<char>(c);
      bufidx++;
    }

    if (readout_stale) {
      print_vals();
      readout_stale = false;
    }

    new_time = time_now();
    // A clock set back before the last record (by NTP, or from a GPS) would
    // hold the next one back for as long as the jump: the interval starts
    // again from the time it reads now.
    if (new_time < old_time) old_time = new_time;
    if (time_diff(new_time, old_time) > snapshot_interval) {
      old_time = new_time;
      log_file = file_open_append(log_name);
      if (log_file != nullptr) {
        file_puts(log_file, date_text(new_time));
        for (i = 0; i < sentence_cnt; i++) {
          file_puts(log_file, sentence[i]);
          file_puts(log_file, "\n");
        }
        file_puts(log_file, "\n");
        // A record that did not reach the file leaves the table and the
        // screen as they are: the next record carries the latest sentences.
        if (file_close(log_file)) {
          sentence_cnt = 0;
          clrscr();
          readout_stale = true;
        }
      }
    }
  }

  cleanup();
  return 0;
}
