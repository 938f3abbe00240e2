// CLOCKCHK.COM: the DOS platform's clock (time_now and date_text) against
// DOS's own date and time (INT 21h functions 2Ah and 2Ch) at every tick of
// a day, past its end as DOSBox's count runs on, and at a sample of ticks
// on the hard dates. With the timer's interrupt masked it puts each count
// into the BIOS data area itself, as the timer's interrupt does, then asks
// the clock and DOS. It writes CLOCK.TXT, a line each:
//
//   "ticks N differ K"  readings of time_now, and how many were not DOS's
//                       date and time in calendar seconds
//   "texts N differ K"  date texts, of a sample of the seconds DOS showed,
//                       and how many were not DOS's fields in the log's form
//   "at TICKS on YYYY-MM-DD: ours ..., DOS ..."   the first differences
//
// At the end the date and the count are put back and the timer unmasked.

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/api/services.h"
#include "platform/dos/bios.h"
#include "platform/dos/calendar.h"
#include "platform/dos/dos.h"

namespace {

constexpr std::uint16_t bios_data_segment = 0x0040;
constexpr std::uint16_t timer_count = 0x006C;
constexpr std::uint16_t pic_mask_port = 0x21;
constexpr std::uint8_t timer_irq_bit = 0x01;

constexpr std::uint32_t ticks_a_day = 0x1800B0;
// DOSBox's count runs on past midnight; a few minutes of it.
constexpr std::uint32_t ticks_past_the_day = 4000;
// The hard dates' sample: a step prime to everything a clock counts in.
constexpr std::uint32_t sample_step = 97;
constexpr int texts_step = 59;
constexpr int differences_shown = 8;

constexpr const char* day_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct dos_date {
  int year, month, day, weekday;
};

dos_date ask_date() {
  dos::registers r;
  r.eax = dos::ah_al(dos::int21::get_date, 0);
  dos::call<dos::dos_function>(r);
  return {r.cx(), r.high(r.edx), r.low(r.edx), r.low(r.eax)};
}

// DOS's time of day in seconds, whose hours run past 23 in DOSBox past the
// day's end.
struct dos_time {
  int hour, minute, second;
  int seconds() const { return hour * 3600 + minute * 60 + second; }
};

dos_time ask_time() {
  dos::registers r;
  r.eax = dos::ah_al(dos::int21::get_time, 0);
  dos::call<dos::dos_function>(r);
  return {r.high(r.ecx), r.low(r.ecx), r.high(r.edx)};
}

void set_date(int year, int month, int day) {
  dos::registers r;
  r.eax = dos::ah_al(dos::int21::set_date, 0);
  r.ecx = static_cast<std::uint16_t>(year);
  r.edx = static_cast<std::uint16_t>(month << 8 | day);
  dos::call<dos::dos_function>(r);
}

void set_count(std::uint32_t ticks) {
  dos::poke_word(bios_data_segment, timer_count, static_cast<std::uint16_t>(ticks));
  dos::poke_word(bios_data_segment, timer_count + 2, static_cast<std::uint16_t>(ticks >> 16));
}

std::uint8_t in_port(std::uint16_t port) {
  std::uint8_t value;
  asm volatile("inb %w1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

void out_port(std::uint16_t port, std::uint8_t value) {
  asm volatile("outb %0, %w1" : : "a"(value), "Nd"(port));
}

// CLOCK.TXT, created (or emptied) and written in one piece.
bool write_report(const char* text) {
  dos::registers r;
  r.eax = dos::ah_al(dos::int21::create, 0);
  r.edx = dos::offset_of("CLOCK.TXT");
  dos::call<dos::dos_function>(r);
  if (r.carry) return false;
  const std::uint16_t handle = r.ax();
  r = dos::registers{};
  r.eax = dos::ah_al(dos::int21::write, 0);
  r.ebx = handle;
  r.ecx = static_cast<std::uint16_t>(std::strlen(text));
  r.edx = dos::offset_of(text);
  dos::call<dos::dos_function>(r);
  const bool written = !r.carry && r.ax() == std::strlen(text);
  r = dos::registers{};
  r.eax = dos::ah_al(dos::int21::close, 0);
  r.ebx = handle;
  dos::call<dos::dos_function>(r);
  return written && !r.carry;
}

struct tally {
  long ticks = 0;
  long tick_differences = 0;
  long texts = 0;
  long text_differences = 0;
  char shown[differences_shown][160];
  int shown_count = 0;
};

void note(tally& t, std::uint32_t ticks, const dos_date& d, const char* ours, const char* theirs) {
  if (t.shown_count == differences_shown) return;
  std::snprintf(t.shown[t.shown_count++], sizeof t.shown[0],
                "at %lu on %04d-%02d-%02d: ours %.24s, DOS %.24s\r\n",
                static_cast<unsigned long>(ticks), d.year, d.month, d.day, ours, theirs);
}

// The clock and DOS at one count of the day of a date.
void check(tally& t, std::uint32_t ticks, const dos_date& d, std::int64_t midnight,
           int& last_shown) {
  set_count(ticks);
  const calendar_time ours = time_now();
  const dos_time time = ask_time();
  const calendar_time theirs = midnight + time.seconds();
  t.ticks++;
  char a[32];
  char b[32];
  if (ours != theirs) {
    t.tick_differences++;
    std::snprintf(a, sizeof a, "%lld", static_cast<long long>(ours));
    std::snprintf(b, sizeof b, "%lld (%02d:%02d:%02d)", static_cast<long long>(theirs), time.hour,
                  time.minute, time.second);
    note(t, ticks, d, a, b);
  }
  // The text of one second in 59 that DOS shows (which meets every second
  // of the minute, every minute and hour) and of the day's last: on DOS a
  // date text takes some 64-bit divisions by hand. Past the day's end DOS's
  // fields say 24:00:00 and on, the text the next day.
  const int second = time.seconds();
  if (second == last_shown || time.hour >= 24) return;
  last_shown = second;
  if (second % texts_step != 0 && second != dos::seconds_per_day - 1) return;
  char text[dos::calendar_text_size];
  std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %4d\n", day_names[d.weekday],
                month_names[d.month - 1], d.day, time.hour, time.minute, time.second, d.year);
  const char* shown = date_text(ours);
  t.texts++;
  if (std::strcmp(shown, text) != 0) {
    t.text_differences++;
    note(t, ticks, d, shown, text);
  }
}

// The ticks of a day and past it at a step. DOS's date is asked once: with
// the timer masked, nothing but set_date moves it.
void check_day(tally& t, std::uint32_t step) {
  const dos_date d = ask_date();
  const std::int64_t midnight = dos::calendar_days(d.year, d.month, d.day) * dos::seconds_per_day;
  int last_shown = -1;
  for (std::uint32_t ticks = 0; ticks < ticks_a_day; ticks += step)
    check(t, ticks, d, midnight, last_shown);
  // The day's last tick, whatever the step.
  check(t, ticks_a_day - 1, d, midnight, last_shown);
  for (std::uint32_t ticks = ticks_a_day; ticks < ticks_a_day + ticks_past_the_day; ticks += step)
    check(t, ticks, d, midnight, last_shown);
}

}  // namespace

extern "C" int dos_main() {
  const dos_date found = ask_date();
  const std::uint32_t found_count = dos::peek<std::uint32_t>(bios_data_segment, timer_count);
  const std::uint8_t mask = in_port(pic_mask_port);
  out_port(pic_mask_port, mask | timer_irq_bit);

  static tally t;
  check_day(t, 1);
  const struct {
    int year, month, day;
  } hard_dates[] = {
      {1980, 1, 1},    // the first a DOS clock shows
      {2000, 2, 29},   // a leap day of a year divisible by 400
      {2100, 2, 28},   // no leap year: March follows
      {2107, 12, 31},  // the last a DOS clock shows
  };
  for (const auto& date : hard_dates) {
    set_date(date.year, date.month, date.day);
    check_day(t, sample_step);
  }

  set_date(found.year, found.month, found.day);
  set_count(found_count);
  out_port(pic_mask_port, mask);

  static char report[80 + sizeof t.shown];
  int n = std::snprintf(report, sizeof report, "ticks %ld differ %ld\r\ntexts %ld differ %ld\r\n",
                        t.ticks, t.tick_differences, t.texts, t.text_differences);
  for (int i = 0; i < t.shown_count; i++)
    n += std::snprintf(report + n, sizeof report - n, "%s", t.shown[i]);
  return write_report(report) ? 0 : 1;
}
