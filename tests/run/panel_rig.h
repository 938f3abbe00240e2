// The instrument panel on a virtual clock: seconds since its start, and the
// calendar at 14:02:10 UTC then.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/run/instrument_panel.h"

namespace panel_test {

using time_point = run::instrument_panel::time_point;

inline constexpr time_point t0{std::chrono::hours(1)};
// Seconds since midnight: 50400 + 120 + 10 = 50530.
inline constexpr calendar_time wall0 = 14 * 3600 + 2 * 60 + 10;

inline time_point at(double seconds) {
  return t0 +
         std::chrono::duration_cast<time_point::duration>(std::chrono::duration<double>(seconds));
}

inline double seconds_since_start(time_point t) {
  return std::chrono::duration<double>(t - t0).count();
}

// "$" and the body, then its checksum.
inline std::string with_checksum(std::string_view body, char start = '$') {
  unsigned sum = 0;
  // An XOR over the body without its start character or the "*". The cast keeps a byte above 0x7F
  // from being sign-extended, which would give more than two hex digits.
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  // Room for "*", two hex digits and the terminating null.
  char digits[4];
  std::snprintf(digits, sizeof digits, "*%02X", sum);
  return start + std::string(body) + digits;
}

inline run::panel_settings alarm_under(double metres) {
  run::panel_settings settings;
  settings.shallow_metres = metres;
  return settings;
}

inline run::panel_settings network_source() {
  run::panel_settings settings;
  settings.line_errors_apply = false;
  return settings;
}

struct panel_rig {
  explicit panel_rig(run::panel_settings settings = {}) : panel(std::move(settings), t0, wall0) {}

  void send(double seconds, std::string_view sentence) { panel.sentence(sentence, at(seconds)); }
  void update(double seconds) {
    // The calendar moves in whole seconds: at 29.5 it reads 14:02:39.
    panel.update(at(seconds), wall0 + static_cast<calendar_time>(std::floor(seconds)));
  }
  std::vector<std::string> rows(double seconds, int width = 80, int height = 40) {
    // The panel's clock is brought to the asked time first, so that ages and stale marks are those
    // of that moment.
    update(seconds);
    return panel.rows(width, height);
  }
  // The row that starts with `start`, or "" when none does.
  std::string row(double seconds, std::string_view start, int width = 80) {
    // The rows are already cut to the width here, so a start longer than the width finds none.
    for (std::string& r : rows(seconds, width))
      if (r.starts_with(start)) return std::move(r);
    return {};
  }

  run::instrument_panel panel;
};

}  // namespace panel_test
