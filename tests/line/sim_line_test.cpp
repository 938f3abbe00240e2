// The built-in instrument: valid sentences, fields where the readout looks
// for them, values that move like a boat's, and within the line's rate.
#include "platform/line/sim_line.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/line_helpers.h"

namespace {

using namespace line;
using namespace support;

// 2006-01-14 11:11:52 UTC.
constexpr std::int64_t start_utc = 1137237112;

// The instrument's seconds, one burst of sentences each, on a virtual clock.
std::vector<std::string> run_seconds(std::uint32_t seed, int seconds) {
  virtual_clock clock;
  sim_line sim(seed, start_utc, clock.fn());
  EXPECT_EQ(sim.fd(), -1);
  EXPECT_FALSE(sim.wants_input());
  std::vector<std::string> bursts;
  for (int i = 0; i < seconds; ++i) {
    EXPECT_EQ(sim.timeout(), 0ms) << "second " << i << " is due";
    sim.on_timer();
    bursts.push_back(take_all(sim));
    EXPECT_EQ(sim.timeout(), 1000ms);
    clock.advance(1s);
  }
  return bursts;
}

// The body of a "$...*hh\r\n" line, checked: "" when it is no valid sentence.
std::string checked_body(const std::string& sentence) {
  if (sentence.size() < 6 || sentence[0] != '$' || !sentence.ends_with("\r\n")) return "";
  std::string body = sentence.substr(1, sentence.size() - 3);
  std::size_t star = body.size() - 3;
  if (body.size() < 3 || body[star] != '*') return "";
  unsigned sum = 0;
  for (std::size_t i = 0; i < star; ++i) sum ^= static_cast<unsigned char>(body[i]);
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", sum);
  return body.substr(star + 1) == hex ? body : "";
}

// Sentences of one second by address.
std::map<std::string, std::string> bodies(const std::string& burst) {
  std::map<std::string, std::string> by_address;
  std::size_t start = 0;
  while (start < burst.size()) {
    std::size_t end = burst.find("\r\n", start);
    if (end == std::string::npos) end = burst.size() - 2;
    std::string body = checked_body(burst.substr(start, end + 2 - start));
    EXPECT_FALSE(body.empty()) << "bad sentence: " << burst.substr(start, end + 2 - start);
    EXPECT_LE(body.size(), 74u) << body;
    by_address[body.substr(0, 5)] = body;
    start = end + 2;
  }
  return by_address;
}

// Whether a body has a layout, written as the readout's fixed fields are:
// 'd' a digit, 'h' a hex digit, 'S' the side letter L or R, any other
// character itself.
bool has_layout(const std::string& body, const std::string& layout) {
  if (body.size() != layout.size()) return false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char b = body[i];
    bool ok = layout[i] == 'd'   ? std::isdigit(static_cast<unsigned char>(b))
              : layout[i] == 'h' ? std::isxdigit(static_cast<unsigned char>(b)) && !std::islower(b)
              : layout[i] == 'S' ? b == 'L' || b == 'R'
                                 : b == layout[i];
    if (!ok) return false;
  }
  return true;
}

double angle_step(double a, double b) {
  double d = std::fmod(std::fabs(a - b), 360);
  return d > 180 ? 360 - d : d;
}

