// Calendar arithmetic for the DOS clock, whose date and time are the
// machine's local time without a zone: seconds since 1970-01-01 00:00 of
// such a date and time, and the date text of those seconds. Plain C++, also
// built and tested on Linux.
#pragma once

#include <cstdint>

namespace dos {

// month 1..12, day 1..31.
std::int64_t calendar_seconds(int year, int month, int day, int hour, int minute, int second);

// "Www Mmm DD hh:mm:ss YYYY\n" of calendar seconds into text: 25 characters
// and a NUL, with room for what no DOS clock shows (years beyond 9999).
inline constexpr int calendar_text_size = 80;
void calendar_text(std::int64_t seconds, char* text);

}  // namespace dos
