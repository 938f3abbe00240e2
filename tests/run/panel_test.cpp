// The instrument panel's figures and rows on a virtual clock: rates, ages,
// stale rows, BAD n, the line's health and its hints, AIS, the PC's table,
// the journal, the rows' layout, and whole recordings replayed at line
// speed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/run/instrument_panel.h"
#include "tests/run/panel_rig.h"
#include "tests/support/file_text.h"
#include "tests/support/recordings.h"

namespace {

using namespace panel_test;
using kind = run::panel_event::kind;

// The same body with a right and a wrong checksum, so that a failure counts against the row the
// good sentence made.
const std::string hdm = "$IIHDM,293.0,M*2A";
const std::string bad_hdm = "$IIHDM,293.0,M*00";

// The columns of an address row at 80 columns.
struct columns {
  std::string address, rate, age, check, count, meaning;
};

// Cuts a row at fixed columns and trims the blanks; a row too short for a field gives an empty
// one. On a stale row the word and the time run across two columns, so "stale 14:02:10" gives the
// rate "stale" and the age "4:02:10". Tests therefore look at the rate to tell whether a row is
// stale.
columns split(const std::string& row) {
  auto field = [&](std::size_t from, std::size_t size) {
    std::string text = from < row.size() ? row.substr(from, size) : "";
    // On a blank field the first erase removes everything, and the second then gets npos + 1,
    // which is 0, and leaves it empty.
    text.erase(0, text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  };
  return {field(0, 6), field(7, 6), field(14, 7), field(22, 7), field(30, 7), field(39, 200)};
}

TEST(Panel, ShowsEachAddressRateAgeAndTurnsItStaleAfterFiveTimesItsInterval) {
  panel_rig rig;
  // A heading every second, a temperature every 3 s, a log once.
  rig.send(0, with_checksum("IIVLW,01234.5,N,000.00,N"));
  // The heading's last arrival is at 19 and the temperature's at 18, from which the deadlines
  // below follow: 19 + 5 = 24 and 18 + 5 * 3 = 33.
  for (int t = 0; t < 20; ++t) {
    rig.send(t, hdm);
    if (t % 3 == 0) rig.send(t, with_checksum("IIMTW,17.5,C"));
  }

  struct stale_case {
    const char* legend;
    const char* address;
    double deadline;
    const char* age;    // just before it
    const char* since;  // the time of its last sentence
  };
  const stale_case cases[] = {
      {"once: at least 5 s", "IIVLW", 5, "5.0s", "14:02:10"},
      {"every second: 5 s", "IIHDM", 24, "5.0s", "14:02:29"},
      {"every 3 s: 15 s", "IIMTW", 33, "15.0s", "14:02:28"},
  };
  for (const stale_case& c : cases) {
    // A hundredth of a second before the deadline the age already rounds to the deadline's own
    // figure, 4.99 to "5.0s", so this and the next look differ by the turn to stale alone.
    const columns before = split(rig.row(c.deadline - 0.01, c.address));
    EXPECT_EQ(before.age, c.age) << c.legend;
    const std::string row = rig.row(c.deadline, c.address);
    // Fourteen characters from column 7 take in "stale " and the eight of the time, across the
    // rate and age columns.
    EXPECT_EQ(row.substr(7, 14), std::string("stale ") + c.since) << c.legend;
    EXPECT_EQ(split(row).meaning, before.meaning) << c.legend << ": it keeps its value";
  }
  // Its mean interval is that of its last ten arrivals, so the silence does
  // not stretch it; back after a minute, its last ten (11 to 19, and 80)
  // have a mean interval of 69/9 s, and it turns stale five times that on.
  rig.send(80, hdm);
  // Nine intervals in 69 s are 0.13 a second, and the count is the 20 headings before the silence
  // plus this one.
  EXPECT_EQ(rig.row(80.5, "IIHDM"), "IIHDM  0.13/s    0.5s ok           21  heading 293.0 M")
      << "the rate over those ten, which span more than the minute";
  // Five times 69/9 s is 38.33 s, so the deadline lies at 118.33, between this look and the next.
  EXPECT_EQ(split(rig.row(118.3, "IIHDM")).age, "38.3s");
  EXPECT_EQ(split(rig.row(118.4, "IIHDM")).rate, "stale");
}

TEST(Panel, ShowsItsFiguresInColumns) {
  panel_rig rig;
  rig.send(0, with_checksum("IIVLW,01234.5,N,000.00,N"));
  EXPECT_EQ(rig.row(0.5, "IIVLW"),
            "IIVLW      --    0.5s ok            1  log 1234.5 nm  trip 0.00 nm")
      << "one sentence has no rate yet";
  for (int t = 1; t < 20; ++t) rig.send(t, hdm);
  // A failed sentence counts in the count and the rate but does not renew the age: 20 arrivals
  // from 1 to 19.2 give 19 / 18.2 = 1.04 a second, while the age at 19.4 is 0.4 s, from the good
  // one at 19.
  rig.send(19.2, "$IIHDM,293.0,M*00");
  EXPECT_EQ(rig.row(19.4, "IIHDM"), "IIHDM  1.04/s    0.4s BAD 1        20  heading 293.0 M");
  struct width_case {
    int width;
    const char* row;
  };
  // The count column goes below 64 columns. At 64 the meaning starts at column 39 and is cut after
  // 25 characters, whose trailing blank is dropped; at 63 it starts at column 31, and its 27
  // characters fit again. Narrower rows are cut at the width, wherever that falls.
  const width_case widths[] = {
      {100, "IIVLW  stale 14:02:10 ok            1  log 1234.5 nm  trip 0.00 nm"},
      {64, "IIVLW  stale 14:02:10 ok            1  log 1234.5 nm  trip 0.00"},
      {63, "IIVLW  stale 14:02:10 ok       log 1234.5 nm  trip 0.00 nm"},
      {40, "IIVLW  stale 14:02:10 ok       log 1234."},
      {10, "IIVLW  sta"},
  };
  for (const width_case& w : widths) EXPECT_EQ(rig.row(19.4, "IIVLW", w.width), w.row) << w.width;
}

TEST(Panel, TakesTheRateOverTheLastMinuteOrOverTheLastTenArrivalsWhenTheySpanMore) {
  // Relative and true wind in a pair every 2 s, a log every 15 s, a
  // heading at 4 a second for three minutes and then at 1 a second.
  std::multimap<double, std::string> feed;
  // The multimap merges the separate schedules into one feed in order of time, and keeps sentences
  // of equal time in the order they were added.
  for (int k = 0; k < 120; ++k) {
    feed.emplace(2.0 * k, "$IIMWV,032.5,R,5.7,N,A*3B");
    feed.emplace(2.0 * k + 0.05, "$IIMWV,090.0,T,3.0,N,A*31");
  }
  for (int t = 0; t < 240; t += 15) feed.emplace(t, with_checksum("IIVLW,01234.5,N,000.00,N"));
  for (int k = 0; k < 4 * 180; ++k) feed.emplace(k / 4.0, hdm);
  for (int t = 180; t < 240; ++t) feed.emplace(t, hdm);

  struct rate_case {
    const char* legend;
    double at;
    const char* address;
    const char* rate;
  };
  // The expected figures follow from the schedules. Half a minute after the heading slowed, its
  // minute holds 30 s at 4 and 30 s at 1, 150 sentences in 60 s, hence 2.50. The log has only four
  // arrivals in a minute, so its last ten count instead: nine intervals in 135 s are 0.07. A young
  // pair has 22 arrivals from 0 to 20.05, and 21 / 20.05 is 1.05.
  const rate_case cases[] = {
      {"a pair every 2 s, young: from its first", 20.1, "IIMWV", "1.05/s"},
      {"every 15 s, young", 59.9, "IIVLW", "0.07/s"},
      {"a pair every 2 s, over the last minute", 179.9, "IIMWV", "1.00/s"},
      {"4 a second", 179.9, "IIHDM", "4.00/s"},
      {"every 15 s: its last ten span 135 s", 179.9, "IIVLW", "0.07/s"},
      {"half a minute after the heading slowed", 210.5, "IIHDM", "2.50/s"},
      {"a minute after", 240.5, "IIHDM", "1.00/s"},
  };
  panel_rig rig;
  auto next = feed.begin();
  for (const rate_case& c : cases) {
    // The iterator carries on from case to case, so the cases must stand in order of time; a case
    // sees just the sentences that have arrived by its own moment.
    for (; next != feed.end() && next->first <= c.at; ++next) rig.send(next->first, next->second);
    EXPECT_EQ(split(rig.row(c.at, c.address)).rate, c.rate) << c.legend;
  }
  EXPECT_EQ(split(rig.row(240.5, "IIMWV")).meaning, "wind rel 32.5 5.7 kn  true 90.0 3.0 kn")
      << "both winds of one address";
}

TEST(Panel, CountsChecksumFailuresOfTheLastMinuteAndWhatNamesNoAddress) {
  struct check_case {
    const char* legend;
    double at;
    const char* check;
  };
  // The failures come at 10.5, 11.5 and 12.5. The minute is reckoned in whole seconds: the failure
  // at 10.5 belongs to second 10 and is gone at 70, though it is then 59.5 s old.
  const check_case cases[] = {
      {"ok before", 10, "ok"},
      {"three failures", 13, "BAD 3"},
      {"the first still within its minute", 69.5, "BAD 3"},
      {"the first out of it", 70, "BAD 2"},
      {"all out", 72.5, "ok"},
  };
  panel_rig rig;
  // Three of these four end up in the unreadable row: this one, the one without an address and the
  // "$S" failure. The IIHDT sentence has an address and no checksum, so it gets a row whose check
  // reads "none".
  rig.send(0, bad_hdm);                       // before its address has a row: unreadable
  rig.send(0.2, "$IIHDT,294.0,T");            // no checksum, an address: counted
  rig.send(0.3, "!!VER:1.9,UID:MEGA,APX:0");  // no checksum, no address
  rig.send(0.4, "$S,1.37,F*3A");              // a failure that names no row
  const check_case* next = std::begin(cases);
  // Steps of a half are exact in binary, so the comparisons of t with == below are reliable.
  for (double t = 1; t <= 80; t += 0.5) {
    if (t == std::floor(t)) rig.send(t, hdm);
    if (t == 10.5 || t == 11.5 || t == 12.5) rig.send(t, bad_hdm);
    // Looked at after the sends of the same moment, so a case at time t includes what arrived at
    // t.
    if (next != std::end(cases) && next->at == t) {
      EXPECT_EQ(split(rig.row(t, "IIHDM")).check, next->check) << next->legend;
      ++next;
    }
  }
  // Proves that the loop met the time of each case; one off the half-second grid would otherwise
  // be skipped in silence.
  EXPECT_EQ(next, std::end(cases));
  // The 80 good headings from 1 to 80 and the three failures; the failure at 0 came before the row
  // and is not among them.
  EXPECT_EQ(split(rig.row(80, "IIHDM")).count, "83")
      << "every sentence since its row, failed ones too";
  EXPECT_EQ(split(rig.row(80, "IIHDT")).check, "none");
  const std::vector<std::string> rows = rig.rows(80);
  EXPECT_NE(std::find(rows.begin(), rows.end(),
                      "unreadable: 3 sentences, with a bad checksum or no address"),
            rows.end());
}

struct health_case {
  const char* legend;
  bool errors_apply;
  run::line_counts errors;  // as they stand from a second before the rows
  bool sentences;           // a heading every second
  double at;
  std::vector<std::string> rows;  // the health line and the hint's rows
};

TEST(Panel, SaysHowTheLineStandsAndHintsAtTheWiring) {
  const std::string framing_1 =
      "framing errors and no sentence: is the instrument at 4800 baud? (AIS receivers";
  const std::string framing_2 = "send at 38400) Are RS-422 A and B swapped?";
  const std::string bytes_1 =
      "bytes and no sentence: does the source send NMEA 0183 (at 4800 baud, on a serial";
  // The pairs of cases fix the bounds of the hints: the same framing error gives its hint at 20,
  // none at 9.5, and at 29, ten seconds after it was counted, gives way to the hint about bytes.
  // Sentences on the line suppress the hints altogether. On a network source the five framing
  // errors are not shown, and the hint about bytes still applies.
  const health_case cases[] = {
      {"a serial port, clean", true, {}, true, 20, {"line  100 B/s  no line errors"}},
      {"a network source, no sentence",
       false,
       {.framing_errors = 5},
       false,
       20,
       {"line  100 B/s  line errors do not apply", bytes_1, "port)?"}},
      {"framing errors and no sentence",
       true,
       {.framing_errors = 1},
       false,
       20,
       {"line  100 B/s  1 framing error", framing_1, framing_2}},
      {"... not before the line was watched for 10 s",
       true,
       {.framing_errors = 1},
       false,
       9.5,
       {"line  100 B/s  1 framing error"}},
      {"... and gone 10 s after the last error",
       true,
       {.framing_errors = 1},
       false,
       29,
       {"line  100 B/s  1 framing error", bytes_1, "port)?"}},
      {"framing errors among sentences: noise, no hint",
       true,
       {.framing_errors = 1},
       true,
       20,
       {"line  100 B/s  1 framing error"}},
      {"breaks and no sentence",
       true,
       {.overruns = 2, .breaks = 3},
       false,
       20,
       {"line  100 B/s  2 overruns  3 breaks",
        "breaks and no sentence: the line is held at space: are RS-422 A and B swapped?"}},
      {"every cause",
       true,
       {.parity_errors = 1, .framing_errors = 2, .overruns = 3, .breaks = 4},
       true,
       20,
       {"line  100 B/s  1 parity error  2 framing errors  3 overruns  4 breaks"}},
  };
  for (const health_case& c : cases) {
    panel_rig rig(c.errors_apply ? run::panel_settings() : network_source());
    run::line_counts counts;
    // A second before the rows, except in the case at 29, where it is 19, so that the error is ten
    // seconds old by then.
    const double errors_at = c.at > 20 ? 19 : c.at - 1;
    for (double t = 0; t <= c.at; t += 0.5) {
      if (c.sentences && t == std::floor(t)) rig.send(t, hdm);
      if (t >= errors_at) {
        // The error fields are copied one by one because the byte count in the same struct has to
        // keep growing. They are running totals: set to the same figures on later turns, they
        // count as errors once.
        counts.parity_errors = c.errors.parity_errors;
        counts.framing_errors = c.errors.framing_errors;
        counts.overruns = c.errors.overruns;
        counts.breaks = c.errors.breaks;
      }
      rig.panel.line(counts, at(t));
      rig.update(t);
      // Fifty bytes each half second make the 100 B/s of the expected rows.
      counts.bytes += 50;
    }
    std::vector<std::string> rows = rig.rows(c.at);
    // The heading has the only address row, and it is the last; what stays is the health line and
    // its hints.
    if (c.sentences) rows.pop_back();  // the heading's row
    EXPECT_EQ(rows, c.rows) << c.legend;
  }
}

TEST(Panel, CountsAisSentencesAndTheVesselsOfTheLastTenMinutes) {
  panel_rig rig;
  // paccup: two vessels, one of them in a message of two parts; the own
  // ship's reports apart.
  const char* vessel = "!AIVDM,1,1,,B,15MvV`0P1eG?d<pEaP@f0wv8082B,0*6B";
  const char* first_part =
      "!AIVDM,2,1,7,B,55MvlfP1jsD1L@;WOK=1B1HT<Dq@F2222222221J1pA565o00;3hBsLu,0*5D";
  const char* second_part = "!AIVDM,2,2,7,B,H88888888888880,2*50";
  const char* own_ship = "!AIVDO,1,1,,,177KQJ5000G?tO`K>RA1wUbN0TKH,0";
  for (int t = 0; t < 30; ++t) {
    rig.send(t, vessel);
    rig.send(t + 0.1, own_ship);
    if (t == 10) {
      // The two parts add two sentences to the row but a single vessel.
      rig.send(10.2, first_part);
      rig.send(10.3, second_part);
    }
  }
  // The count is 30 from the one vessel and 2 parts; the own ship's 30 stand apart. The rate
  // leaves them out too: 31 intervals in 29 s are 1.07, and the age runs from the vessel's report
  // at 29, not from the own ship's at 29.1.
  EXPECT_EQ(rig.row(29.5, "AIS"),
            "AIS    1.07/s    0.5s ok           32  2 vessels in 10 min  own ship 30");
  EXPECT_TRUE(rig.row(610.1, "AIS").ends_with("  2 vessels in 10 min  own ship 30"));
  // The vessel's ten minutes run from the first part, at 10.2, and not from the second, at 10.3:
  // it is gone at 610.2.
  EXPECT_TRUE(rig.row(610.2, "AIS").ends_with("  1 vessel in 10 min  own ship 30"))
      << "the vessel of the two-part message left the window";
  // The other vessel was last heard at 29, so it leaves at 629. The own ship's figure is a total
  // and stays.
  EXPECT_TRUE(rig.row(629, "AIS").ends_with("  0 vessels in 10 min  own ship 30"));
  EXPECT_EQ(split(rig.row(629, "AIS")).rate, "stale");
}

TEST(Panel, NamesTheAddressesThePcsFullTableCannotShow) {
  panel_rig rig;
  std::vector<std::string> addresses;
  // Twenty-two addresses, IIAXX to IIVXX. A table of the first 20 leaves out the last two, IIUXX
  // and IIVXX.
  for (int i = 0; i < 22; ++i) {
    std::string address = "II" + std::string(1, static_cast<char>('A' + i)) + "XX";
    addresses.push_back(address);
    rig.send(1, with_checksum(address + ",1"));
  }
  const std::string line = "not in the PC's table, the readout cannot show them: IIUXX IIVXX";
  auto table = [&](std::size_t n, double t) {
    // The views point into addresses, which is complete by now; adding to it while they are in use
    // could move the strings.
    std::vector<std::string_view> shown(addresses.begin(), addresses.begin() + n);
    rig.panel.pc_table(shown, at(t));
  };
  auto has_line = [&](double t) {
    const std::vector<std::string> rows = rig.rows(t);
    return std::find(rows.begin(), rows.end(), line) != rows.end();
  };
  // Nineteen rows leave room for one more, so nothing is reported missing yet; the twentieth fills
  // the table.
  table(19, 1);
  EXPECT_FALSE(has_line(1)) << "a table with room: the rest is on its way";
  table(20, 1);
  EXPECT_TRUE(has_line(1));
  table(3, 2);  // a snapshot emptied it
  // Full again, but the two were last sent at 1, before the table was emptied at 2, so their
  // absence says nothing until they come again.
  table(20, 3);
  EXPECT_FALSE(has_line(3)) << "none of the two came since";
  // Sent in the reverse order, while the line still names IIUXX first.
  rig.send(4, with_checksum("IIVXX,1"));
  rig.send(4, with_checksum("IIUXX,1"));
  EXPECT_TRUE(has_line(4)) << "both came again and found no room";

  // At 60 columns, the names that do not fit are counted.
  const std::vector<std::string> narrow = rig.rows(4, 60);
  // The words before the names take 52 columns. One name would bring them to 58, and the " +1" for
  // the other to 61, so at 60 neither name is shown and both are counted.
  EXPECT_NE(std::find(narrow.begin(), narrow.end(),
                      "not in the PC's table, the readout cannot show them: +2"),
            narrow.end());
}

TEST(Panel, TellsTheJournalOfARegularAddressFallingSilentAndComingBack) {
  panel_rig rig;
  for (int t = 0; t < 12; ++t) rig.send(t, hdm);                     // regular
  // Six arrivals do not make an address regular. It goes stale in its row by 40 all the same, but
  // gives the journal no event and next_event no deadline.
  for (int t = 0; t < 12; t += 2) rig.send(t, "$IIHDT,294.0,T*2D");  // only 6 arrivals
  rig.update(15);
  EXPECT_TRUE(rig.panel.take_events().empty()) << "not silent yet";
  ASSERT_TRUE(rig.panel.next_event().has_value());
  // The last heading came at 11, and five intervals of 1 s on is 16.
  EXPECT_EQ(*rig.panel.next_event(), at(16)) << "the regular one's deadline";
  rig.update(16);
  rig.send(40, hdm);
  rig.update(40);
  const std::vector<run::panel_event> events = rig.panel.take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].what, kind::silent);
  EXPECT_EQ(events[0].condition, "IIHDM");
  // The silence is dated from the last sentence, 11 s after 14:02:10, and not from the moment it
  // was noticed at 16.
  EXPECT_EQ(events[0].line, "IIHDM: silent since 14:02:21 (it sent a sentence every 1.0 s)");
  EXPECT_EQ(events[1].what, kind::back);
  EXPECT_EQ(events[1].condition, "IIHDM");
  // From the last sentence at 11 to the new one at 40.
  EXPECT_EQ(events[1].line, "IIHDM: sending again after 29 s of silence");
  EXPECT_TRUE(split(rig.row(40, "IIHDT")).rate == "stale") << "silent too, but never regular";
}

