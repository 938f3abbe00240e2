// The calendar clock: the system's real-time clock through the C library, so
// TZ and the time zone database apply.
#include "platform/host/clock.h"

#include <cstdio>
#include <ctime>

// Calendar time goes through the C library's time_t: one of 32 bits would
// wrap after 2038-01-19 (the build asks for 64 on every target).
static_assert(sizeof(std::time_t) >= sizeof(calendar_time), "time_t of fewer than 64 bits");

calendar_time platform::system_time() { return static_cast<calendar_time>(std::time(nullptr)); }

std::string platform::clock_text(calendar_time when) {
  std::time_t t = static_cast<std::time_t>(when);
  std::tm local{};
  char text[16];
  if (localtime_r(&t, &local) == nullptr) return "??:??:??";
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

double time_diff(calendar_time later, calendar_time earlier) {
  return std::difftime(static_cast<std::time_t>(later), static_cast<std::time_t>(earlier));
}

// The names are fixed, whatever the locale: the log's date lines read the
// same on every machine.
const char* date_text(calendar_time when) {
  static constexpr const char* day_names[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Room for a year of any width; the usual text is 25 characters.
  static char text[64];

  // localtime_r need not look at TZ again; tzset does, so a changed zone
  // shows in the next date line.
  tzset();
  std::time_t t = static_cast<std::time_t>(when);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr || local.tm_wday < 0 || local.tm_wday > 6 ||
      local.tm_mon < 0 || local.tm_mon > 11) {
    std::snprintf(text, sizeof text, "??? ??? ?? ??:??:?? ????\n");
    return text;
  }
  std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %4lld\n", day_names[local.tm_wday],
                month_names[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<long long>(local.tm_year) + 1900);
  return text;
}
