// The exit report and the journal lines.
#include "platform/host/report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "tests/support/child_process.h"

namespace {

using support::child_link;
using support::child_process;
using support::child_setup;

// Tests the two ways the program tells of trouble: lines kept until the exit report, and journal
// lines written at once. report_set keeps one text per kind and report_print writes them to
// standard error; recurring_condition feeds both, limiting how often it writes to the journal.
// Each case runs in a child process, so that it starts with an empty report and its standard error
// can be compared whole.
TEST(Report, PrintsOneLinePerKindInTheOrderFirstSet) {
  child_process child({}, [](child_link&) -> std::string {
    platform::report_set("file", "nmea.log: 1 record not written: No space left on device");
    platform::report_set("feed", "tcp:boat:10110: 4 sentences dropped");
    platform::report_set("gone", "a line taken back later");
    // Setting a kind again replaces its text but not its place, so this line still comes before
    // the feed's.
    platform::report_set("file", "nmea.log: 2 records not written: No space left on device");
    // An empty text takes the kind's line out of the report; for a kind that was never set, as
    // below, it adds nothing.
    platform::report_set("gone", "");
    platform::report_set("never", "");
    platform::report_print();
    return "";
  });
  EXPECT_EQ(child.join(), "");
  EXPECT_EQ(child.err,
            "nmea.log: 2 records not written: No space left on device\n"
            "tcp:boat:10110: 4 sentences dropped\n");
  EXPECT_EQ(child.out, "");
}

TEST(Report, AnEmptyReportPrintsNothing) {
  child_process child({}, [](child_link&) -> std::string {
    platform::report_print();
    return "";
  });
  EXPECT_EQ(child.join(), "");
  EXPECT_EQ(child.err, "");
}

TEST(Journal, WritesAtOnceWhereStandardErrorIsNotTheTerminal) {
  struct journal_case {
    child_setup::wiring err;
    const char* written;
    const char* legend;
  };
  const journal_case cases[] = {
      {child_setup::wiring::pipe, "line one\nline two\n", "a service's journal"},
      {child_setup::wiring::pty, "", "the user's terminal: the screen owns it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    child_setup setup;
    setup.err = c.err;
    child_process child(setup, [](child_link&) -> std::string {
      platform::journal("line one");
      platform::journal("line two");
      return "";
    });
    EXPECT_EQ(child.join(), "");
    // Standard error arrives through the pipe or the terminal, depending on the row. Joining both
    // catches text on either, so the terminal row also fails if a line turns up in the pipe.
    EXPECT_EQ(child.err + child.pty_output, c.written);
  }
}

// A condition that comes back again and again, on a clock the case moves:
// each row is when it happened or was over, and the journal's lines then.
TEST(RecurringCondition, JournalsTheFirstTimeAtOnceThenOnceAMinuteWithTheCount) {
  using namespace std::chrono_literals;
  struct event {
    std::chrono::milliseconds at;
    bool over;  // else it happened
  };
  struct limit_case {
    const char* legend;
    std::vector<event> events;
    const char* journal;
    const char* report;
  };
  // In the long row the condition happens on each full second from 0 to 129 and is over on each
  // half second. The line at 0 s opens a minute of silence; at 60 s the 61st time is written, at
  // 120 s the 121st. An "up" follows only these three, and the report still counts all 130. In the
  // row after it, the time at 1 s goes unwritten but is counted, so 70 s says 3.
  const limit_case cases[] = {
      {"once, then over", {{0s, false}, {5s, true}}, "down\nup\n", "hub: down 1 time\n"},
      {"twice a second for two minutes: a line a minute, an end only after a start written",
       [] {
         std::vector<event> e;
         for (int ms = 0; ms < 130'000; ms += 500)
           e.push_back({std::chrono::milliseconds(ms), ms % 1000 != 0});
         return e;
       }(),
       "down\nup\ndown (61 times so far)\nup\ndown (121 times so far)\nup\n",
       "hub: down 130 times\n"},
      {"again after more than a minute: written, with the count",
       {{0s, false}, {1s, false}, {70s, false}},
       "down\ndown (3 times so far)\n",
       "hub: down 3 times\n"},
      {"never: no line, no report", {}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    child_process child({}, [&c](child_link&) -> std::string {
      std::chrono::steady_clock::time_point now{1h};
      // The condition reads the time through this function, which sees now by reference; the loop
      // must therefore set now before it calls over() or happened().
      platform::recurring_condition down("hub down", "hub: down", [&now] { return now; });
      for (const event& e : c.events) {
        now = std::chrono::steady_clock::time_point{1h} + e.at;
        if (e.over)
          down.over("up");
        else
          down.happened("down");
      }
      // The journal and the report share standard error, so this mark shows which lines were
      // written as the events came and which only by report_print.
      std::fputs("--\n", stderr);
      std::fflush(stderr);
      platform::report_print();
      return "";
    });
    EXPECT_EQ(child.join(), "");
    EXPECT_EQ(child.err, std::string(c.journal) + "--\n" + c.report);
  }
}

}  // namespace
