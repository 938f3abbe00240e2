// The shallow-water alarm: its setting, how it rises and falls, the depth
// lost while it is raised, its bell, its journal lines and its exit report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/run/shallow_alarm.h"
#include "tests/run/panel_rig.h"

namespace {

using namespace panel_test;
using kind = run::panel_event::kind;

// Besides the value itself, this pins how strict the reading is: a leading blank, a unit after the
// number, an exponent and "nan" are refused rather than read in part. An unset variable is no
// error, but an empty one is.
TEST(ShallowSetting, IsAPositiveNumberOfMetresOrALineThatSaysWhyNot) {
  struct setting_case {
    const char* value;
    std::optional<double> metres;
    const char* error;
  };
  const char* const advice = ": not a positive number of metres (e.g. NMEAMON_SHALLOW=2.5)";
  const setting_case cases[] = {
      {nullptr, std::nullopt, ""},
      {"3", 3.0, ""},
      {"2.5", 2.5, ""},
      {"0.8", 0.8, ""},
      {"", std::nullopt,
       "NMEAMON_SHALLOW is empty: expected a depth in metres, e.g. NMEAMON_SHALLOW=2.5"},
      {"0", std::nullopt, "NMEAMON_SHALLOW=0"},
      {"-2", std::nullopt, "NMEAMON_SHALLOW=-2"},
      {"3m", std::nullopt, "NMEAMON_SHALLOW=3m"},
      {"three", std::nullopt, "NMEAMON_SHALLOW=three"},
      {" 3", std::nullopt, "NMEAMON_SHALLOW= 3"},
      {"1e1", std::nullopt, "NMEAMON_SHALLOW=1e1"},
      {"nan", std::nullopt, "NMEAMON_SHALLOW=nan"},
  };
  for (const setting_case& c : cases) {
    const run::shallow_setting setting = run::read_shallow(c.value);
    const std::string shown = c.value == nullptr ? "unset" : c.value;
    EXPECT_EQ(setting.metres, c.metres) << shown;
    std::string error = c.error;
    // Rows whose error has no colon give only its start, and the shared advice is added here, so
    // "0" must yield "NMEAMON_SHALLOW=0: not a positive number of metres" and the example. The row
    // for the empty value has a colon already and is compared as it stands.
    if (!error.empty() && error.find(':') == std::string::npos) error += advice;
    EXPECT_EQ(setting.error, error) << shown;
  }
}

// A boat with two sounders: SDDBT reads 10 m all along, every second; SDDPT
// (its transducer 0.2 m above the keel) as each step says. Each step is a
// second; an empty DPT is a second without one.
struct alarm_step {
  const char* legend;
  double at;
  const char* dpt;  // the sentence's fields after "SDDPT,"
  bool raised;
  const char* alarm_row;
  const char* dpt_row_meaning;  // the meaning on SDDPT's row
};

TEST(ShallowAlarm, RisesBelowTheSettingFallsAtItsClearanceAndKeepsUpWhileDepthIsLost) {
  const alarm_step steps[] = {
      {"deep: the alarm says what it watches", 0, "5.0,-0.2,", false,
       "shallow-water alarm under 3 m: 4.8 m (SDDPT)", "depth 5.0 m  under keel 4.8 m"},
      {"under the keel below the setting: raised", 1, "3.1,-0.2,", true,
       "SHALLOW WATER under 3 m since 14:02:11: 2.9 m (SDDPT)",
       "SHALLOW depth 3.1 m  under keel 2.9 m"},
      {"above the setting but within 0.3 m: still raised", 2, "3.4,-0.2,", true,
       "SHALLOW WATER under 3 m since 14:02:11: 3.2 m (SDDPT)",
       "SHALLOW depth 3.4 m  under keel 3.2 m"},
      {"0.3 m above: it falls", 3, "3.5,-0.2,", false,
       "shallow-water alarm under 3 m: 3.3 m (SDDPT)", "depth 3.5 m  under keel 3.3 m"},
      {"below again: raised a second time", 4, "3.19,-0.2,", true,
       "SHALLOW WATER under 3 m since 14:02:14: 2.99 m (SDDPT)",
       "SHALLOW depth 3.19 m  under keel 2.99 m"},
      {"DPT silent, not yet stale", 8, "", true,
       "SHALLOW WATER under 3 m since 14:02:14: 2.99 m (SDDPT)",
       "SHALLOW depth 3.19 m  under keel 2.99 m"},
      {"DPT stale: depth lost, raised although DBT reads deep", 9, "", true,
       "SHALLOW WATER under 3 m since 14:02:14: 10.0 m (SDDBT)  depth lost: SDDPT",
       "SHALLOW depth 3.19 m  under keel 2.99 m"},
      {"DPT back, and deep: it falls", 12, "4.0,-0.2,", false,
       "shallow-water alarm under 3 m: 3.8 m (SDDPT)", "depth 4.0 m  under keel 3.8 m"},
  };
  // Second 0 of the rig is 14:02:10 on the clock, so the alarm raised in second 1 reads "since
  // 14:02:11".
  panel_rig rig(alarm_under(3.0));
  std::size_t next = 0;
  for (int second = 0; second <= 12 && next < std::size(steps); ++second) {
    // DBT is sent in every second, those without a step included, so that it never goes stale. At
    // second 9 it is then the only sounder left, and its 10 m must not end an alarm that SDDPT
    // raised.
    rig.send(second, with_checksum("SDDBT,32.8,f,10.0,M,5.5,F"));
    const alarm_step& step = steps[next];
    // Seconds 5 to 7, 10 and 11 have no step and only let time pass. The last DPT before the gap
    // comes at second 4: at 8 it still counts, at 9 it is lost.
    if (step.at != second) {
      rig.update(second);
      continue;
    }
    ++next;
    // The alarm judges the depth under the keel, the DPT depth plus its negative offset: 3.1 - 0.2
    // = 2.9 is under 3 although the sounder itself reads 3.1. In the same way 3.19 gives 2.99,
    // which must not be shown rounded up to 3.0.
    if (*step.dpt != '\0') rig.send(second, with_checksum(std::string("SDDPT,") + step.dpt));
    const std::vector<std::string> rows = rig.rows(second);
    EXPECT_EQ(rows.at(0), step.alarm_row) << step.legend;
    bool found = false;
    for (const std::string& row : rows) {
      if (row.starts_with("SDDBT")) {
        EXPECT_TRUE(row.ends_with("  depth 10.0 m  32.8 ft")) << row;
      }
      if (!row.starts_with("SDDPT")) continue;
      // The meaning starts at column 39, after the row's fixed columns. A change to their widths
      // has to be followed here.
      EXPECT_EQ(row.substr(39), step.dpt_row_meaning) << step.legend;
      found = true;
    }
    // Without this a missing SDDPT row would pass, because the comparison above would never run.
    EXPECT_TRUE(found) << step.legend;
  }
  // A step whose second the loop does not reach would be left out in silence, along with the steps
  // after it. This shows that all of them ran.
  EXPECT_EQ(next, std::size(steps));

  struct told {
    kind what;
    std::string line;
  };
  const told expected[] = {
      {kind::alarm_raised, "shallow-water alarm: 2.9 m (SDDPT) is under 3 m"},
      {kind::alarm_over, "shallow-water alarm over: 3.3 m (SDDPT)"},
      {kind::alarm_raised, "shallow-water alarm: 2.99 m (SDDPT) is under 3 m"},
      {kind::alarm_over, "shallow-water alarm over: 3.8 m (SDDPT)"},
  };
  // The events have gathered over the whole run. There are four, two for each time the alarm was
  // raised: losing DPT at second 9 changes the row but tells no event of its own.
  const std::vector<run::panel_event> events = rig.panel.take_events();
  ASSERT_EQ(events.size(), std::size(expected));
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].what, expected[i].what) << i;
    EXPECT_EQ(events[i].condition, "shallow water") << i;
    EXPECT_EQ(events[i].line, expected[i].line) << i;
  }
  // Seconds 1, 4 and 12 counted from 14:02:10. The time it was over belongs to the last raising;
  // the first fall, at second 3, is not told.
  EXPECT_EQ(rig.panel.exit_report(),
            "shallow-water alarm under 3 m: raised 2 times, first at 14:02:11, last at 14:02:14, "
            "over at 14:02:22");
}

