// The exit report: one line per kind of loss (records not written, sentences
// dropped), printed on standard error after the termination message.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/host/clock.h"

namespace platform {

// Sets the report's line for a kind of loss; a later call for the same kind
// replaces it, and an empty line takes it back.
void report_set(const std::string& kind, const std::string& line);
// Prints the report's lines, in the order their kinds were first set, on
// standard error as it stands: the console is the caller's to draw first
// (boot powers it off before).
void report_print();
// A line on standard error at once, but only when standard error is not the
// user's terminal (a service's journal); on a terminal the screen owns it.
void journal(const std::string& line);

// A count with its word, for the report's and the screen's lines:
// plural(3, " record", " records") is "3 records".
std::string plural(std::uint64_t n, const char* one, const char* many);

// A condition that may come back again and again (a server that resets every
// connection, a disk that stays full), so that its journal lines are limited:
// the first at once, then at most one a minute, which gives the count so far.
// The exit report gives the final count. One object per condition, used from
// one thread at a time.
//
//   recurring_condition down("tcp:hub:10110 down", "tcp:hub:10110: connection down");
//   down.happened("tcp:hub:10110: connection lost (closed by the server); trying again");
//   down.over("tcp:hub:10110: connected");
class recurring_condition {
 public:
  static constexpr std::chrono::minutes journal_interval{1};

  // kind: the condition's line in the exit report, which says "WHAT N
  // times"; none for an empty kind. The steady clock unless one is given.
  recurring_condition(std::string kind, std::string what, clock_fn clock = {});

  // It happened (again): `line` goes to the journal if it is the first time
  // or a minute has passed since the last line written, then with
  // " (N times so far)" after it.
  void happened(const std::string& line);
  // It is over ("connected", "records written again"): `line` goes to the
  // journal if the last happened() line did, so that the journal never tells
  // of an end without its start.
  void over(const std::string& line);

  std::uint64_t count() const { return count_; }

 private:
  std::string kind_;
  std::string what_;
  clock_fn clock_;
  std::uint64_t count_ = 0;
  steady_time last_written_{};
  bool last_was_written_ = false;
};

}  // namespace platform
