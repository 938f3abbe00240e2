#include "platform/line/sim_line.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <utility>

namespace line {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double feet_per_metre = 3.28084;
constexpr double metres_per_fathom = 1.8288;
constexpr double ms_per_knot = 0.514444;
constexpr double kmh_per_knot = 1.852;
constexpr double variation = 2.1;   // degrees east: magnetic = true - variation
constexpr double turn_rate = 3;     // degrees a second at the helm
constexpr double speed_lag = 0.12;  // of the gap to the polar speed, each second
// Courses off the wind the skipper picks from: beating, close, beam and
// broad reaching, running.
constexpr double courses[] = {42, 60, 95, 135, 160};

double radians(double degrees) { return degrees * pi / 180; }

double degrees(double radians) { return radians * 180 / pi; }

// An angle in [0, 360).
double compass(double angle) {
  angle = std::fmod(angle, 360);
  return angle < 0 ? angle + 360 : angle;
}

// An angle in (-180, 180].
double relative(double angle) {
  angle = compass(angle);
  return angle > 180 ? angle - 360 : angle;
}

// A whole-degree compass reading, 0 to 359.
int whole_degrees(double angle) { return static_cast<int>(std::lround(compass(angle))) % 360; }

// Tenths of a degree, 0.0 to 359.9, for "%05.1f".
double tenths(double angle) {
  return static_cast<double>(std::lround(compass(angle) * 10) % 3600) / 10;
}

// What a cruising yacht makes through the water at a course off the wind in
// a true wind, in knots: nothing head to wind, most on a reach.
double polar_speed(double off_wind, double wind_speed) {
  off_wind = std::fabs(off_wind);
  double drive = std::sin(radians(std::min(off_wind, 100.0)));
  double luffing = std::clamp((off_wind - 25) / 15, 0.0, 1.0);
  return std::min(7.8, wind_speed * (0.3 + 0.25 * drive) * luffing);
}

// "ddmm.mmm,N" or "dddmm.mmm,E" with the hemisphere; never 60.000 minutes.
void format_position(char* out, std::size_t size, double value, int degree_digits, char plus,
                     char minus) {
  long long thousandths = std::llround(std::fabs(value) * 60000);
  std::snprintf(out, size, "%0*lld%02lld.%03lld,%c", degree_digits, thousandths / 60000,
                thousandths % 60000 / 1000, thousandths % 1000, value < 0 ? minus : plus);
}

}  // namespace

sim_line::sim_line(std::uint32_t seed, std::int64_t start_utc, platform::clock_fn clock)
    : clock_(platform::or_steady_clock(std::move(clock))),
      random_(seed),
      utc_(start_utc),
      next_second_(clock_()) {
  boat_.heading = compass(boat_.wind_from - boat_.course_off_wind);
}

double sim_line::unit() { return (static_cast<double>(random_()) + 0.5) / 4294967296.0; }

double sim_line::wobble(double size) { return (2 * unit() - 1) * size; }

std::optional<std::chrono::milliseconds> sim_line::timeout() const {
  return platform::milliseconds_until(next_second_, clock_());
}

void sim_line::on_timer() {
  platform::steady_time now = clock_();
  if (now < next_second_) return;
  // Seconds the caller slept through still pass on board, so that the GPS
  // keeps the time.
  auto missed = (now - next_second_) / std::chrono::seconds(1);
  for (auto i = missed; i > 0; --i) advance_one_second();
  // An instrument talks whether or not anyone listens; a line slower than
  // the burst simply hears the next second's sentences only once it has
  // carried this second's.
  if (sent_ == burst_.size()) send_second();
  advance_one_second();
  next_second_ += std::chrono::seconds(missed + 1);
}

void sim_line::advance_one_second() {
  boat& b = boat_;
  ++utc_;

  // The weather: the wind veers and backs around a slowly wandering mean,
  // and gusts within a few knots of twelve.
  b.wind_from_mean = compass(b.wind_from_mean + wobble(0.2));
  b.wind_from =
      compass(b.wind_from + 0.02 * relative(b.wind_from_mean - b.wind_from) + wobble(0.8));
  b.wind_speed = std::clamp(b.wind_speed + 0.02 * (12 - b.wind_speed) + wobble(0.3), 4.0, 22.0);

  // The skipper: now and then a new course off the wind, on either tack.
  if (--b.leg_seconds <= 0) {
    double course = courses[static_cast<int>(unit() * std::size(courses))];
    b.course_off_wind = unit() < 0.5 ? course : -course;
    b.leg_seconds = 120 + static_cast<int>(unit() * 480);
  }
  // The helm turns toward it at a steady rate.
  double turn = relative(b.wind_from - b.course_off_wind - b.heading);
  b.heading = compass(b.heading + std::clamp(turn, -turn_rate, turn_rate));

  // The boat: speed follows the polar, and it moves and logs the distance.
  double off_wind = relative(b.wind_from - b.heading);
  b.speed += speed_lag * (polar_speed(off_wind, b.wind_speed) - b.speed) + wobble(0.02);
  b.speed = std::max(0.0, b.speed);
  double miles = b.speed / 3600;
  b.lat += miles * std::cos(radians(b.heading)) / 60;
  b.lon += miles * std::sin(radians(b.heading)) / 60 / std::cos(radians(b.lat));
  b.log_total = std::fmod(b.log_total + miles, 100000);
  b.log_trip = std::fmod(b.log_trip + miles, 1000);

  // The sea: the bottom rises and falls under the keel, the water warms.
  b.depth_mean = std::clamp(b.depth_mean + wobble(0.3), 6.0, 70.0);
  b.depth = std::clamp(b.depth + 0.05 * (b.depth_mean - b.depth) + wobble(0.1), 2.5, 90.0);
  b.water_temp = std::clamp(b.water_temp + wobble(0.01), 14.0, 24.0);
}

