/*
 * Turns a date into days since 1970-01-01, and seconds since then back into date text, both by
 * stepping over whole years and months with the same leap-year helpers, so that the two directions
 * agree.
 */
#include "platform/dos/calendar.h"

#include <cstdio>

namespace dos {

namespace {

constexpr int epoch_year = 1970;
constexpr int epoch_weekday = 4;  // 1970-01-01 was a Thursday

constexpr const char* day_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
int days_in_year(int year) { return is_leap(year) ? 366 : 365; }
int days_in_month(int year, int month) {
  return month == 2 && is_leap(year) ? 29 : month_days[month - 1];
}

}  // namespace

// Year by year and month by month: DOS dates run from 1980 to 2107 only.
std::int64_t calendar_days(int year, int month, int day) {
  // For 1980-03-01 the ten years give 3652 days, January and February 60, and the day itself 0:
  // 3712.
  std::int64_t days = 0;
  for (int y = epoch_year; y < year; ++y) days += days_in_year(y);
  for (int y = year; y < epoch_year; ++y) days -= days_in_year(y);
  for (int m = 1; m < month; ++m) days += days_in_month(year, m);
  return days + day - 1;
}

void calendar_text(std::int64_t seconds, char* text) {
  std::int64_t days = seconds / seconds_per_day;
  std::int64_t rest = seconds % seconds_per_day;
  // Division truncates towards zero, so times before 1970 are moved to the day below: -1 becomes
  // day -1 at 86399, 23:59:59.
  if (rest < 0) {
    rest += seconds_per_day;
    --days;
  }
  // Worked out before the loops below use days up. Adding 7 keeps the index from going negative:
  // day -5 gives 6, a Saturday.
  const int weekday = static_cast<int>(((days + epoch_weekday) % 7 + 7) % 7);
  int year = epoch_year;
  while (days < 0) days += days_in_year(--year);
  while (days >= days_in_year(year)) days -= days_in_year(year++);
  // days is now the day of the year from 0, less than the year's length, so month stops at 12 at
  // the latest.
  int month = 1;
  while (days >= days_in_month(year, month)) days -= days_in_month(year, month++);
  const int day = static_cast<int>(days) + 1;
  const int hms = static_cast<int>(rest);
  std::snprintf(text, calendar_text_size, "%s %s %02d %02d:%02d:%02d %4d\n", day_names[weekday],
                month_names[month - 1], day, hms / 3600, hms / 60 % 60, hms % 60, year);
}

}  // namespace dos