TEST(Panel, AsksForTimeOnlyUntilEveryFigureIsAtRest) {
  panel_rig rig(network_source());
  run::line_counts counts;
  for (int t = 0; t <= 10; ++t) {
    rig.send(t, hdm);
    if (t % 2 == 0) rig.send(t, with_checksum("SDDBT,32.8,f,10.0,M,5.5,F"));
    // One failure, at 5, whose minute ends at 65.
    if (t == 5) rig.send(t, bad_hdm);
    rig.send(t, "!AIVDM,1,1,,B,15MvV`0P1eG?d<pEaP@f0wv8082B,0*6B");
    counts.bytes += 300;
    rig.panel.line(counts, at(t));
    rig.update(t);
    // The rows are drawn before the next update is asked for, here and in the loop below, as a
    // screen would do it.
    rig.panel.rows(80, 40);
    ASSERT_TRUE(rig.panel.next_update().has_value()) << t;
    EXPECT_LE(*rig.panel.next_update(), at(t + 1)) << "the next second's rows";
  }
  // The feed stops. Wake when asked, and draw: every row turns stale, BAD 1
  // leaves its minute, the rate of bytes falls to 0, the vessel leaves the
  // AIS window; then nothing is asked for.
  std::vector<double> wake_ups{10};
  // Runs the clock by the panel's own requests alone, so a figure that should still change but
  // asks for no time would be left standing, and the checks after the loop would show it.
  while (std::optional<time_point> next = rig.panel.next_update()) {
    ASSERT_GT(*next, at(wake_ups.back())) << "a time to come";
    wake_ups.push_back(seconds_since_start(*next));
    rig.update(wake_ups.back());
    rig.panel.rows(80, 40);
    // Ends the test if the panel goes on asking for time; a second at a time from 10 to 65 and the
    // jump to 610 take far fewer wake-ups.
    ASSERT_LT(wake_ups.size(), 200u);
  }
  ASSERT_GE(wake_ups.size(), 3u);
  // The last report came at 10, and ten minutes on is 610.
  EXPECT_DOUBLE_EQ(wake_ups.back(), 610) << "the vessel's ten minutes";
  EXPECT_DOUBLE_EQ(wake_ups.end()[-2], 65) << "the second BAD 1 leaves its minute, the last moving";
  // The bound leaves out the last step, the long one from 65 to 610, in which no shown figure
  // moves until the vessel leaves.
  for (std::size_t i = 1; i + 1 < wake_ups.size(); ++i)
    EXPECT_LE(wake_ups[i] - wake_ups[i - 1], 1.0) << "a second at a time while a figure moves";
  for (const std::string& row : rig.panel.rows(80, 40)) {
    if (row.starts_with("II") || row.starts_with("SD") || row.starts_with("AIS")) {
      EXPECT_EQ(split(row).rate, "stale") << row;
    }
  }
  EXPECT_EQ(rig.panel.next_event(), std::nullopt);

  // Headless, only a regular row's silence is asked for.
  panel_rig headless;
  for (int s = 0; s <= 10; ++s) headless.send(s, hdm);
  headless.send(0, "$IIHDT,294.0,T*2D");
  headless.update(10);
  // Five seconds after the last heading, at 10. The lone IIHDT is not regular and asks for
  // nothing, and once the heading's silence has been noted at 15 there is no further deadline.
  EXPECT_EQ(headless.panel.next_event(), at(15));
  headless.update(15);
  EXPECT_EQ(headless.panel.next_event(), std::nullopt);
}

