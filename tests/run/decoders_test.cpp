// The panel's decoders, whatever the talker: real lines from the recordings
// in tests/data/real and the odd ones instruments send.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/run/sentence_decoders.h"

namespace {

using run::checksum_state;

// Reduces both sentences to their bodies before describing them, so the rows below can be written
// as they come off the wire, start character and checksum included. With no second sentence the
// default empty view goes the same way, so sentence_body has to accept a view with no characters.
// An empty result means that nothing was decoded.
std::string meaning(std::string_view sentence, std::string_view second = {}) {
  std::string out;
  run::describe(run::sentence_body(sentence), run::sentence_body(second), out);
  return out;
}

// The meaning is the exact text expected, spacing included: two spaces separate the parts of a
// row. The legend is only printed when the row fails.
struct meaning_case {
  const char* legend;
  const char* sentence;
  const char* meaning;
};

TEST(Decoders, SayWhatEachSentenceTypeSaysWhateverItsTalkerAndFieldWidths) {
  // Three outcomes must stay distinct: "--" for a field that is empty or absent, "?" for one that
  // is there but can't be read, and an empty text for a sentence that isn't decoded at all. Where
  // a speed comes in several units, knots win, and another unit is shown only when the knots are
  // empty. The DPT rows add the signed offset to the depth: 12.4 with -0.3 gives 12.1 under the
  // keel, 2.58 with 0.35 gives 2.93 below the surface.
  const meaning_case cases[] = {
      // Depth below the transducer.
      {"sarima-v: variable widths", "$IIDBT,103.7,f,31.62,M,17.28,F*1E", "depth 31.62 m  103.7 ft"},
      {"paccup: zero-padded", "$IIDBT,044.1,f,013.4,M,007.3,F*12", "depth 13.4 m  44.1 ft"},
      {"neutron-dance: the sounder's own talker", "$SDDBT,8.46,f,2.58,M,1.41,F*37",
       "depth 2.58 m  8.46 ft"},
      {"empty fields are missing, not 0", "$SDDBT,,f,,M,,F", "depth -- m  -- ft"},
      {"fathoms only, where nothing else came", "$SDDBT,,f,,M,1.41,F",
       "depth -- m  -- ft  1.41 fm"},
      {"missing units: the fields are found by position", "$SDDBT,8.46,,2.58,,1.41,",
       "depth 2.58 m  8.46 ft"},
      {"no field is no depth at all", "$SDDBT", "depth -- m  -- ft"},
      // DPT and its offset.
      {"neutron-dance: offset 0", "$SDDPT,2.58,0.00,100.0*5B", "depth 2.58 m"},
      {"a negative offset gives the depth under the keel", "$SDDPT,12.4,-0.3,",
       "depth 12.4 m  under keel 12.1 m"},
      {"a positive one the depth below the surface", "$SDDPT,2.58,0.35",
       "depth 2.58 m  below surface 2.93 m"},
      {"no offset field (NMEA 2.0 has none)", "$SDDPT,2.58", "depth 2.58 m"},
      {"an empty depth with an offset", "$SDDPT,,-0.3,", "depth -- m"},
      // Wind.
      {"sarima-v: relative", "$IIMWV,032.5,R,5.7,N,A*3B", "wind rel 32.5 5.7 kn"},
      {"sarima-v: true, under the same address", "$IIMWV,090.0,T,3.0,N,A*31",
       "wind true 90.0 3.0 kn"},
      {"neutron-dance: the wind's own talker", "$WIMWV,293.0,R,5.23,N,A*1F",
       "wind rel 293.0 5.23 kn"},
      {"metres a second", "$WIMWV,293.0,R,2.7,M,A", "wind rel 293.0 2.7 m/s"},
      {"a missing unit", "$WIMWV,293.0,R,5.23,,A", "wind rel 293.0 5.23 (no unit)"},
      {"a status of V: not valid, and empty fields", "$WIMWV,,R,,N,V", "wind rel -- -- kn invalid"},
      {"an unknown reference and unit", "$WIMWV,10,X,5,Q,A", "wind ? 10 5 ?"},
      {"sarima-v: apparent wind to starboard", "$IIVWR,032.5,R,5.7,N,2.9,M,10.6,K*73",
       "wind rel 32.5 stbd 5.7 kn"},
      {"paccup: a three-digit angle to port", "$IIVWR,009,L,23.8,N,12.2,M,044.2,K*4A",
       "wind rel 9 port 23.8 kn"},
      {"paccup: every speed empty", "$IIVWR,039,L,,N,,M,,K*6D", "wind rel 39 port -- kn"},
      {"split: the speed in km/h only", "$IIVWR,045,L,,N,,M,23.0,K", "wind rel 45 port 23.0 km/h"},
      {"split: in metres a second only", "$IIVWR,045,R,,N,6.4,M,,K", "wind rel 45 stbd 6.4 m/s"},
      {"ending after the knots, empty after", "$IIVWR,046,R,13.2,N,,,,*63",
       "wind rel 46 stbd 13.2 kn"},
      {"no side", "$IIVWR,046,,13.2,N", "wind rel 46 -- 13.2 kn"},
      // Heading.
      {"sarima-v: the sensor's heading and the variation", "$IIHDG,293.0,,,1,E*35",
       "heading 293.0 sensor  var 1 E"},
      {"a compass's own talker, with deviation", "$HCHDG,101.1,2.5,W,3.0,E",
       "heading 101.1 sensor  dev 2.5 W  var 3.0 E"},
      {"a variation without its side", "$HCHDG,101.1,,,3.0,", "heading 101.1 sensor  var 3.0 --"},
      {"sarima-v: magnetic", "$IIHDM,293.0,M*2A", "heading 293.0 M"},
      {"sarima-v: true", "$IIHDT,294.0,T*2D", "heading 294.0 T"},
      {"plaka's empty heading", "$IIHDT,,T*0C", "heading -- T"},
      {"sarima-v: both headings and the speed", "$IIVHW,294.0,T,293.0,M,4.82,N,8.93,K*5E",
       "heading 294.0 T  293.0 M  STW 4.82 kn"},
      {"paccup: no true heading", "$IIVHW,,T,191,M,07.06,N,13.07,K*68",
       "heading -- T  191 M  STW 7.06 kn"},
      {"neutron-dance: no heading at all", "$VWVHW,,T,,M,2.90,N,5.36,K*5F",
       "heading -- T  -- M  STW 2.90 kn"},
      {"the speed in km/h only", "$VWVHW,,T,,M,,N,5.36,K", "heading -- T  -- M  STW 5.36 km/h"},
      // Position, SOG and COG.
      {"neutron-dance: RMC",
       "$GPRMC,190315.000,A,3503.8851,N,07658.0729,W,0.27,27.56,120816,,,A*4D",
       "35 03.8851N 076 58.0729W  SOG 0.27 COG 27.56"},
      {"RMC with no fix yet", "$GPRMC,190315.000,V,,,,,,,120816,,,N", "no fix"},
      {"RMC's SOG and COG empty", "$GPRMC,190315.000,A,3503.8851,S,07658.0729,E,,,120816,,,A",
       "35 03.8851S 076 58.0729E  SOG -- COG --"},
      {"sarima-v: GGA", "$IIGGA,111153,4049.735,N,01415.680,E,1,07,1,0,M,47,M,,*4F",
       "40 49.735N 014 15.680E  GPS  7 sats"},
      {"GGA without a fix", "$GPGGA,190314.000,,,,,0,00,,,M,,M,,", "no fix  0 sats"},
      {"GGA from a differential fix",
       "$GPGGA,190314.000,3503.8851,N,07658.0729,W,2,09,1.0,2,M,,M,,",
       "35 03.8851N 076 58.0729W  DGPS  9 sats"},
      {"GGA with an empty quality", "$GPGGA,190314.000,3503.8851,N,07658.0729,W,,,,,M,,M,,",
       "35 03.8851N 076 58.0729W  fix --"},
      {"sarima-v: GLL", "$IIGLL,4049.735,N,01415.680,E,111153,A*3C", "40 49.735N 014 15.680E"},
      {"GLL not valid", "$GPGLL,4049.735,N,01415.680,E,111153,V", "no fix"},
      {"GLL in the southern and western quarter, minutes under 10",
       "$GPGLL,3305.5,S,07005.25,W,111153,A", "33 05.5S 070 05.25W"},
      {"sarima-v: VTG", "$IIVTG,277.0,T,276.0,M,4.7,N,8.7,K*54",
       "SOG 4.7 kn  COG 277.0 T  276.0 M"},
      {"VTG before NMEA 2.0, without letters", "$GPVTG,054.7,034.4,005.5,010.2",
       "SOG 5.5 kn  COG 54.7 T  34.4 M"},
      {"VTG with the speed in km/h only", "$GPVTG,054.7,T,,M,,N,10.2,K,A",
       "SOG 10.2 km/h  COG 54.7 T  -- M"},
      // Water temperature, distance log.
      {"paccup: whole degrees", "$IIMTW,016,C*3A", "water 16 C"},
      {"a sign before the temperature", "$IIMTW,+16.5,C", "water 16.5 C"},
      {"a missing unit", "$IIMTW,17.5,", "water 17.5 (no unit)"},
      {"the built-in instrument's log", "$IIVLW,01234.5,N,000.00,N*7C",
       "log 1234.5 nm  trip 0.00 nm"},
      {"a log without the trip", "$IIVLW,01234.5,N,,", "log 1234.5 nm  trip --"},
      // What is not decoded, and what is not a number.
      {"a field that is not a number", "$IIHDT,29x.0,T", "heading ? T"},
      {"an escape sequence in a field never reaches the row", "$IIHDT,\x1b[2J,T", "heading ? T"},
      {"an exponent is no NMEA number", "$IIHDT,2e2,T", "heading ? T"},
      {"proprietary: not decoded", "$PNATD,II,,A,A,A,,,,,,*22", ""},
      {"a type the panel does not decode", "$IIXTE,A,A,0.45,R,N*66", ""},
      {"a body shorter than an address", "$S*57", ""},
  };
  // The left side is a std::string, so this compares characters, not pointers. EXPECT lets the
  // remaining rows run after one has failed.
  for (const meaning_case& c : cases) EXPECT_EQ(meaning(c.sentence), c.meaning) << c.legend;
}

// One MWV address carries two different winds, told apart only by the letter after the angle, so
// the address alone can't decide which earlier sentence a new one replaces.
TEST(Decoders, KeepRelativeAndTrueWindApartUnderOneAddress) {
  const char* relative = "$IIMWV,032.5,R,5.7,N,A*3B";
  const char* true_wind = "$IIMWV,090.0,T,3.0,N,A*31";
  EXPECT_EQ(run::meaning_slot(run::sentence_body(relative)), 0);
  EXPECT_EQ(run::meaning_slot(run::sentence_body(true_wind)), 1);
  // Has a T in the very field where MWV keeps its reference, so a slot chosen from that field
  // without looking at the sentence type would give 1 here.
  EXPECT_EQ(run::meaning_slot(run::sentence_body("$IIVWR,032.5,T,5.7,N")), 0)
      << "only MWV has a second slot";
  // With both winds the word "wind" is written once and the true part follows it. With the first
  // one empty, as in the next check, the true part has to bring the word itself.
  EXPECT_EQ(meaning(relative, true_wind), "wind rel 32.5 5.7 kn  true 90.0 3.0 kn");
  EXPECT_EQ(meaning("", true_wind), "wind true 90.0 3.0 kn") << "true wind alone";
}

// Absent is a state of its own: a sentence that carries no checksum must not be counted as one
// whose checksum is wrong.
struct checksum_case {
  const char* legend;
  const char* sentence;
  checksum_state state;
};

// The checksum is the exclusive or of the characters between the start character and the "*", as
// two hex digits. For "S,1.37,F" that comes to 0E, not the 3A sent with it, so the sentence fails.
TEST(Decoders, CheckTheChecksumAsTheStatusLineCountsIt) {
  // The "*" alone decides between failed and absent: once it is there, fewer than two hex digits
  // after it is a failure.
  const checksum_case cases[] = {
      {"sarima-v, upper-case digits", "$IIHDM,293.0,M*2A", checksum_state::passed},
      {"lower-case digits", "$IIHDM,293.0,M*2a", checksum_state::passed},
      {"AIS, from \"!\"", "!AIVDM,1,1,,B,177KQJ5000G?tO`K>RA1wUbN0TKH,0*5C",
       checksum_state::passed},
      {"what follows the two digits is not looked at", "$IIHDM,293.0,M*2A junk",
       checksum_state::passed},
      {"neutron-dance: a sentence that lost bytes", "$S,1.37,F*3A", checksum_state::failed},
      {"one digit", "$IIHDM,293.0,M*2", checksum_state::failed},
      {"no digit", "$IIHDM,293.0,M*", checksum_state::failed},
      {"not hex", "$IIHDM,293.0,M*2G", checksum_state::failed},
      {"no \"*\"", "$IIHDM,293.0,M", checksum_state::absent},
      {"neutron-dance's multiplexer",
       "!!VER:1.9,UID:MEGA,APX:0,APS:C,AAX:0,AAR:14.00,WSX:0,WSK:99,", checksum_state::absent},
  };
  // Takes the whole sentence, not its body, because the body no longer holds the digits to compare
  // with.
  for (const checksum_case& c : cases)
    EXPECT_EQ(run::sentence_checksum(c.sentence), c.state) << c.legend;
  // The body loses the start character and everything from the "*" on. Without a "*" it runs to
  // the end, so the decoders get the same text either way.
  EXPECT_EQ(run::sentence_body("$IIHDM,293.0,M*2A"), "IIHDM,293.0,M");
  EXPECT_EQ(run::sentence_body("$IIHDM,293.0,M"), "IIHDM,293.0,M");
}

// The count of decimals travels with the value because a double can't tell 5.7 from 5.70. A field
// is read whole or refused: "1.2.3" must not come back as 1.2.
TEST(Decoders, ReadPlainDecimalNumbersWithTheirDecimals) {
  struct number_case {
    const char* field;
    std::optional<run::decimal> number;
  };
  // Digits may be missing on one side of the point, as in "032." and ".5", but not on both. The
  // last row is well formed and refused for its length alone, 16 digits.
  const number_case cases[] = {
      {"031.62", run::decimal{31.62, 2}},
      {"032.", run::decimal{32, 0}},
      {".5", run::decimal{0.5, 1}},
      {"-0.3", run::decimal{-0.3, 1}},
      {"+16.5", run::decimal{16.5, 1}},
      {"0", run::decimal{0, 0}},
      {"", std::nullopt},
      {"1e3", std::nullopt},
      {"1.2.3", std::nullopt},
      {"abc", std::nullopt},
      {"-", std::nullopt},
      {".", std::nullopt},
      {" 1", std::nullopt},
      {"1234567890.123456", std::nullopt},
  };
  for (const number_case& c : cases) {
    const std::optional<run::decimal> read = run::read_decimal(c.field);
    // Must be an ASSERT: if only one side held a number, the lines below would dereference an
    // empty optional.
    ASSERT_EQ(read.has_value(), c.number.has_value()) << "\"" << c.field << "\"";
    if (!read) continue;
    // Allows for the last bits of rounding, as the value may be computed differently from the
    // compiler's literal.
    EXPECT_DOUBLE_EQ(read->value, c.number->value) << c.field;
    EXPECT_EQ(read->decimals, c.number->decimals) << c.field;
  }
}

// Metres are preferred, then feet, then fathoms; 8.46 ft and 1.41 fm both convert to 2.578608 m. A
// negative DPT offset is added, 12.4 - 0.3 = 12.1, but a positive one is ignored here, although
// the described text does show its sum.
TEST(Decoders, GiveTheDepthTheAlarmComparesUnderTheKeelWhereDptGivesIt) {
  // depth_type says whether the sentence is of a kind that reports depth, metres whether it holds
  // one now. An empty DBT is true with no value.
  struct depth_case {
    const char* legend;
    const char* sentence;
    bool depth_type;
    std::optional<double> metres;
  };
  // The proprietary row also ends its address in DPT, so matching the last three letters isn't
  // enough to make a depth.
  const depth_case cases[] = {
      {"DBT's metres", "$IIDBT,103.7,f,31.62,M,17.28,F*1E", true, 31.62},
      {"DBT's feet when the metres are empty", "$SDDBT,8.46,f,,M,,F", true, 8.46 * 0.3048},
      {"DBT's fathoms when nothing else came", "$SDDBT,,f,,M,1.41,F", true, 1.41 * 1.8288},
      {"DBT with every field empty", "$SDDBT,,f,,M,,F", true, std::nullopt},
      {"DPT under the keel", "$SDDPT,12.4,-0.3,", true, 12.1},
      {"DPT below the transducer when the offset is to the waterline", "$SDDPT,2.58,0.35", true,
       2.58},
      {"DPT empty", "$SDDPT,,-0.3", true, std::nullopt},
      {"not a depth", "$IIHDT,294.0,T*2D", false, std::nullopt},
      {"proprietary", "$PSDPT,12.4", false, std::nullopt},
  };
  for (const depth_case& c : cases) {
    const std::string_view body = run::sentence_body(c.sentence);
    EXPECT_EQ(run::gives_depth(body), c.depth_type) << c.legend;
    // Called for every row, so a sentence that isn't a depth has to yield nothing rather than its
    // first number.
    const std::optional<run::decimal> depth = run::depth_metres(body);
    ASSERT_EQ(depth.has_value(), c.metres.has_value()) << c.legend;
    if (depth) {
      // Unit conversion and the offset's addition leave rounding errors, so an exact comparison
      // could fail.
      EXPECT_NEAR(depth->value, *c.metres, 1e-9) << c.legend;
    }
  }
}

// Each payload character carries six bits, and the MMSI is the 30 bits after the first eight, so
// seven characters are needed; "177KQJ" has six. In "177KQJ5" the values 1, 7, 7, 27, 33, 26, 5
// give 7, 7, 27, 33, 26 and two zero bits, which make 477553000. A second part begins in the
// middle of a message, where those positions hold something else.
TEST(Decoders, TellAisReportsAndTheMmsiOfAMessagesFirstPart) {
  struct ais_case {
    const char* legend;
    const char* sentence;
    run::ais_report kind;
    std::optional<std::uint32_t> mmsi;
  };
  // The two results are independent. The "$" row is no AIS report yet still yields an MMSI,
  // because its body is the same as that of a "!" sentence, so a caller has to ask ais_kind as
  // well.
  const ais_case cases[] = {
      {"the protocol's own example", "!AIVDM,1,1,,B,177KQJ5000G?tO`K>RA1wUbN0TKH,0*5C",
       run::ais_report::other_vessel, 477553000},
      {"paccup: a position report", "!AIVDM,1,1,,B,15MvV`0P1eG?d<pEaP@f0wv8082B,0*6B",
       run::ais_report::other_vessel, 366978720},
      {"paccup: the first part of two",
       "!AIVDM,2,1,7,B,55MvlfP1jsD1L@;WOK=1B1HT<Dq@F2222222221J1pA565o00;3hBsLu,0*5D",
       run::ais_report::other_vessel, 366982330},
      {"paccup: its second part names no vessel", "!AIVDM,2,2,7,B,H88888888888880,2*50",
       run::ais_report::other_vessel, std::nullopt},
      {"a base station's talker", "!BSVDM,1,1,,A,177KQJ5000G?tO`K>RA1wUbN0TKH,0",
       run::ais_report::other_vessel, 477553000},
      {"the own ship", "!AIVDO,1,1,,,177KQJ5000G?tO`K>RA1wUbN0TKH,0", run::ais_report::own_ship,
       477553000},
      {"a payload too short", "!AIVDM,1,1,,B,177KQJ,0", run::ais_report::other_vessel,
       std::nullopt},
      {"a character outside the armour", "!AIVDM,1,1,,B,17{KQJ5000G?tO,0",
       run::ais_report::other_vessel, std::nullopt},
      {"neutron-dance's multiplexer is no AIS", "!!VER:1.9,UID:MEGA,APX:0", run::ais_report::none,
       std::nullopt},
      {"a $ sentence is no AIS", "$AIVDM,1,1,,B,177KQJ5000G?tO`K>RA1wUbN0TKH,0",
       run::ais_report::none, 477553000},
  };
  for (const ais_case& c : cases) {
    // Needs the sentence with its start character, which the body passed on the next line has
    // lost.
    EXPECT_EQ(run::ais_kind(c.sentence), c.kind) << c.legend;
    EXPECT_EQ(run::first_part_mmsi(run::sentence_body(c.sentence)), c.mmsi) << c.legend;
  }
}

// Without a checksum to vouch for a sentence, its shape has to: exactly five characters before the
// first comma, or before the end as in "GPGGA", with lower case refused. The arguments are bodies
// already, hence the single "!" on the multiplexer's line.
TEST(Decoders, CountASentenceWithoutChecksumOnlyWhenItNamesAnAddress) {
  EXPECT_TRUE(run::names_address("IIHDM,293.0,M"));
  EXPECT_TRUE(run::names_address("GPGGA"));
  EXPECT_FALSE(run::names_address("!VER:1.9,UID:MEGA")) << "neutron-dance's multiplexer";
  EXPECT_FALSE(run::names_address("S,1.3")) << "a sentence that lost bytes";
  EXPECT_FALSE(run::names_address("iihdm,293.0")) << "lower case";
  EXPECT_FALSE(run::names_address("IIHDMX,293.0")) << "six characters";
  EXPECT_FALSE(run::names_address("IIH")) << "too short";
}

}  // namespace
