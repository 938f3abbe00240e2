// Calendar arithmetic for the DOS clock, whose date and time are the
// machine's local time without a zone: days since 1970-01-01 of such a date,
// and the date text of seconds since 1970-01-01 00:00. Plain C++, also built
// and tested on Linux.
#pragma once

#include <cstdint>

namespace dos {

inline constexpr std::int64_t seconds_per_day = 86400;

// month 1..12, day 1..31.
std::int64_t calendar_days(int year, int month, int day);

// "Www Mmm DD hh:mm:ss YYYY\n" of calendar seconds into text: 25 characters
// and a NUL, with room for what no DOS clock shows (years beyond 9999).
inline constexpr int calendar_text_size = 80;
void calendar_text(std::int64_t seconds, char* text);

}  // namespace dos
