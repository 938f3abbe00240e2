// The time a line's timers run on: the steady clock in the program, a clock
// the test advances in the tests.
#pragma once

#include <chrono>
#include <functional>

namespace line {

using steady_time = std::chrono::steady_clock::time_point;
using clock_fn = std::function<steady_time()>;

// The given clock, or the steady clock when none is given.
inline clock_fn or_steady_clock(clock_fn clock) {
  if (clock) return clock;
  return [] { return std::chrono::steady_clock::now(); };
}

// What timeout() answers for a deadline: the whole milliseconds until it,
// rounded up so that a wait of that length never ends before it, and 0 once
// it has passed.
inline std::chrono::milliseconds until(steady_time deadline, steady_time now) {
  if (deadline <= now) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
}

}  // namespace line