TEST(Panel, TracksAtMost256AddressesAndShowsAsManyRowsAsFit) {
  panel_rig rig;
  for (int i = 0; i < 300; ++i) {
    // An X, four digits and the null fill the six bytes; i stays below 300, so four digits are
    // enough.
    char address[6];
    std::snprintf(address, sizeof address, "X%04d", i);
    rig.send(1, with_checksum(std::string(address) + ",1"));
  }
  const std::vector<std::string> rows = rig.rows(1.5, 80, 6);
  // Six rows are the health line, four addresses and the closing line, which counts the other 256
  // - 4 = 252 and the 44 sentences past the limit.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], "line  0 B/s  no line errors");
  EXPECT_EQ(split(rows[1]).address, "X0000") << "in the order they came";
  EXPECT_EQ(split(rows[4]).address, "X0003");
  EXPECT_EQ(rows[5], "252 more addresses, and 44 sentences of addresses past the 256 tracked");
  const std::vector<std::string> all = rig.rows(1.5, 80, 300);
  // With height to spare: the health line, the 256 tracked addresses and the closing line, which
  // then has only the untracked sentences to tell of.
  EXPECT_EQ(all.size(), 1 + 256 + 1u);
  EXPECT_EQ(all.back(), "44 sentences of addresses past the 256 tracked");
  EXPECT_TRUE(rig.rows(1.5, 80, 0).empty());
}

