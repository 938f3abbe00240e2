// COM1 wired to the built-in instrument: a boat under sail, sending once a
// second depth, apparent wind, heading and speed through the water, water
// temperature, the log, the magnetic heading, the wind as MWV and a GPS
// position with time, nine addresses in all, in the fixed-width fields the
// readout's offsets expect:
//   $IIDBT,0061.3,f,0018.7,M,0010.2,F*hh   feet at 6, metres at 15
//   $IIVWR,038.,R,15.2,N,07.8,M,028.2,K*hh  angle at 6, side at 11
//   $IIVHW,214.,T,212.,M,06.45,N,11.95,K*hh true at 6, magnetic at 13, knots at 20
// About 350 bytes a second, well within the 480 that 4800 baud carries. The
// voyage is fixed by a seed and a start time, so a test can replay it.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "platform/host/clock.h"
#include "platform/line/host_line.h"

namespace line {

class sim_line final : public host_line {
 public:
  // start_utc: the GPS time of the first second, in seconds since 1970.
  sim_line(std::uint32_t seed, std::int64_t start_utc, platform::clock_fn clock = {});

  std::string name() const override { return "sim"; }
  int fd() const override { return -1; }
  void on_readable() override {}
  bool wants_input() const override { return false; }
  std::optional<std::chrono::milliseconds> timeout() const override;
  void on_timer() override;
  bool next(line_event& event) override;
  void set_format(const line_format&) override {}
  void set_modem_control(bool, bool) override {}
  // The instrument does not listen.
  void transmit(std::uint8_t) override {}
  link_status status() const override { return {link_state::running}; }
  void set_capture(byte_sink* capture) override { capture_ = capture; }

 private:
  // What the boat and the weather are doing, in knots, degrees and metres.
  struct boat {
    double wind_from = 225;  // true wind direction
    double wind_speed = 12;  // true wind speed
    double wind_from_mean = 225;
    double heading = 180;         // true heading
    double course_off_wind = 45;  // the course steered, off the wind; + on starboard tack
    double speed = 5;             // through the water
    double depth = 25;
    double depth_mean = 25;
    double water_temp = 17.5;
    double lat = 43.6500;       // degrees north
    double lon = 7.3000;        // degrees east
    double log_total = 1234.5;  // nautical miles
    double log_trip = 0;
    int leg_seconds = 300;  // until the next change of course
  };

  void advance_one_second();
  void send_second();
  void send(const char* body);
  double unit();               // uniform in (0, 1)
  double wobble(double size);  // uniform in (-size, size)

  platform::clock_fn clock_;
  std::mt19937 random_;
  std::int64_t utc_;
  boat boat_;
  platform::steady_time next_second_;
  std::string burst_;     // this second's sentences, for the line
  std::size_t sent_ = 0;  // of burst_, taken by the line
  byte_sink* capture_ = nullptr;
};

}  // namespace line
