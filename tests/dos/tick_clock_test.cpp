// The DOS clock's tick arithmetic against what DOS's INT 21h function 2Ch
// answers (its hundredths, DOSBox 0.74 at every tick of a day, the same as
// the rate the BIOS documents), and what the clock asks of the machine: the
// tick count at each reading, DOS's date once a second, and both again when
// midnight comes between them.

#include "platform/dos/tick_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/dos/calendar.h"

namespace {

std::string clock_text(std::uint32_t hundredths) {
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u.%02u", hundredths / 360000,
                hundredths / 6000 % 60, hundredths / 100 % 60, hundredths % 100);
  return text;
}

TEST(DosTickClock, TicksAreDosHundredthsAtItsBoundaries) {
  // What INT 21h function 2Ch said at these counts (DOSBox 0.74 sets its
  // BIOS count with INT 1Ah function 1 and takes it from there).
  const struct {
    const char* legend;
    std::uint32_t ticks;
    const char* time;
  } rows[] = {
      {"midnight", 0, "00:00:00.00"},
      {"a tick after it", 1, "00:00:00.05"},
      {"the first second's last tick", 18, "00:00:00.98"},
      {"and the next second's first", 19, "00:00:01.04"},
      {"a tick right on a second, which a timer of 1193182 Hz puts before it", 6172, "00:05:39.00"},
      {"a tick that 0x1800B0 ticks spread over a day put at 00:18:00", 19663, "00:17:59.99"},
      {"the first hour's last tick", 65543, "00:59:59.98"},
      {"and the second hour's first", 65544, "01:00:00.03"},
      {"the morning's last tick", 786520, "11:59:59.99"},
      {"the day's last tick", 0x1800AF, "23:59:59.94"},
      {"a count past the day's, as DOSBox's clock runs on past midnight", 0x1800B3, "24:00:00.16"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(clock_text(dos::tick_hundredths(row.ticks)), row.time) << row.legend;
}

TEST(DosTickClock, EveryTickOfADayAsTheTimersRate) {
  // 65536 x 100 / 1193180 hundredths a tick, rounded down, in 64 bits.
  for (std::uint64_t ticks = 0; ticks <= 0x1800B0; ticks++) {
    const auto exact = static_cast<std::uint32_t>(ticks * 65536 * 100 / 1193180);
    ASSERT_EQ(dos::tick_hundredths(static_cast<std::uint32_t>(ticks)), exact) << ticks;
    ASSERT_EQ(dos::tick_second(static_cast<std::uint32_t>(ticks)), exact / 100) << ticks;
  }
}

// ---- What the clock asks of the machine ----

// An answer of the machine's, in the order the clock must ask for them: a
// tick count, or DOS's date.
struct answer {
  bool is_date;
  std::uint32_t ticks;
  dos::dos_date date;
};
answer count(std::uint32_t ticks) { return {false, ticks, {}}; }
answer date(dos::dos_date d) { return {true, 0, d}; }

// A machine that gives the answers of a script, and fails the test at a
// question out of turn or past the script's end.
class scripted_pc {
 public:
  explicit scripted_pc(std::vector<answer> script) : script_(std::move(script)) {}
  std::uint32_t ticks() { return next(false).ticks; }
  dos::dos_date date() { return next(true).date; }
  bool done() const { return at_ == script_.size(); }

 private:
  answer next(bool is_date) {
    const char* asked = is_date ? "the date" : "the count";
    if (at_ == script_.size()) {
      ADD_FAILURE() << "asked for " << asked << " past the script's end";
      return script_.empty() ? answer{} : script_.back();
    }
    const answer& a = script_[at_++];
    EXPECT_EQ(a.is_date, is_date) << "asked for " << asked << " at answer " << at_;
    return a;
  }
  std::vector<answer> script_;
  std::size_t at_ = 0;
};

constexpr dos::dos_date monday{2024, 1, 15};
constexpr dos::dos_date tuesday{2024, 1, 16};

std::int64_t at(dos::dos_date d, std::uint32_t second) {
  return dos::calendar_days(d.year, d.month, d.day) * dos::seconds_per_day + second;
}

TEST(DosTickClock, AsksForTheDateOnceASecondAndAgainAcrossMidnight) {
  const struct {
    const char* legend;
    std::uint32_t before;  // the count of the reading before, on Monday
    std::vector<answer> script;
    std::int64_t time;
  } rows[] = {
      {"the count stands: nothing more", 1000, {count(1000)}, at(monday, 54)},
      {"a new tick of the same second: the count alone", 1000, {count(1001)}, at(monday, 54)},
      {"a new second: the date once, and the count after it",
       1000,
       {count(1019), date(monday), count(1019)},
       at(monday, 55)},
      {"the date set meanwhile: seen at the second's change",
       1000,
       {count(1019), date(tuesday), count(1019)},
       at(tuesday, 55)},
      {"the clock set back: the earlier time at once",
       50000,
       {count(20000), date(monday), count(20000)},
       at(monday, 1098)},
      {"midnight between the count and the date, which DOS has moved on: the next day's first "
       "second, not its last",
       1573000,
       {count(0x1800AF), date(tuesday), count(0), date(tuesday), count(0)},
       at(tuesday, 0)},
      {"midnight just after the date: the count after it and the new date",
       1573000,
       {count(0x1800AF), date(monday), count(1), date(tuesday), count(1)},
       at(tuesday, 0)},
      {"a count past the day's, as DOSBox's runs on past midnight with the date unchanged: the "
       "next day",
       1573000,
       {count(0x1800B3), date(monday), count(0x1800B3)},
       at(tuesday, 0)},
      {"a count that goes back at every read: three dates at most, the last with the last count",
       1000,
       {count(500), date(monday), count(400), date(monday), count(300), date(tuesday)},
       at(tuesday, 16)},
  };
  for (const auto& row : rows) {
    dos::tick_clock clock;
    scripted_pc first({count(row.before), date(monday), count(row.before)});
    ASSERT_EQ(clock.now(first), at(monday, dos::tick_second(row.before))) << row.legend;
    scripted_pc pc(row.script);
    EXPECT_EQ(clock.now(pc), row.time) << row.legend;
    EXPECT_TRUE(pc.done()) << row.legend << ": the clock asked for less than the script";
  }
}

}  // namespace