TEST(ShallowAlarm, RingsOnceASecondWhileRaisedAndAsksForTheBellsTimeOnlyThen) {
  panel_rig rig(alarm_under(2.5));
  rig.send(0, with_checksum("SDDBT,6.5,f,2.0,M,1.1,F"));
  rig.update(0);
  ASSERT_TRUE(rig.panel.next_update().has_value());
  EXPECT_EQ(*rig.panel.next_update(), at(0)) << "the bell is due at once";
  std::vector<double> rang;
  // Thirteen looks, a quarter of a second apart. After the bell at 0 those at 0.25, 0.5 and 0.75
  // must find none due, and the one at 1 must.
  for (double t = 0; t < 3.05; t += 0.25) {
    rig.update(t);
    if (rig.panel.bell_due(at(t))) rang.push_back(t);
    // The look at 0 has to ring, or there would be no last bell for the next line to count from.
    ASSERT_FALSE(rang.empty());
    // An upper bound only: the panel may ask for an earlier time for other reasons, but never for
    // one that would make the next bell late.
    EXPECT_LE(*rig.panel.next_update(), at(rang.back() + 1)) << t;
  }
  EXPECT_EQ(rang, (std::vector<double>{0, 1, 2, 3}));

  // Deep again: no bell, and no time asked for it.
  rig.send(3.5, with_checksum("SDDBT,10.0,f,3.0,M,1.6,F"));
  rig.update(3.5);
  // More than a second after the last bell at 3, so an alarm still raised would ring here.
  EXPECT_FALSE(rig.panel.bell_due(at(4.5)));
  rig.update(30);  // every row stale
  EXPECT_FALSE(rig.panel.bell_due(at(30)));
  EXPECT_EQ(rig.panel.next_update(), std::nullopt);
  // The alarm fell at 3.5 s, and the clock time drops the half second: 14:02:13.
  EXPECT_EQ(rig.panel.exit_report(),
            "shallow-water alarm under 2.5 m: raised at 14:02:10, over at 14:02:13");
}