TEST(Panel, TakesAnyBytesAsASentenceAndShowsOnlyPrintableText) {
  panel_rig rig(alarm_under(3.0));
  std::vector<std::string> odd = {"",
                                  "$",
                                  "!",
                                  "$*",
                                  "!*",
                                  "$*4",
                                  "!AIVDM",
                                  "!AIVDM,1,1",
                                  "$IIDBT",
                                  "$IIMWV,",
                                  std::string(1000, '$'),
                                  "$" + std::string(300, 'A')};
  // Includes the null, the control characters and the bytes above 0x7F, once bare and once with a
  // checksum that passes.
  std::string every_byte = "$II";
  for (int c = 0; c < 256; ++c) every_byte += static_cast<char>(c);
  odd.push_back(every_byte);
  odd.push_back(with_checksum(every_byte.substr(1)));
  odd.push_back(with_checksum(std::string("\x1b[2J\x07,1")));
  // Pieces of a garbled recording, cut anywhere, with and without a
  // checksum made for them.
  const std::string bytes = support::recording("neutron-dance-2016-08-12.nmea");
  // A fixed seed and unsigned arithmetic that wraps give the same pieces on each run, so a failure
  // can be repeated.
  std::uint32_t random = 12345;
  for (int i = 0; i < 2000; ++i) {
    random = random * 1103515245 + 12345;
    // Always inside the recording, so a piece has at least one byte, even when substr is cut short
    // at the end, and piece[0] below is valid.
    const std::size_t from = (random >> 8) % bytes.size();
    const std::size_t size = 1 + (random >> 4) % 90;
    std::string piece = bytes.substr(from, size);
    piece[0] = i % 3 == 0 ? '!' : '$';
    odd.push_back(i % 2 == 0 ? piece : with_checksum(piece.substr(1), piece[0]));
  }
  double t = 0;
  for (const std::string& sentence : odd) rig.send(t += 0.01, sentence);
  for (int width : {80, 40, 1}) {
    const std::vector<std::string> rows = rig.rows(t, width, 300);
    EXPECT_FALSE(rows.empty());
    for (const std::string& row : rows) {
      EXPECT_LE(row.size(), static_cast<std::size_t>(width)) << row;
      EXPECT_TRUE(std::all_of(row.begin(), row.end(), [](char c) { return c >= ' ' && c <= '~'; }))
          << row;
    }
  }
}