TEST(SimLine, SendsValidFixedWidthSentencesWithinTheLineRate) {
  std::set<std::string> addresses;
  std::set<char> sides;
  std::size_t most_bytes = 0;
  std::map<std::string, std::string> last;
  for (const std::string& burst : run_seconds(7, 3600)) {
    most_bytes = std::max(most_bytes, burst.size());
    std::map<std::string, std::string> now = bodies(burst);
    for (const auto& [address, body] : now) addresses.insert(address);
    ASSERT_TRUE(now.count("IIDBT") && now.count("IIVWR") && now.count("IIVHW"));
    const std::string& d = now["IIDBT"];
    const std::string& w = now["IIVWR"];
    const std::string& h = now["IIVHW"];
    ASSERT_TRUE(has_layout(d, "IIDBT,dddd.d,f,dddd.d,M,dddd.d,F*hh")) << d;
    ASSERT_TRUE(has_layout(w, "IIVWR,ddd.,S,dd.d,N,dd.d,M,ddd.d,K*hh")) << w;
    ASSERT_TRUE(has_layout(h, "IIVHW,ddd.,T,ddd.,M,dd.dd,N,dd.dd,K*hh")) << h;
    // The readout's offsets: feet at 6 and metres at 15, one depth.
    double feet = std::atof(d.c_str() + 6);
    double metres = std::atof(d.c_str() + 15);
    EXPECT_NEAR(feet, metres * 3.28084, 0.25) << d;  // each rounded to 0.1
    EXPECT_GT(metres, 2.0) << d;
    sides.insert(w[11]);
    double angle = std::atof(w.c_str() + 6);
    EXPECT_LE(angle, 180) << w;
    double heading = std::atof(h.c_str() + 6);
    double magnetic = std::atof(h.c_str() + 13);
    double knots = std::atof(h.c_str() + 20);
    EXPECT_LT(heading, 360) << h;
    EXPECT_LE(angle_step(heading, magnetic), 3) << h;
    EXPECT_LE(knots, 9) << h;

    // From one second to the next, as a boat moves.
    if (!last.empty()) {
      EXPECT_LT(std::fabs(metres - std::atof(last["IIDBT"].c_str() + 15)), 1.0) << d;
      EXPECT_LE(angle_step(heading, std::atof(last["IIVHW"].c_str() + 6)), 4) << h;
      EXPECT_LT(std::fabs(knots - std::atof(last["IIVHW"].c_str() + 20)), 1.0) << h;
      double last_angle = std::atof(last["IIVWR"].c_str() + 6);
      if (w[11] == last["IIVWR"][11]) {  // the side changes only through 0 or 180
        EXPECT_LE(std::fabs(angle - last_angle), 15) << w;
      }
    }
    last = now;
  }
  EXPECT_LT(most_bytes, 480u) << "more than 4800 baud carries in a second";
  EXPECT_GE(addresses.size(), 6u);
  EXPECT_LE(addresses.size(), 10u);
  EXPECT_EQ(sides, (std::set<char>{'L', 'R'})) << "an hour's sail on one tack only";
}

TEST(SimLine, TheGpsTellsTheTimeItStartedAtSecondBySecond) {
  std::vector<std::string> bursts = run_seconds(1, 3);
  for (int i = 0; i < 3; ++i) {
    std::map<std::string, std::string> now = bodies(bursts[i]);
    const std::string hhmmss = "11115" + std::to_string(2 + i) + ".00";
    EXPECT_EQ(now["GPRMC"].substr(6, 9), hhmmss) << now["GPRMC"];
    EXPECT_NE(now["GPRMC"].find(",140106,"), std::string::npos) << now["GPRMC"];
    EXPECT_NE(now["GPGLL"].find("," + hhmmss + ",A"), std::string::npos) << now["GPGLL"];
  }
}

TEST(SimLine, TheSameSeedSailsTheSameVoyage) {
  EXPECT_EQ(run_seconds(42, 120), run_seconds(42, 120));
  EXPECT_NE(run_seconds(42, 120), run_seconds(43, 120));
}

TEST(SimLine, KeepsItsSecondHoweverTheTimerIsCalled) {
  virtual_clock clock;
  sim_line sim(3, start_utc, clock.fn());
  sim.on_timer();
  EXPECT_FALSE(take_all(sim).empty());
  clock.advance(400ms);
  EXPECT_EQ(sim.timeout(), 600ms);
  sim.on_timer();  // early: nothing
  EXPECT_EQ(take_all(sim), "");
  clock.advance(600ms);
  sim.on_timer();
  EXPECT_FALSE(take_all(sim).empty());
  // A thread that slept through several seconds gets one burst, not one for
  // each, and the GPS still tells the time.
  clock.advance(5s);
  sim.on_timer();
  std::map<std::string, std::string> now = bodies(take_all(sim));
  EXPECT_EQ(now["GPRMC"].substr(6, 9), "111158.00") << now["GPRMC"];
  EXPECT_EQ(sim.timeout(), 1000ms);
  sim.on_timer();
  EXPECT_EQ(take_all(sim), "");
}

}  // namespace
