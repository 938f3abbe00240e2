// The exit report and the journal lines.
#include "platform/report.h"

#include <gtest/gtest.h>

#include "child_process.h"

namespace {

using platform::testing::child_link;
using platform::testing::child_process;
using platform::testing::child_setup;

// Each kind holds one line. Setting a kind again replaces its text but not its place, so "file"
// still comes out before "feed" and only with the count of 2.
TEST(report, prints_one_line_per_kind_in_the_order_first_set) {
  child_process child({}, [](child_link&) -> std::string {
    platform::report_set("file", "nmea.log: 1 record not written: No space left on device");
    platform::report_set("feed", "tcp:boat:10110: 4 sentences dropped");
    platform::report_set("gone", "a line taken back later");
    platform::report_set("file", "nmea.log: 2 records not written: No space left on device");
    // An empty text takes the kind out of the report, and on a kind that was never set it adds
    // nothing, not even a blank line.
    platform::report_set("gone", "");
    platform::report_set("never", "");
    platform::report_print();
    return "";
  });
  EXPECT_EQ(child.join(), "");
  // The report goes to standard error. Standard output must stay empty, since it carries the
  // program's own text.
  EXPECT_EQ(child.err,
            "nmea.log: 2 records not written: No space left on device\n"
            "tcp:boat:10110: 4 sentences dropped\n");
  EXPECT_EQ(child.out, "");
}

TEST(report, an_empty_report_prints_nothing) {
  child_process child({}, [](child_link&) -> std::string {
    platform::report_print();
    return "";
  });
  EXPECT_EQ(child.join(), "");
  EXPECT_EQ(child.err, "");
}

TEST(journal, writes_at_once_where_standard_error_is_not_the_terminal) {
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
    // The wiring decides which of the two buffers can fill, so their sum is compared with one text
    // for both cases.
    EXPECT_EQ(child.err + child.pty_output, c.written);
  }
}

}  // namespace
