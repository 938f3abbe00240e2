// The calendar clock and the date text.
#include <gtest/gtest.h>
#include <locale.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/api/services.h"
#include "tests/support/host_hooks.h"

namespace {

// Pins down what the calendar functions return, with a scripted clock where the result has to be
// known. A hook set through support::set_clock_hook supplies what time_now reads; date_text turns
// that count into local time by TZ, and time_diff subtracts two counts. The hook, TZ and the
// locale outlast a single call, so each test sets the ones it depends on, and the hook is emptied
// again before the real clock is read.
struct date_case {
  const char* tz;
  calendar_time when;
  const char* text;
  const char* legend;
};

// The first rows can be checked by hand: 1709600000 is 19787 whole days plus 3200 s, which is
// 00:53:20. In a POSIX TZ string the offset counts westwards, so CET-1 is an hour ahead of UTC and
// EST5 five hours behind.
const date_case date_cases[] = {
    {"UTC0", 0, "Thu Jan 01 00:00:00 1970\n", "the epoch"},
    {"UTC0", 1709600000, "Tue Mar 05 00:53:20 2024\n", "a zero-padded day, hour and minute"},
    {"UTC0", 951782400, "Tue Feb 29 00:00:00 2000\n", "a leap day"},
    {"UTC0", 4102444799, "Thu Dec 31 23:59:59 2099\n", "the last second of a year"},
    {"UTC0", 2147483647, "Tue Jan 19 03:14:07 2038\n", "the last second a 32-bit count holds"},
    {"UTC0", 2147483648, "Tue Jan 19 03:14:08 2038\n", "the second after it"},
    {"UTC0", 2182593600, "Tue Mar 01 12:00:00 2039\n", "a day in 2039"},
    {"UTC0", 4294967296, "Sun Feb 07 06:28:16 2106\n", "past an unsigned 32-bit count"},
    {"UTC0", 253402300799, "Fri Dec 31 23:59:59 9999\n", "the last second of a four-digit year"},
    {"CET-1CEST,M3.5.0,M10.5.0/3", 4118083200, "Thu Jul 01 02:00:00 2100\n",
     "summer time past 2038, by the zone's rule"},
    {"CET-1CEST,M3.5.0,M10.5.0/3", 1719792000, "Mon Jul 01 02:00:00 2024\n",
     "central European summer time"},
    {"EST5EDT,M3.2.0,M11.1.0", 1719792000, "Sun Jun 30 20:00:00 2024\n",
     "west of Greenwich, the day before"},
    {"NZST-12NZDT,M9.5.0,M4.1.0/3", 1704067200, "Mon Jan 01 13:00:00 2024\n",
     "the southern summer"},
};

// As the monitor dates a record: the clock read, then its date text.
TEST(DateText, IsTheLocalTimeInTheFixedForm) {
  for (const auto& c : date_cases) {
    SCOPED_TRACE(c.legend);
    ::setenv("TZ", c.tz, 1);
    support::set_clock_hook([&] { return c.when; });
    const char* text = date_text(time_now());
    EXPECT_STREQ(text, c.text);
    // 24 characters and the line feed; a day below ten keeps its leading zero, so the length does
    // not vary between rows.
    EXPECT_EQ(std::strlen(text), 25u);
  }
  support::set_clock_hook({});
}

TEST(DateText, KeepsItsEnglishNamesInAGermanLocale) {
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
    GTEST_SKIP() << "no de_DE.UTF-8 locale (localedef -i de_DE -f UTF-8 de_DE.UTF-8)";
  char german[64];
  std::time_t t = 1709600000;
  ::setenv("TZ", "UTC0", 1);
  // Shows that the locale took effect on strftime's names; without this the next check could pass
  // with English names for the wrong reason.
  std::strftime(german, sizeof german, "%a %b", std::gmtime(&t));
  ASSERT_STREQ(german, "Di Mär") << "the locale is really German";
  EXPECT_STREQ(date_text(1709600000), "Tue Mar 05 00:53:20 2024\n");
  // The locale belongs to the whole process, so it goes back to C for the tests that follow.
  std::setlocale(LC_ALL, "C");
}

TEST(Clock, ReadsTheSystemClockInWholeSeconds) {
  // Not time(): it reads the kernel's coarse clock, up to a tick behind.
  const auto seconds = [] {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
        .time_since_epoch()
        .count();
  };
  // The reading is bracketed by two others, so a second that turns over in between does no harm: 9
  // before, 10 read and 10 after still passes.
  const auto before = seconds();
  calendar_time now = time_now();
  const auto after = seconds();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

// The snapshot's interval, across the last second a 32-bit count holds and
// at the end of the years the date text shows.
TEST(Clock, DifferencesAreExactPastTheYear2038) {
  // In the first two values the 31 s interval straddles the limit: it begins 15 s before the last
  // 32-bit second and ends 16 s after it.
  for (const calendar_time later : {calendar_time{2147483647} + 16, calendar_time{4294967295} + 16,
                                    calendar_time{253402300799}}) {
    EXPECT_EQ(time_diff(later, later - 31), 31.0) << later;
    EXPECT_EQ(time_diff(later - 31, later), -31.0) << later;
  }
}

TEST(Clock, TheClockHookReplacesIt) {
  calendar_time script = 1000;
  // The hook holds script by reference, so assigning to script moves the clock without setting the
  // hook again.
  support::set_clock_hook([&] { return script; });
  EXPECT_EQ(time_now(), 1000);
  script = 1031;
  EXPECT_EQ(time_now(), 1031);
  EXPECT_EQ(time_diff(time_now(), 1000), 31.0);
  support::set_clock_hook({});
  EXPECT_GT(time_now(), 1031);
}

}  // namespace
