// The host's clocks: the calendar in whole seconds, as the PC's clock
// services give it, and the steady clock that time-outs and the real-time
// loop run on (a clock the test moves, in the tests).
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/api/services.h"

namespace platform {

// time_now of services.h: the system's clock in whole seconds.
calendar_time system_time();

// hh:mm:ss of a calendar time, in local time.
std::string clock_text(calendar_time when);

using steady_time = std::chrono::steady_clock::time_point;
// A moment on the system's clock, finer than calendar_time: when bytes were
// received, as a timed capture keeps it.
using wall_time = std::chrono::system_clock::time_point;
using clock_fn = std::function<steady_time()>;

// The given clock, or the steady clock when none is given.
inline clock_fn or_steady_clock(clock_fn clock) {
  if (clock) return clock;
  return [] { return std::chrono::steady_clock::now(); };
}

// The sooner of two moments or waits, either of which may be none.
template <class T>
std::optional<T> sooner(std::optional<T> a, std::optional<T> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}
template <class T>
std::optional<T> sooner(std::optional<T> a, T b) {
  return sooner(a, std::optional<T>(b));
}

// The whole milliseconds from now until a deadline, rounded up so that a
// wait of that length never ends before it, and 0 once it has passed.
inline std::chrono::milliseconds milliseconds_until(steady_time deadline, steady_time now) {
  if (deadline <= now) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
}

// How much line time one wake-up of the real-time loop carries: at 4800
// baud, nineteen characters. The screen follows the line 25 times a second,
// and each wake-up costs more than the characters it carries (a timer's
// wake-up alone, about 30 us on a virtual machine, is what cat spends on a
// read and a write). The delivery reads COM1's line once a slice at most, so
// what a line takes in at one reading is what it may take in a slice.
inline constexpr std::chrono::milliseconds slice{40};

}  // namespace platform
