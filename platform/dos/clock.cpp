// The clock through the BIOS and DOS: DOS's date and time are the machine's
// local time, so calendar time here counts local seconds since 1970-01-01
// 00:00, and the date text shows them back as they are.
//
// The time of day is the BIOS tick count, read where the timer interrupt
// keeps it, in DOS's own arithmetic (tick_clock.h), and the date is DOS's,
// asked for when the second changes. INT 1Ah's read of the count is not
// used: it clears the BIOS's midnight flag, which DOS needs to move its date
// on.
#include <cstdint>

#include "platform/api/services.h"
#include "platform/dos/bios.h"
#include "platform/dos/calendar.h"
#include "platform/dos/dos.h"
#include "platform/dos/tick_clock.h"

namespace {

constexpr std::uint16_t bios_data_segment = 0x0040;
constexpr std::uint16_t timer_count = 0x006C;  // a double word

struct pc_clock {
  // One 32-bit read, which the timer's interrupt cannot split.
  static std::uint32_t ticks() { return dos::peek<std::uint32_t>(bios_data_segment, timer_count); }
  static dos::dos_date date() {
    dos::registers r;
    r.eax = dos::ah_al(dos::int21::get_date, 0);
    dos::call<dos::dos_function>(r);
    // CX the year, DH the month, DL the day.
    return {r.cx(), r.high(r.edx), r.low(r.edx)};
  }
};

dos::tick_clock clock;

}  // namespace

calendar_time time_now() {
  pc_clock pc;
  return clock.now(pc);
}

double time_diff(calendar_time later, calendar_time earlier) {
  return static_cast<double>(later - earlier);
}

const char* date_text(calendar_time when) {
  static char text[dos::calendar_text_size];
  dos::calendar_text(when, text);
  return text;
}
