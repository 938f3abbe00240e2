// NMEA: the sentence monitor's table and readout, for the program's own
// modules and its tests.
#pragma once

#include <cstdint>

inline constexpr int max_sentences = 20;  // table slots, shown on rows 2 to 21
inline constexpr int sentence_size = 75;  // a slot: 74 characters of body and NUL

// The latest body of each address, in the order the addresses first arrived
// since the table was last emptied. Slots 0 to sentence_cnt-1 are valid.
extern char sentence[max_sentences][sentence_size];
extern std::int16_t sentence_cnt;

// Redraws rows 22 to 24 (depth, apparent wind, heading and speed) from the
// table.
void print_vals();
