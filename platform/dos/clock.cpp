// The clock through DOS: its date and time are the machine's local time, so
// calendar time here counts local seconds since 1970-01-01 00:00, and the
// date text shows them back as they are.
#include <cstdint>

#include "platform/api/services.h"
#include "platform/dos/bios.h"
#include "platform/dos/calendar.h"

namespace {

constexpr std::uint8_t dos_get_date = 0x2A;
constexpr std::uint8_t dos_get_time = 0x2C;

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
  // CH hours, CL minutes, DH seconds.
  return dos::calendar_seconds(date.year, date.month_day >> 8, date.month_day & 0xFF,
                               time.high(time.ecx), time.low(time.ecx), time.high(time.edx));
}

double time_diff(calendar_time later, calendar_time earlier) {
  return static_cast<double>(later - earlier);
}

const char* date_text(calendar_time when) {
  static char text[dos::calendar_text_size];
  dos::calendar_text(when, text);
  return text;
}
