// The clock through DOS: its date and time are the machine's local time, so
// calendar time here counts local seconds since 1970-01-01 00:00, and the
// date text shows them back as they are.
#include <cstdint>
#include <cstdio>

#include "platform/dos/bios.h"
#include "platform/services.h"

namespace {

constexpr std::uint8_t dos_get_date = 0x2A;
constexpr std::uint8_t dos_get_time = 0x2C;

constexpr std::int64_t seconds_per_day = 86400;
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

// Days from 1970-01-01 to the given date (DOS dates run from 1980 to 2107).
std::int64_t days_since_epoch(int year, int month, int day) {
  std::int64_t days = 0;
  for (int y = epoch_year; y < year; ++y) days += days_in_year(y);
  for (int m = 1; m < month; ++m) days += days_in_month(year, m);
  return days + day - 1;
}

struct dos_date {
  std::uint16_t year;
  std::uint16_t month_day;  // month in the high byte, day in the low
  bool operator==(const dos_date&) const = default;
};

dos_date read_date() {
  dos::registers r;
  r.eax = dos::ah_al(dos_get_date, 0);
  dos::call<dos::dos_function>(r);
  return {r.cx(), r.dx()};
}

}  // namespace

calendar_time time_now() {
  // Read the date on both sides of the time, so that a midnight between
  // the two calls cannot pair one day's date with the next day's time.
  dos_date date;
  dos::registers time;
  do {
    date = read_date();
    time = dos::registers{};
    time.eax = dos::ah_al(dos_get_time, 0);
    dos::call<dos::dos_function>(time);
  } while (!(read_date() == date));
  const std::int64_t days = days_since_epoch(date.year, date.month_day >> 8, date.month_day & 0xFF);
  // CH hours, CL minutes, DH seconds.
  const int seconds = time.high(time.ecx) * 3600 + time.low(time.ecx) * 60 + time.high(time.edx);
  return days * seconds_per_day + seconds;
}

double time_diff(calendar_time later, calendar_time earlier) {
  return static_cast<double>(later - earlier);
}

const char* date_text(calendar_time when) {
  static char text[32];
  std::int64_t days = when / seconds_per_day;
  std::int64_t seconds = when % seconds_per_day;
  if (seconds < 0) {
    seconds += seconds_per_day;
    --days;
  }
  const int weekday = static_cast<int>(((days + epoch_weekday) % 7 + 7) % 7);
  int year = epoch_year;
  while (days < 0) days += days_in_year(--year);
  while (days >= days_in_year(year)) days -= days_in_year(year++);
  int month = 1;
  while (days >= days_in_month(year, month)) days -= days_in_month(year, month++);
  const int day = static_cast<int>(days) + 1;
  const int hms = static_cast<int>(seconds);
  std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %4d\n", day_names[weekday],
                month_names[month - 1], day, hms / 3600, hms / 60 % 60, hms % 60, year);
  return text;
}