TEST(ShallowAlarm, TakesAnEmptyDepthWhileRaisedAsDepthLost) {
  panel_rig rig(alarm_under(3.0));
  rig.send(0, with_checksum("SDDBT,6.5,f,2.0,M,1.1,F"));
  // A valid sentence with its fields empty. It must count neither as 0 m nor as deep water, and
  // since no other sounder has a depth to show, the row names only the lost one.
  rig.send(1, with_checksum("SDDBT,,f,,M,,F"));
  EXPECT_EQ(rig.rows(1).at(0), "SHALLOW WATER under 3 m since 14:02:10: depth lost: SDDBT");
  rig.send(2, with_checksum("SDDBT,32.8,f,10.0,M,5.5,F"));
  EXPECT_EQ(rig.rows(2).at(0), "shallow-water alarm under 3 m: 10.0 m (SDDBT)");
  EXPECT_EQ(rig.panel.exit_report(),
            "shallow-water alarm under 3 m: raised at 14:02:10, over at 14:02:12");

  // Never raised: nothing to report; no setting: no alarm row.
  panel_rig quiet(alarm_under(3.0));
  quiet.send(0, with_checksum("SDDBT,32.8,f,10.0,M,5.5,F"));
  EXPECT_EQ(quiet.panel.exit_report(), "");
  // Without a setting even 2.0 m raises nothing, and the panel's first row is the line's own.
  panel_rig unset;
  unset.send(0, with_checksum("SDDBT,6.5,f,2.0,M,1.1,F"));
  EXPECT_TRUE(unset.rows(0).at(0).starts_with("line ")) << "no alarm row";
  EXPECT_EQ(unset.panel.exit_report(), "");
}

}  // namespace
