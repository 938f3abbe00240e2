// The DOS clock from the BIOS tick count: calendar seconds that agree with
// DOS's own date and time (INT 21h functions 2Ah and 2Ch) at every tick, for
// the price of a read of the count while it stands and one call for DOS's
// date once a second. Plain C++, also built and tested on Linux, where a test
// plays the machine.
#pragma once

#include <cstdint>

#include "platform/dos/calendar.h"

namespace dos {

// The BIOS timer ticks 1193180 / 65536 times a second, 0x1800B0 times a day,
// and keeps the ticks since midnight at 0040:006C. DOS makes hundredths of a
// second of a count as 65536 x 100 / 1193180 = 327680 / 59659 hundredths a
// tick, rounded down, in 32-bit steps: five times the count divided by 59659
// gives the whole 65536ths, and the remainder's 65536ths divided again the
// rest.
constexpr std::uint32_t tick_hundredths(std::uint32_t ticks) {
  constexpr std::uint32_t divisor = 59659;
  const std::uint32_t fives = ticks * 5;
  return (fives / divisor << 16) + ((fives % divisor) << 16) / divisor;
}

constexpr std::uint32_t tick_second(std::uint32_t ticks) { return tick_hundredths(ticks) / 100; }

// A date as DOS gives it (INT 21h function 2Ah).
struct dos_date {
  std::uint16_t year = 0;
  std::uint8_t month = 0;  // 1..12
  std::uint8_t day = 0;    // 1..31
  bool operator==(const dos_date&) const = default;
};

// What the clock keeps between readings. The Machine gives ticks(), the
// BIOS count read whole, and date(), DOS's date: DOS moves it on to the next
// day at that call when the BIOS has seen midnight since DOS last looked.
class tick_clock {
 public:
  template <class Machine>
  std::int64_t now(Machine& machine) {
    const std::uint32_t ticks = machine.ticks();
    if (ticks == ticks_) return time_;
    return at(ticks, machine);
  }

 private:
  template <class Machine>
  std::int64_t at(std::uint32_t ticks, Machine& machine);

  static constexpr std::uint32_t none = 0xFFFFFFFF;
  // Reads of the date for one second at most: a count that went back
  // between the first two was midnight (or the clock set), and no clock
  // goes back twice within a few instructions but a broken one.
  static constexpr int date_tries = 3;

  std::uint32_t ticks_ = none;   // the count the time was last worked out at
  std::uint32_t second_ = none;  // its second of the day
  dos_date date_;                // the date last read
  std::int64_t midnight_ = 0;    // its first second, in calendar seconds
  std::int64_t time_ = 0;
};

template <class Machine>
std::int64_t tick_clock::at(std::uint32_t ticks, Machine& machine) {
  std::uint32_t second = tick_second(ticks);
  if (second != second_) {
    // A new second: the date, read after the count. A count that has gone
    // back since was midnight (or the clock set) in between, and DOS's date
    // may belong to either side of it: then the date again, after the new
    // count.
    dos_date date = machine.date();
    for (int tries = 1; tries < date_tries; tries++) {
      const std::uint32_t after = machine.ticks();
      if (after >= ticks) break;
      ticks = after;
      second = tick_second(ticks);
      date = machine.date();
    }
    if (!(date == date_)) {
      date_ = date;
      midnight_ = calendar_days(date.year, date.month, date.day) * seconds_per_day;
    }
    second_ = second;
  }
  ticks_ = ticks;
  time_ = midnight_ + second;
  return time_;
}

}  // namespace dos
