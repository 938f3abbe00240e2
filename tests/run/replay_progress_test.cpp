// A replay's progress on standard error: its text, redrawn in place a few
// times a second on a terminal of its own, else one line at the end.
#include "platform/run/replay_progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;
using run::replay_progress;

TEST(ReplayProgress, SaysTheBytesDoneTheSentencesASecondAndTheTimeLeft) {
  // The time left takes the mean byte rate so far: 250 bytes in 2 s is 125 a second, so the other
  // 750 need 6 s. Past the stated size the share stays at 100% and the time at 0; with size 0 both
  // are left out.
  const struct {
    replay_progress::figures f;
    double seconds;
    const char* text;
    const char* legend;
  } cases[] = {
      {{0, 1000, 0}, 0, "a.nmea: 0 of 1000 bytes (0%), 0 sentences a second", "at the start"},
      {{250, 1000, 50},
       2,
       "a.nmea: 250 of 1000 bytes (25%), 25 sentences a second, 6 s left",
       "a quarter in 2 s: 6 s to go"},
      {{1000, 1000, 200},
       4,
       "a.nmea: 1000 of 1000 bytes (100%), 50 sentences a second, 0 s left",
       "at the end"},
      {{1200, 1000, 200},
       4,
       "a.nmea: 1200 of 1000 bytes (100%), 50 sentences a second, 0 s left",
       "a file that grew while it was read"},
      {{4096, 0, 10}, 1, "a.nmea: 4096 bytes, 10 sentences a second", "a FIFO, of no size"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(replay_progress::text("a.nmea", c.f, c.seconds), c.text) << c.legend;
}

// The callbacks hold this rig's address, so it must stay in place and outlive the progress made
// from it.
struct rig {
  // Not zero, so elapsed time has to be counted from when the progress was made.
  platform::steady_time now{100s};
  replay_progress::figures f{0, 1000, 0};
  std::string written;
  replay_progress progress(bool redrawn) {
    return replay_progress(
        "a.nmea", [this] { return f; }, redrawn, [this] { return now; },
        [this](const std::string& text) { written += text; });
  }
};

TEST(ReplayProgress, OnATerminalOfItsOwnIsRedrawnInPlaceAtMostFourTimesASecond) {
  rig r;
  replay_progress p = r.progress(true);
  p.tick();
  EXPECT_EQ(r.written, "") << "not before a quarter of a second";
  r.now += 250ms;
  // 30,000 sentences in 0.25 s make 120,000 a second; 990 bytes at 40 a second take 24.75 s, shown
  // as 25.
  r.f = {10, 1000, 30'000};
  p.tick();
  r.now += 100ms;
  p.tick();
  const std::string first = "\ra.nmea: 10 of 1000 bytes (1%), 120000 sentences a second, 25 s left";
  EXPECT_EQ(r.written, first) << "once in the quarter";
  // A shorter line leaves nothing of the longer one: blanks where it ended.
  r.now += 250ms;
  // 30 sentences in 0.6 s are 50 a second. This text is one character shorter than the first,
  // hence the single blank expected after it.
  r.f = {1000, 1000, 30};
  p.tick();
  const std::string second = "\ra.nmea: 1000 of 1000 bytes (100%), 50 sentences a second, 0 s left";
  EXPECT_EQ(r.written, first + second + " ");
  r.now += 400ms;
  r.f = {1000, 1000, 50};
  p.finish();
  EXPECT_EQ(r.written, first + second + " " + second + "\n");
}

TEST(ReplayProgress, ElsewhereIsOneLineAtTheEnd) {
  rig r;
  replay_progress p = r.progress(false);
  for (int i = 0; i < 10; i++) {
    // Each step is longer than the redraw interval, so only the false flag keeps the ticks silent.
    r.now += 300ms;
    r.f.done += 100;
    p.tick();
  }
  EXPECT_EQ(r.written, "");
  // 300 sentences over ten steps of 300 ms, 3 s in all, give the 100 a second below.
  r.f.sentences = 300;
  p.finish();
  EXPECT_EQ(r.written, "a.nmea: 1000 of 1000 bytes (100%), 100 sentences a second, 0 s left\n");
}

}  // namespace
