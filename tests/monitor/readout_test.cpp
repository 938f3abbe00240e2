// The instrument readout on rows 22 to 24, compared as whole rows.

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "monitor/nmea.h"
#include "tests/support/monitor_rig.h"

namespace {

using support::monitor_rig;

// Plays lists of sentences into the monitor and compares what is left on the three readout rows
// once it has stopped. Each case in the table is framed into one byte string and sent to a new
// rig, and the rows are read after the run returns, so a case with several bodies checks the final
// picture, including what a later sentence leaves of an earlier one. The legend of a case also
// becomes its test name and its text in failure messages. A separate test at the end sends two
// sentences under another locale.
struct readout_case {
  // Must stay distinct from the other legends even after punctuation is reduced to underscores,
  // because GoogleTest refuses duplicate parameter names.
  const char* legend;
  // The order counts, since a later body draws over an earlier one: the 27 characters of "Depth:
  // 1.0 feet, 0.3 metres" over a 32-character depth line leave its last five, "etres".
  std::vector<std::string> bodies;  // sent in this order, each as "$body\r\n"
  // An empty string expects a row with nothing visible on it, so a case for one sentence also
  // checks that the other two rows stay untouched.
  std::string row22, row23, row24;  // trailing blanks trimmed
};

// Joins the bodies into one stream, so {"IIDB", "IIVW"} becomes "$IIDB\r\n$IIVW\r\n". The CR ends
// a body and the LF falls between sentences. No checksum is worked out: a "*2A" is sent only where
// the body spells it out.
std::string framed(const std::vector<std::string>& bodies) {
  std::string bytes;
  for (const auto& body : bodies) bytes += "$" + body + "\r\n";
  return bytes;
}

// IIDBT drives row 22, IIVWR row 23 and IIVHW row 24. Counting the address as field 0, the depths
// are fields 1 and 3, the wind angle and side fields 1 and 2, and the headings and speed fields 1,
// 3 and 5. Depths and angles are converted to numbers, so 0041.3 shows as 41.3, while headings and
// speed are copied as text: 298.5 is cut to 298 and 05.20 keeps its zero. A true heading that is
// empty before a comma blanks both headings and draws no unit, but a body that ends there still
// gets T, M and Knots.
const readout_case readout_cases[] = {
    {"none of the three addresses, and a body shorter than five characters",
     {"IIMTW,016,C*3A", "IIDB", "IIVW", "IIVH", "IIHDM,191,M*35"},
     "",
     "",
     ""},
    {"depth with fixed-width fields",
     {"IIDBT,0041.3,f,0012.6,M,0006.8,F*2A"},
     "Depth: 41.3 feet, 12.6 metres",
     "",
     ""},
    {"depth whose feet are not a number",
     {"IIDBT,abc.d,f,0012.6,M,0006.8,F"},
     "Depth: 0.0 feet, 12.6 metres",
     "",
     ""},
    {"a longer depth line followed by a shorter one keeps the longer's tail",
     {"IIDBT,1234.5,f,0376.3,M,0205.7,F", "IIDBT,0001.0,f,0000.3,M,0000.2,F"},
     "Depth: 1.0 feet, 0.3 metresetres",
     "",
     ""},
    {"wind with R as its side is starboard",
     {"IIVWR,045.,R,12.4,N,06.4,M,023.0,K"},
     "",
     "Apparent wind Angle:  45 degrees Starboard",
     ""},
    {"wind with L is port, 360 minus the angle",
     {"IIVWR,045.,L,12.4,N,06.4,M,023.0,K"},
     "",
     "Apparent wind Angle:  45 degrees Port (315 Rel)",
     ""},
    {"wind angle 0 on port shows 360",
     {"IIVWR,000.,L,12.4,N,06.4,M,023.0,K"},
     "",
     "Apparent wind Angle:   0 degrees Port (360 Rel)",
     ""},
    {"halves round to even: 44.5 shows 44, its port value 315.5 shows 316",
     {"IIVWR,44.5,L,12.4,N,06.4,M,023.0,K"},
     "",
     "Apparent wind Angle:  44 degrees Port (316 Rel)",
     ""},
    {"the port value is single precision before it is formatted: 360 minus 0.50000012 (the "
     "float of 0.5000001) is 359.5, shown as 360",
     {"IIVWR,0.5000001,L"},
     "",
     "Apparent wind Angle:   1 degrees Port (360 Rel)",
     ""},
    {"any letter but R as the side is port",
     {"IIVWR,090.,r,12.4,N,06.4,M,023.0,K"},
     "",
     "Apparent wind Angle:  90 degrees Port (270 Rel)",
     ""},
    {"the port text followed by the starboard text leaves no trace",
     {"IIVWR,045.,L,12.4,N,06.4,M,023.0,K", "IIVWR,045.,R,12.4,N,06.4,M,023.0,K"},
     "",
     "Apparent wind Angle:  45 degrees Starboard",
     ""},
    {"heading and speed",
     {"IIVHW,123.,T,120.,M,05.20,N,09.63,K"},
     "",
     "",
     "Heading: 123 T, 120 M, Speed: 05.20 Knots"},
    {"no true heading: the speed alone, no magnetic heading and no unit",
     {"IIVHW,,T,191,M,07.06,N,13.07,K*68"},
     "",
     "",
     "Heading:               Speed: 07.06"},
    {"no heading after a heading leaves the earlier Knots visible",
     {"IIVHW,123.,T,120.,M,05.20,N,09.63,K", "IIVHW,,T,191,M,07.06,N,13.07,K*68"},
     "",
     "",
     "Heading:               Speed: 07.06 Knots"},
    {"all three in one table",
     {"IIVHW,123.,T,120.,M,05.20,N,09.63,K", "IIDBT,0041.3,f,0012.6,M,0006.8,F",
      "IIVWR,045.,R,12.4,N,06.4,M,023.0,K"},
     "Depth: 41.3 feet, 12.6 metres",
     "Apparent wind Angle:  45 degrees Starboard",
     "Heading: 123 T, 120 M, Speed: 05.20 Knots"},
    // Bodies that end before a field: what is missing reads as empty text,
    // and nothing beyond the body is shown.
    {"depth without a metres field", {"IIDBT,0041.3"}, "Depth: 41.3 feet, 0.0 metres", "", ""},
    {"wind that ends before its side letter",
     {"IIVWR,045."},
     "",
     "Apparent wind Angle:  45 degrees Port (315 Rel)",
     ""},
    {"heading that ends inside the magnetic field",
     {"IIVHW,123.,T,12"},
     "",
     "",
     "Heading: 123 T, 12 M, Speed:  Knots"},
    // Numbers the fields were never meant to hold: bounded formatting, no
    // overflow, no stop.
    {"absurd depths are cut at the 39 characters of the line buffer",
     {"IIDBT,1e300,f,1e-320,M"},
     "Depth: 10000000000000000525047602552044",
     "",
     ""},
    {"an eleven-digit depth leaves the metres field where it is",
     {"IIDBT,99999999999,f,0.3,M"},
     "Depth: 99999999999.0 feet, 0.3 metres",
     "",
     ""},
    {"an angle that rounds to the largest float is that float, both texts cut at 39",
     {"IIVWR,3.4028235e38,L,"},
     "",
     "Apparent wind Angle: 340282346638528859Port (-34028234663852885981170418348451",
     ""},
    {"an angle halfway to the next power of two or beyond is infinite",
     {"IIVWR,3.4028235677973366e38,L,"},
     "",
     "Apparent wind Angle: inf degrees Port (-inf Rel)",
     ""},
    {"far beyond single precision below",
     {"IIVWR,-1e39,L,"},
     "",
     "Apparent wind Angle: -inf degrees Port (inf Rel)",
     ""},
    {"decimal text only: no hexadecimal, no words for infinity",
     {"IIDBT,0x1A00,f,inf,M", "IIVWR,nan.,R"},
     "Depth: 0.0 feet, 0.0 metres",
     "Apparent wind Angle:   0 degrees Starboard",
     ""},
    {"white space, sign and exponent",
     {"IIDBT, -1e3,f,+2.5E1,M"},
     "Depth: -1000.0 feet, 25.0 metres",
     "",
     ""},
    // Real instruments: their fields are found by comma, whatever their
    // widths. Verbatim from the recordings unless said otherwise.
    {"the wind side in field 2 of a three-digit angle",
     {"IIVWR,020,R,23.2,N,11.9,M,043.0,K*58"},
     "",
     "Apparent wind Angle:  20 degrees Starboard",
     ""},
    {"port wind with empty speed fields",
     {"IIVWR,039,L,,N,,M,,K*6D"},
     "",
     "Apparent wind Angle:  39 degrees Port (321 Rel)",
     ""},
    {"a five-character angle: 0.5 shows 0, its port value 359.5 shows 360",
     {"IIVWR,000.5,L,5.7,N,2.9,M,10.6,K*6C"},
     "",
     "Apparent wind Angle:   0 degrees Port (360 Rel)",
     ""},
    {"variable-width depth: the metres are field 3 wherever it starts",
     {"IIDBT,98.7,f,30.09,M,16.45,F*2B"},
     "Depth: 98.7 feet, 30.1 metres",
     "",
     ""},
    {"depth with three-digit fields",
     {"IIDBT,044.1,f,013.4,M,007.3,F*12"},
     "Depth: 44.1 feet, 13.4 metres",
     "",
     ""},
    {"headings wider than their three-character copies",
     {"IIVHW,298.5,T,297.5,M,4.34,N,8.04,K*55"},
     "",
     "",
     "Heading: 298 T, 297 M, Speed: 4.34 Knots"},
    {"no heading at all (a Signal K sample's line, its km/h worked out)",
     {"IIVHW,,T,,M,06.02,N,11.15,K"},
     "",
     "",
     "Heading:               Speed: 06.02"},
    {"no true heading: the magnetic heading is not taken for the speed",
     {"IIVHW,,T,191,M,07.08,N,13.11,K*61"},
     "",
     "",
     "Heading:               Speed: 07.08"},
    {"no heading and no speed",
     {"IIVHW,,T,265,M,,N,,K*64"},
     "",
     "",
     "Heading:               Speed:"},
    {"a shorter depth after a longer one in a variable-width stream",
     {"IIDBT,103.7,f,31.62,M,17.28,F*1E", "IIDBT,32.4,f,9.88,M,5.40,F*2C"},
     "Depth: 32.4 feet, 9.9 metreses",
     "",
     ""},
    {"only the II talker is read out",
     {"SDDBT,8.46,f,2.58,M,1.41,F*37", "VWVHW,,T,,M,2.90,N,5.36,K*5F"},
     "",
     "",
     ""},
    // Short bodies: every missing field is empty, and no comma is ever shown.
    {"a body of the address alone, and of the address and a comma",
     {"IIVHW", "IIDBT,", "IIVWR"},
     "Depth: 0.0 feet, 0.0 metres",
     "Apparent wind Angle:   0 degrees Port (360 Rel)",
     "Heading:  T,  M, Speed:  Knots"},
    {"a body with a comma after the address and nothing more",
     {"IIVHW,"},
     "",
     "",
     "Heading:  T,  M, Speed:  Knots"},
    {"a field shorter than its copy ends at its comma",
     {"IIVHW,9,T,,M,1,N,2,K"},
     "",
     "",
     "Heading: 9 T,  M, Speed: 1 Knots"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// readout_case. Without it a failure would print the raw bytes of the struct.
void PrintTo(const readout_case& c, std::ostream* os) { *os << c.legend; }

// "wind with L is port" -> "wind_with_L_is_port"
std::string case_name(const testing::TestParamInfo<readout_case>& info) {
  // Parameter names may hold only letters, digits and underscores, which the legends do not keep
  // to.
  std::string name;
  for (const char* p = info.param.legend; *p != '\0'; p++) {
    // The cast is needed because isalnum is undefined for a negative char.
    if (std::isalnum(static_cast<unsigned char>(*p))) {
      name += *p;
    } else if (!name.empty() && name.back() != '_') {
      // A run of other characters gives a single underscore, and none at the start: "even: 44.5"
      // becomes "even_44_5".
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  // A legend ending in a bracket, such as "worked out)", has lost its last underscore by now.
  return name;
}

// Holds no state of its own; it only ties the parameter type to the tests.
class Readout : public testing::TestWithParam<readout_case> {};

TEST_P(Readout, ShowsRows22To24) {
  const readout_case& c = GetParam();
  // Made anew for each case: the rows expected to be empty rely on nothing being left from the
  // case before.
  monitor_rig m;
  // The whole list is queued before the run starts.
  m.send(framed(c.bodies));
  m.run();
  // The rows are read only after the run, when the last body has been drawn. EXPECT rather than
  // ASSERT lets one failure still report the other two rows.
  EXPECT_EQ(monitor_rig::row_trimmed(22), c.row22);
  EXPECT_EQ(monitor_rig::row_trimmed(23), c.row23);
  EXPECT_EQ(monitor_rig::row_trimmed(24), c.row24);
}

// Passing case_name replaces the default numbering, so a case can be picked by its legend in a
// test filter.
INSTANTIATE_TEST_SUITE_P(Cases, Readout, testing::ValuesIn(readout_cases), case_name);

// A user's German locale changes neither how numbers are read nor how they
// are shown: the program follows the user's locale for character types only.
TEST(ReadoutEdges, GermanLocaleChangesNothing) {
  // LC_ALL outranks LC_CTYPE and LANG, so an empty locale name given to setlocale now resolves to
  // German.
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  // setlocale returns null where the locale is not installed, and the test is then skipped rather
  // than passed without having tried it. Setting LC_CTYPE alone leaves the decimal point as it
  // was.
  if (std::setlocale(LC_CTYPE, "") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale here";
  monitor_rig m;
  m.send("$IIDBT,0041.3,f,0012.6,M,0006.8,F\r\n$IIVWR,44.5,R,1,N\r\n");
  m.run();
  // If the number category followed the locale too, reading would stop at the point and printing
  // would use a comma, giving "41,0 feet, 12,0 metres".
  EXPECT_EQ(monitor_rig::row_trimmed(22), "Depth: 41.3 feet, 12.6 metres");
  EXPECT_EQ(monitor_rig::row_trimmed(23), "Apparent wind Angle:  44 degrees Starboard");
}

}  // namespace
