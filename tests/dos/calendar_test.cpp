// The DOS clock's calendar arithmetic against the C library's UTC calendar,
// over the years a DOS clock can show (1980 to 2107) and a little beyond.

#include "platform/dos/calendar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>

namespace {

// The reference must show the dates after January 2038 too.
static_assert(sizeof(std::time_t) >= 8, "the C library's calendar stops at 2038");

std::string ours(std::int64_t seconds) {
  char text[dos::calendar_text_size];
  dos::calendar_text(seconds, text);
  return text;
}

std::string theirs(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm fields{};
  gmtime_r(&t, &fields);
  char text[64];
  std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y\n", &fields);
  return text;
}

std::int64_t from_fields(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm f{};
  gmtime_r(&t, &f);
  const int time_of_day = f.tm_hour * 3600 + f.tm_min * 60 + f.tm_sec;
  return dos::calendar_days(f.tm_year + 1900, f.tm_mon + 1, f.tm_mday) * dos::seconds_per_day +
         time_of_day;
}

TEST(DosCalendar, HardDatesAsTheCLibrary) {
  const struct {
    const char* legend;
    std::int64_t seconds;
    const char* text;
  } rows[] = {
      {"the epoch", 0, "Thu Jan 01 00:00:00 1970\n"},
      {"a second before it", -1, "Wed Dec 31 23:59:59 1969\n"},
      {"the first day a DOS clock can show", 315532800, "Tue Jan 01 00:00:00 1980\n"},
      {"a leap day of a year divisible by 400", 951825600, "Tue Feb 29 12:00:00 2000\n"},
      {"the last second a 32-bit count holds", 2147483647, "Tue Jan 19 03:14:07 2038\n"},
      {"the second after it", 2147483648, "Tue Jan 19 03:14:08 2038\n"},
      {"2100 is no leap year", 4107542399, "Sun Feb 28 23:59:59 2100\n"},
      {"so March follows February 28", 4107542400, "Mon Mar 01 00:00:00 2100\n"},
      {"the last second a DOS clock can show", 4354819199, "Sat Dec 31 23:59:59 2107\n"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ours(row.seconds), row.text) << row.legend;
    EXPECT_EQ(theirs(row.seconds), row.text) << row.legend;
    EXPECT_EQ(from_fields(row.seconds), row.seconds) << row.legend;
  }
}

TEST(DosCalendar, EveryDayOfTheDosYearsAsTheCLibrary) {
  // A step of a day and an hour and a few seconds meets every day and every
  // hour of the day over the range.
  for (std::int64_t seconds = 315532800; seconds <= 4354819199; seconds += 86400 + 3607) {
    ASSERT_EQ(ours(seconds), theirs(seconds)) << seconds;
    ASSERT_EQ(from_fields(seconds), seconds) << seconds;
  }
}

}  // namespace
