/*
 * Derives the PC's steady time and calendar from the host's clocks and a speed factor. Steady time
 * is the origin plus the scaled host time since then or, on a virtual clock, plus the spans given
 * to advance. The calendar is the host's until an offset is set, then steady time plus that
 * offset.
 */
#include "platform/host/pc_clock.h"

#include <charconv>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>

namespace platform {

namespace {
using std::chrono::nanoseconds;

nanoseconds scaled(nanoseconds span, double factor) {
  return std::chrono::duration_cast<nanoseconds>(
      std::chrono::duration<double, std::nano>(static_cast<double>(span.count()) * factor));
}

std::unique_ptr<pc_clock>& running_clock() {
  static std::unique_ptr<pc_clock> clock = std::make_unique<pc_clock>();
  return clock;
}
}  // namespace

pc_clock::pc_clock(double speed, clock_fn host, wall_clock_fn host_wall)
    : speed_(speed),
      host_(or_steady_clock(std::move(host))),
      host_wall_(host_wall ? std::move(host_wall)
                           : [] { return std::chrono::system_clock::now(); }),
      origin_(host_()) {
  // Faster or slower than the host, the calendar runs on the PC's clock from
  // the host's time at the start.
  if (speed_ != 1) set_calendar(host_wall_(), origin_);
}

// At speed 10, a host reading 2 s after origin_ gives origin_ + 20 s.
steady_time pc_clock::now() const {
  if (is_virtual()) return origin_ + nanoseconds(moved_.load(std::memory_order_relaxed));
  const steady_time host = host_();
  if (speed_ == 1) return host;
  return origin_ + scaled(host - origin_, speed_);
}

void pc_clock::advance(nanoseconds span) {
  if (is_virtual()) moved_.fetch_add(span.count(), std::memory_order_relaxed);
}

wall_time pc_clock::wall() const {
  if (!anchored_.load(std::memory_order_acquire)) return host_wall_();
  const nanoseconds offset(calendar_offset_.load(std::memory_order_relaxed));
  return wall_time(
      std::chrono::duration_cast<wall_time::duration>(now().time_since_epoch() + offset));
}

calendar_time pc_clock::calendar() const {
  return std::chrono::floor<std::chrono::seconds>(wall().time_since_epoch()).count();
}

// The offset is stored before the release of anchored_, which pairs with the acquire in wall(): a
// reader that sees the flag also sees an offset.
void pc_clock::set_calendar(wall_time at, steady_time when) {
  calendar_offset_.store(
      (std::chrono::duration_cast<nanoseconds>(at.time_since_epoch()) - when.time_since_epoch())
          .count(),
      std::memory_order_relaxed);
  anchored_.store(true, std::memory_order_release);
}

nanoseconds pc_clock::host_span(nanoseconds pc) const {
  if (is_virtual()) return nanoseconds::zero();
  return speed_ == 1 ? pc : scaled(pc, 1 / speed_);
}

// The virtual case returns first because a span times infinity has no nanosecond count.
nanoseconds pc_clock::pc_span(nanoseconds host) const {
  if (is_virtual()) return nanoseconds::zero();
  return speed_ == 1 ? host : scaled(host, speed_);
}

result<double> speed_setting(const char* value) {
  if (value == nullptr) return 1.0;
  const std::string text(value);
  if (text == "max") return pc_clock::unbounded;
  double speed = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, speed);
  // The negated comparisons also turn away NaN, which from_chars accepts; stop != end turns away
  // trailing text such as "10x", and the upper bound "inf", so that only "max" gives the virtual
  // clock.
  if (text.empty() || error != std::errc() || stop != end || !(speed >= pc_clock::slowest) ||
      !(speed <= pc_clock::fastest))
    return result<double>::failed("NMEAMON_SPEED=" + text +
                                  ": expected a factor from 0.1 to 1000, such as 10 or 0.5, or "
                                  "max");
  return speed;
}

std::string speed_text(double speed) {
  if (speed == pc_clock::unbounded) return "max";
  char text[32];
  std::snprintf(text, sizeof text, "%gx", speed);
  return text;
}

pc_clock& the_pc_clock() { return *running_clock(); }

// Destroys the previous clock, so a reference taken earlier from the_pc_clock() must not be used
// afterwards.
void set_pc_speed(double speed) { running_clock() = std::make_unique<pc_clock>(speed); }

}  // namespace platform
