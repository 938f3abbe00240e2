// How far a replay at max (NMEAMON_SPEED=max) has come, on standard error:
//
//   passage.nmea: 12345678 of 45678901 bytes (27%), 2345 sentences a second, 14 s left
//
// bytes done of the file, the sentences (lines) a second of the host's, and
// the time left at that pace. Redrawn in place a few times a second on a
// terminal that the screen does not use (standard output elsewhere);
// otherwise one line at the end, after the screen is gone.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/host/clock.h"

namespace run {

class replay_progress {
 public:
  struct figures {
    std::uint64_t done = 0;   // bytes of the file read
    std::uint64_t total = 0;  // the file's size; 0 when not known (a FIFO)
    std::uint64_t sentences = 0;
  };
  using figures_fn = std::function<figures()>;
  static constexpr std::chrono::milliseconds spacing{250};

  // redrawn: whether standard error is a terminal of its own. clock: the
  // host's steady clock, the system's unless given. write: where the text
  // goes, standard error unless given.
  replay_progress(std::string name, figures_fn figures, bool redrawn, platform::clock_fn clock = {},
                  std::function<void(const std::string&)> write = {});

  // At each halt: redraws the line when it is redrawn and its time has come.
  void tick();
  // At the end: the line once more, ended.
  void finish();

  // The text for the figures after `seconds` of the host's.
  static std::string text(const std::string& name, const figures& f, double seconds);

 private:
  std::string name_;
  figures_fn figures_;
  bool redrawn_;
  platform::clock_fn clock_;
  std::function<void(const std::string&)> write_;
  platform::steady_time started_;
  platform::steady_time next_;
  std::size_t shown_ = 0;  // the length of the line last redrawn

  double seconds_since(platform::steady_time now) const;
  std::string redrawn_line(const std::string& line);
};

}  // namespace run