// The example of instrument_panel.h's opening comment, and of the README.
const std::vector<std::string> documented_rows = {
    "shallow-water alarm under 3 m: 31.62 m (IIDBT)",
    "line  480 B/s  no line errors",
    "AIS    1.55/s    0.4s ok          647  14 vessels in 10 min  own ship 61",
    "unreadable: 5 sentences, with a bad checksum or no address",
    "not in the PC's table, the readout cannot show them: IIMWD IIVTG IIGSV",
    "IIDBT  0.78/s    0.4s ok         1234  depth 31.62 m  103.7 ft",
    "IIMWV  1.62/s    0.2s BAD 3      2471  wind rel 32.5 5.7 kn  true 90.0 3.0 kn",
    "SDDPT  stale 14:08:46 ok          310  depth 12.4 m  under keel 12.1 m",
    "20 more addresses",
};

// A boat's instruments for half an hour, the last minute of a depth
// sounder's sentences long ago, AIS, and more addresses than the PC's table
// has rows.
void documented_boat(panel_rig& rig) {
  // These seventeen and the three addresses put in front of them at the end make the twenty rows
  // of a full table, which leaves IIMWD, IIVTG and IIGSV without a place.
  const char* in_table[] = {"IIAPB", "IIBWC", "IIGGA", "IIGLL", "IIHDG", "IIHDM",
                            "IIHDT", "IIVHW", "IIVPW", "IIVWR", "IIVWT", "IIXTE",
                            "PNATD", "IIRSA", "IIZDA", "IIZTG", "IIMTW"};
  // One depth a cycle gives the documented 0.78/s, and 1234 cycles give its count.
  const double cycle = 1 / 0.78;
  const double end = 1234 * cycle;
  const std::string dpt = with_checksum("SDDPT,12.4,-0.3,");
  const std::string bad_mwv = "$IIMWV,032.5,R,5.7,N,A*00";
  run::line_counts counts;
  int cycles = 0;
  // The half cycle of margin absorbs the rounding that adds up in t, so that the 1234th cycle runs
  // and a 1235th does not.
  for (double t = cycle; t < end + cycle / 2; t += cycle, ++cycles) {
    rig.send(t - 0.4, "$IIDBT,103.7,f,31.62,M,17.28,F*1E");
    // Failures in the last three cycles, within the minute, give BAD 3; with two good sentences a
    // cycle the count is 2 * 1234 + 3 = 2471.
    if (cycles >= 1234 - 3) rig.send(t - 0.3, bad_mwv);
    rig.send(t - 0.25, "$IIMWV,032.5,R,5.7,N,A*3B");
    rig.send(t - 0.2, "$IIMWV,090.0,T,3.0,N,A*31");
    if (cycles < 310) rig.send(t - 0.1, dpt);
    // Held back two cycles so that the depth, wind and SDDPT rows, which come first, stand at the
    // top.
    if (cycles >= 2) {
      for (const char* address : in_table)
        rig.send(t - 0.3, with_checksum(std::string(address) + ","));
    }
    if (cycles == 1230) {
      for (const char* address : {"IIMWD", "IIVTG", "IIGSV"})
        rig.send(t - 0.3, with_checksum(std::string(address) + ","));
      for (int i = 0; i < 5; ++i) rig.send(t - 0.3, "$S,1.37,F*3A");
    }
    // 615 bytes a cycle are 615 * 0.78 = 479.7 a second, shown as 480 B/s.
    counts.bytes += 615;
    rig.panel.line(counts, at(t));
    rig.update(t);
  }
  // AIS: 14 vessels in turn, 1.55 reports a second; the own ship's 61.
  for (int i = 0; i < 647; ++i) {
    // The second payload character takes 14 values in turn, '0' to '=', and so makes 14 vessels.
    const std::string payload =
        std::string("1") + static_cast<char>('0' + i % 14) + "MvV`0P1eG?d<pEaP@f0wv8082B";
    // Counted back from the end: the last report is 0.4 s old, and the first about 417 s, so the
    // 14 vessels are all within the ten minutes.
    rig.send(end - 0.4 - (646 - i) / 1.55, with_checksum("AIVDM,1,1,,B," + payload + ",0", '!'));
  }
  for (int i = 0; i < 61; ++i)
    rig.send(end - 61 + i, "!AIVDO,1,1,,,177KQJ5000G?tO`K>RA1wUbN0TKH,0");
  std::vector<std::string_view> table(std::begin(in_table), std::end(in_table));
  table.insert(table.begin(), {"IIDBT", "IIMWV", "SDDPT"});
  rig.panel.pc_table(table, at(end));
}

