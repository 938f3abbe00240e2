// The status line: row 26 of a terminal taller than the PC's 25 rows, below
// the PC's screen, which it never touches.
//
//   tcp:hub:10110  connected  480 B/s  0 skipped  0 bad checksums  record 14:02:11
//   tcp:hub:10110  connection lost, retry in 8 s  3 bad checksums  record 14:02:11
//   sim  running  350 B/s  record 14:02:11, last failed: No space left on device
//   passage.nmea  replaying 60x, 01:23:45, 37%  480 B/s  record 14:02:11
//
// What COM1 is wired to and how its link stands (with a replay's speed
// when it is not 1x, the PC's time since the replay began and the share of
// its file read), the characters a second on the line in the PC's time,
// the sentences the overload policy kept off it (skipped), the sentences
// whose checksum does not match, and the time of the last record written to
// the log (and why the last one failed, when it did). A row that does not
// fit in 80 columns leaves out the figures that are 0, then shortens the
// wiring's name in its middle ("/dev/serial/by-id/usb...if00"), then is cut
// at its end.
//
// It is redrawn at most once a second and only when its text changed. While
// characters come, the line's own wake-ups serve (platform::after_line_quiet).
// While the line is quiet and the link steady its text does not change, so it
// asks for no time-out: one runs only while a reconnect is pending (the
// countdown), while a change waits for its second, and while the rate is not
// yet back to 0 after the line went quiet. Its text is made again only when
// a figure it shows has moved (it is asked at every flush, many a second
// under load).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/api/services.h"
#include "platform/console/console.h"
#include "platform/host/clock.h"
#include "platform/line/watched_line.h"

namespace run {

// The PC's side of the status line: its speed against the host's (a
// replay's NMEAMON_SPEED), its steady clock, which the rate is taken on (the
// `now` of update() unless given), and for a replay at another speed than
// 1x how far it is in its file: bytes read and the file's size (0 when not
// known).
struct pc_view {
  double speed = 1;
  platform::clock_fn clock;
  std::function<std::pair<std::uint64_t, std::uint64_t>()> position;
};

class status_line final : public platform::status_row {
 public:
  using time_point = platform::steady_time;
  static constexpr std::chrono::seconds spacing{1};

  // wiring: the NMEAMON_COM1 value; figures: the watched line's.
  status_line(std::string wiring, const line::line_figures& figures, pc_view pc = {});

  // The row's text when it is to be drawn now: it changed, and a second has
  // passed since it was last drawn. cols: the terminal's width (the text is
  // at most 80 and at most that); a terminal narrower than the PC's screen
  // is told so at the row's start.
  std::optional<std::string> update(time_point now, int cols) override;
  // When update() should run again of itself; none while nothing can change
  // but by an event that wakes the program anyway.
  std::optional<time_point> next_update() const override { return next_; }

  // The text for the figures as they stand, fitted to `width` columns.
  std::string text(time_point now, int width) const;

 private:
  std::string wiring_;
  const line::line_figures& figures_;
  pc_view pc_;
  time_point pc_start_;  // the PC's clock when the status line began
  // The rate: characters a second of the PC's over the last whole second
  // or more of the host's.
  bool sampled_ = false;
  time_point sampled_at_{};
  time_point sampled_at_pc_{};
  std::uint64_t characters_at_sample_ = 0;
  std::uint64_t rate_ = 0;
  // When the line's characters last moved, in the host's time.
  std::uint64_t characters_seen_ = 0;
  std::optional<time_point> characters_moved_at_;
  // The text last made, and the figures it was made of.
  struct made_of {
    std::uint64_t rate = 0;
    std::uint64_t skipped = 0;
    std::uint64_t bad_checksums = 0;
    line::link_state link = line::link_state::listening;
    int cols = 0;
    bool operator==(const made_of&) const = default;
  };
  std::optional<made_of> made_of_;
  std::string made_record_;
  std::string made_;
  // What was last drawn, and when.
  std::optional<std::string> shown_;
  time_point shown_at_{};
  std::optional<time_point> next_;
};

}  // namespace run