void sim_line::send_second() {
  const boat& b = boat_;
  burst_.clear();
  sent_ = 0;

  // Apparent wind: the true wind plus the wind of the boat's own way,
  // in the boat's frame with + to starboard.
  double off_wind = radians(relative(b.wind_from - b.heading));
  double ahead = b.wind_speed * std::cos(off_wind) + b.speed;
  double abeam = b.wind_speed * std::sin(off_wind);
  double apparent_angle = degrees(std::atan2(abeam, ahead));
  double apparent_speed = std::min(std::hypot(ahead, abeam), 99.9);

  using namespace std::chrono;
  sys_seconds when{seconds(utc_)};
  sys_days day = floor<days>(when);
  year_month_day date{day};
  hh_mm_ss<seconds> time{when - day};
  char utc[16];
  std::snprintf(utc, sizeof utc, "%02d%02d%02d.00", static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  char lat[24];
  char lon[24];
  format_position(lat, sizeof lat, b.lat, 2, 'N', 'S');
  format_position(lon, sizeof lon, b.lon, 3, 'E', 'W');

  char body[128];
  std::snprintf(body, sizeof body, "GPRMC,%s,A,%s,%s,%05.1f,%05.1f,%02u%02u%02d,%05.1f,E,A", utc,
                lat, lon, b.speed, tenths(b.heading), static_cast<unsigned>(date.day()),
                static_cast<unsigned>(date.month()), static_cast<int>(date.year()) % 100,
                variation);
  send(body);
  std::snprintf(body, sizeof body, "GPGLL,%s,%s,%s,A,A", lat, lon, utc);
  send(body);
  std::snprintf(body, sizeof body, "IIDBT,%06.1f,f,%06.1f,M,%06.1f,F", b.depth * feet_per_metre,
                b.depth, b.depth / metres_per_fathom);
  send(body);
  std::snprintf(body, sizeof body, "IIVHW,%03d.,T,%03d.,M,%05.2f,N,%05.2f,K",
                whole_degrees(b.heading), whole_degrees(b.heading - variation), b.speed,
                b.speed * kmh_per_knot);
  send(body);
  std::snprintf(body, sizeof body, "IIVWR,%03d.,%c,%04.1f,N,%04.1f,M,%05.1f,K",
                static_cast<int>(std::lround(std::fabs(apparent_angle))),
                apparent_angle >= 0 ? 'R' : 'L', apparent_speed, apparent_speed * ms_per_knot,
                apparent_speed * kmh_per_knot);
  send(body);
  std::snprintf(body, sizeof body, "IIMWV,%05.1f,R,%04.1f,N,A", tenths(apparent_angle),
                apparent_speed);
  send(body);
  std::snprintf(body, sizeof body, "IIHDM,%05.1f,M", tenths(b.heading - variation));
  send(body);
  std::snprintf(body, sizeof body, "IIMTW,%04.1f,C", b.water_temp);
  send(body);
  std::snprintf(body, sizeof body, "IIVLW,%07.1f,N,%06.2f,N", b.log_total, b.log_trip);
  send(body);
  // The second's sentences are sent whole: the line takes each burst to its
  // end before the next is made.
  if (capture_)
    capture_->write(reinterpret_cast<const std::uint8_t*>(burst_.data()), burst_.size());
}

// One sentence: "$", the body, its checksum (the exclusive or of the body's
// bytes), CR LF.
void sim_line::send(const char* body) {
  unsigned char sum = 0;
  for (const char* c = body; *c; ++c) sum ^= static_cast<unsigned char>(*c);
  char checksum[8];
  std::snprintf(checksum, sizeof checksum, "*%02X\r\n", sum);
  burst_ += '$';
  burst_ += body;
  burst_ += checksum;
}

bool sim_line::next(line_event& event) {
  if (sent_ == burst_.size()) return false;
  event = line_event{line_event::character, static_cast<std::uint8_t>(burst_[sent_++]), err_none};
  return true;
}

}  // namespace line