TEST(Panel, LaysItsRowsOutAsDocumented) {
  panel_rig rig(alarm_under(3.0));
  documented_boat(rig);
  const std::vector<std::string> rows = rig.rows(1234 / 0.78, 80, 9);
  // At nine rows, five lines come before the addresses and three addresses fit; the other 20 of
  // the 23 are counted in the last.
  EXPECT_EQ(rows, documented_rows);

  // The same rows, one a line, in the header's comment and the README.
  struct document {
    const char* path;
    const char* lead;  // before each row
  };
  for (const document& d :
       {document{"/platform/run/instrument_panel.h", "//   "}, document{"/README.md", ""}}) {
    // Joined into one block before the search, so the documents must hold the rows in this order
    // with nothing between them.
    std::string block;
    for (const std::string& row : documented_rows) block += d.lead + row + "\n";
    EXPECT_NE(support::file_text(std::string(NMEAMON_SOURCE_DIR) + d.path).find(block),
              std::string::npos)
        << d.path;
  }
}

// A recording replayed at line speed, a sentence a line (from its first "$"
// or "!"), each at the time its last byte is on the line. What the file says
// of each row: the sentences of its address from the first that passes its
// checksum on, and the last that does not fail (its meaning).
struct expected_row {
  std::vector<double> times;
  double last_valid = 0;
  // One body per meaning slot, because describe builds the meaning from two, as with the relative
  // and true wind of one address.
  std::string last_body[run::meaning_slots];
};

TEST(Panel, MatchesWholeRecordingsReplayedAtLineSpeed) {
  // 4800 baud at ten bits a byte: a start bit, eight of data and a stop bit.
  constexpr double bytes_a_second = 480;
  struct recording_case {
    const char* name;
    bool steady;  // whether its instruments keep one rate all along
  };
  for (const recording_case& recording : {recording_case{"sarima-v-2006-01-14.nmea", true},
                                          {"paccup-start-2008-07-14.nmea", true},
                                          {"neutron-dance-2016-08-12.nmea", false}}) {
    const std::string bytes = support::recording(recording.name);
    panel_rig rig;
    std::map<std::string, expected_row> expected;
    double end = 0;
    std::istringstream in(bytes);
    std::string line;
    std::size_t offset = 0;
    while (std::getline(in, line)) {
      // The newline that getline removed took its time on the line as well. The offset grows
      // before the line can be skipped, so lines without a sentence still move the clock.
      offset += line.size() + 1;
      const std::size_t start = line.find_first_of("$!");
      if (start == std::string::npos) continue;
      const std::string sentence = line.substr(start);
      end = static_cast<double>(offset) / bytes_a_second;
      rig.send(end, sentence);
      if (sentence[0] != '$') continue;  // AIS, and neutron-dance's own lines
      const std::string address = sentence.substr(1, 5);
      const run::checksum_state check = run::sentence_checksum(sentence);
      // A row starts with a sentence whose checksum passes. From then on failed ones and those
      // without a checksum are counted too.
      if (check != run::checksum_state::passed && !expected.count(address)) continue;
      expected_row& row = expected[address];
      row.times.push_back(end);
      // Counted above, but a failed sentence renews neither the time of the last valid one nor the
      // meaning; one without a checksum does both.
      if (check == run::checksum_state::failed) continue;
      row.last_valid = end;
      const std::string_view body = run::sentence_body(sentence);
      // Copied into a string, since the body is a view of a sentence that ends with this turn of
      // the loop.
      row.last_body[run::meaning_slot(body)] = body;
    }

    const std::vector<std::string> rows = rig.rows(end, 80, 1000);
    std::map<std::string, columns> shown;
    for (const std::string& row : rows) {
      const columns c = split(row);
      // A digit in the count column marks an address row; the health line and the notes have no
      // digit there. AIS is left out because expected holds no "!" sentences.
      if (c.address != "AIS" && !c.count.empty() &&
          std::isdigit(static_cast<unsigned char>(c.count[0])))
        shown[c.address] = c;
    }
    EXPECT_EQ(shown.size(), expected.size()) << recording.name;
    for (const auto& [address, row] : expected) {
      const std::string legend = std::string(recording.name) + " " + address;
      ASSERT_TRUE(shown.count(address)) << legend;
      const columns& c = shown[address];
      EXPECT_EQ(c.count, std::to_string(row.times.size())) << legend;
      std::string meaning;
      run::describe(row.last_body[0], row.last_body[1], meaning);
      // The meaning starts at column 39, so an 80-column row has room for 41 characters of it.
      EXPECT_EQ(c.meaning, meaning.substr(0, 41)) << legend;
      if (c.rate == "stale") {
        // Five seconds is the least silence that turns a row stale, whatever its interval.
        EXPECT_GT(end - row.last_valid, 5) << legend;
        continue;
      }
      EXPECT_LT(end - row.last_valid, 5 * 60) << legend;
      if (row.times.size() < 20) continue;  // too few for a rate to mean much
      // The rate over the file's last whole minute, as the row is at its end.
      const double minute_end = std::floor(end);
      // Half open, so it holds sixty whole seconds; the unfinished second at the end of the file
      // is left out.
      const auto in_minute = std::count_if(row.times.begin(), row.times.end(), [&](double t) {
        return t >= minute_end - 60 && t < minute_end;
      });
      // stod stops at the "/s" after the figure.
      const double rate = std::stod(c.rate);
      EXPECT_NEAR(rate, static_cast<double>(in_minute) / 60, rate * 0.05) << legend;
      // And a steady instrument's over the whole file.
      const double whole =
          static_cast<double>(row.times.size() - 1) / (row.times.back() - row.times.front());
      // Intervals, one fewer than arrivals, over the time they span. An instrument that changed
      // its rate would differ from its last minute here, so this is asked of the steady recordings
      // alone.
      if (recording.steady) {
        EXPECT_NEAR(rate, whole, rate * 0.05) << legend;
      }
    }
  }
}

}  // namespace
