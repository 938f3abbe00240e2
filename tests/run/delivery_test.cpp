// The real-time delivery with the driver installed: bytes written to a
// descriptor reach sgetch in order, no faster than the line rate, while the
// main thread does port I/O of its own; the line's time-out is honoured; an
// interrupt raised by the main thread is served with the line quiet. A
// halted program takes its interrupts on its own thread, a slice at a time,
// or a sentence at a time where the line says where they end, and an idle
// one waits with no timer; one that does not halt again gets
// them from the delivery's thread; a watched descriptor is reported once.

#include "platform/run/delivery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/api/uart_regs.h"
#include "platform/line/capture.h"
#include "platform/line/file_line.h"
#include "platform/pc/machine.h"
#include "serial/serial.h"
#include "tests/run/halted_program.h"
#include "tests/support/file_text.h"
#include "tests/support/line_helpers.h"
#include "tests/support/pipe_line.h"
#include "tests/support/scratch_folder.h"

namespace {

using namespace std::chrono_literals;
using halted::take_all;

// A line with no descriptor that has bytes only after its timer has run.
class timer_line : public pipe_line {
 public:
  int fd() const override { return -1; }
  std::optional<std::chrono::milliseconds> timeout() const override {
    if (fired_) return std::nullopt;
    return 1ms;
  }
  void on_timer() override {
    fired_ = true;
    feed("tick");
    on_readable();
  }

 private:
  bool fired_ = false;
};

// A line that says where the sentences it holds end, as a serial port does.
class sentence_line : public pipe_line {
 public:
  std::optional<pc::sentence_ahead> sentence_end() const override {
    const std::size_t line_end = held().find('\n');
    if (line_end == std::string_view::npos) return std::nullopt;
    return pc::sentence_ahead{line_end + 1, true};
  }
};

// A line whose timer, once armed, releases a burst: as a timed sentence
// comes after a quiet, or the built-in instrument's second.
class released_line : public pipe_line {
 public:
  explicit released_line(std::string burst) : burst_(std::move(burst)) {}
  void arm() { armed_.store(true); }
  std::optional<std::chrono::milliseconds> timeout() const override {
    if (!armed_.load()) return std::nullopt;
    return 300ms;
  }
  void on_timer() override {
    armed_.store(false);
    feed(burst_);
    on_readable();
  }

 private:
  const std::string burst_;
  std::atomic<bool> armed_{false};
};

// Counts served interrupts; the main thread waits on it instead of sleeping.
struct served_latch {
  std::mutex mutex;
  std::condition_variable cv;
  int count = 0;
  void signal() {
    std::lock_guard lock(mutex);
    ++count;
    cv.notify_all();
  }
  // Waits until pred() holds after some served interrupt; false after a
  // minute without (a broken delivery), so the test fails instead of hanging.
  template <class Pred>
  bool wait_for(Pred pred) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 60s, [&] { return pred(); });
  }
};

// Sets COM1's divisor directly, after install, for a faster line.
void set_divisor(std::uint16_t divisor) {
  const std::uint8_t lcr = inportb(com1_base + uart_lcr);
  outportb(com1_base + uart_lcr, lcr | uart_lcr_dlab);
  outportb(com1_base + uart_dll, divisor & 0xFF);
  outportb(com1_base + uart_dlm, divisor >> 8);
  outportb(com1_base + uart_lcr, lcr);
}

// The driver installed on a PC whose delivery runs on a line of the test's
// own, the delivery's wake-ups counted; the tests that play a halted program
// (tests/run/halted_program.h) set up their own.
class Delivery : public ::testing::Test {
 protected:
  // Wires the PC to the line, starts the delivery (before_wait its hook) and
  // installs the driver; null, the failure added, when the delivery cannot
  // start.
  template <class test_line>
  test_line* start(std::unique_ptr<test_line> line,
                   const run::delivery::wait_hook& before_wait = {}) {
    test_line& wired = *line;
    line_ = std::move(line);
    machine_.emplace(wired, wired);
    pc::attach(&*machine_);
    run::started_delivery started = run::delivery::start(
        *machine_, wired, [this] { served.signal(); }, before_wait);
    if (!started) {
      ADD_FAILURE() << started.error();
      return nullptr;
    }
    delivery_ = std::move(started.value());
    install();
    return &wired;
  }
  // Cleans the driver up and stops the delivery.
  void stop() {
    if (!delivery_) return;
    cleanup();
    delivery_.reset();
  }
  void TearDown() override {
    stop();
    pc::attach(nullptr);
  }
  pc::machine& machine() { return *machine_; }
  run::delivery& delivery() { return *delivery_; }

  served_latch served;
  // What the line copies to, in the test that has a capture: it outlives the
  // delivery that writes it.
  std::unique_ptr<line::capture> capture;

 private:
  std::unique_ptr<pc::byte_source> line_;
  std::optional<pc::machine> machine_;
  std::unique_ptr<run::delivery> delivery_;
};

TEST_F(Delivery, BytesReachSgetchInOrderWhileTheMainThreadUsesThePort) {
  pipe_line* line = start(std::make_unique<pipe_line>());
  ASSERT_TRUE(line);
  set_divisor(1);  // 115200 baud
  std::string sent;
  for (int i = 0; i < 3000; ++i) sent.push_back(static_cast<char>(i * 7 + i / 256));
  std::string got;
  for (std::size_t at = 0; at < sent.size(); at += 1000) {
    line->feed(sent.substr(at, 1000));
    ASSERT_TRUE(served.wait_for([&] {
      take_all(got);
      return got.size() >= at + 1000;
    }));
  }
  EXPECT_EQ(got, sent);
  // The main thread's own port I/O, with the thread still delivering.
  line->feed("more");
  for (const char c : std::string("echo")) sputch(static_cast<std::uint8_t>(c));
  ASSERT_TRUE(served.wait_for([&] { return take_all(got).size() == sent.size() + 4; }));
  EXPECT_EQ(got.substr(sent.size()), "more");
  stop();
  machine().locked([&] { EXPECT_EQ(line->transmitted(), "echo"); });
  EXPECT_EQ(char_overrun, 0);
}

TEST_F(Delivery, CarriesNoFasterThanTheLineRate) {
  pipe_line* line = start(std::make_unique<pipe_line>());
  ASSERT_TRUE(line);
  set_divisor(12);  // 9600 baud: 1.04 ms a character
  const auto char_time = pc::line_format{9600}.char_time();
  // Long quiet first, then half a second of line at once.
  std::this_thread::sleep_for(200ms);
  const std::string sent(480, 'x');
  const auto begun = std::chrono::steady_clock::now();
  line->feed(sent);
  std::string got;
  ASSERT_TRUE(served.wait_for([&] { return take_all(got).size() == sent.size(); }));
  // At the line rate, but for what one slice may have carried before the
  // line was taken in.
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 480 * char_time - platform::slice);
}

TEST_F(Delivery, LineTimeOutIsHonoured) {
  ASSERT_TRUE(start(std::make_unique<timer_line>()));
  std::string got;
  ASSERT_TRUE(served.wait_for([&] { return take_all(got) == "tick"; }));
}

// What a timer releases starts on the wire when the timer ran, not at the
// line's last read 300 ms before: else the wire would owe it those 300 ms
// and hand over the burst's first 144 characters in one step.
TEST_F(Delivery, ABurstReleasedByTheLinesTimerGoesAtTheLineRate) {
  const std::string burst(96, 'b');  // 200 ms at 4800 baud
  released_line* line = start(std::make_unique<released_line>(burst));
  ASSERT_TRUE(line);
  delivery().halt(nullptr, 0, 1ms);  // the program's start-up over, as the delivery sees it
  const auto char_time = pc::line_format{4800}.char_time();
  // A read, then the timer armed by one more: a quiet of 300 ms follows.
  line->feed("a");
  std::string got;
  ASSERT_TRUE(served.wait_for([&] { return take_all(got) == "a"; }));
  line->arm();
  line->feed("a");
  ASSERT_TRUE(served.wait_for([&] { return take_all(got) == "aa"; }));
  ASSERT_TRUE(served.wait_for([&] { return take_all(got).size() > 2; }));
  const auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(served.wait_for([&] { return take_all(got).size() == 2 + burst.size(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - first,
            static_cast<std::int64_t>(burst.size()) * char_time - 2 * platform::slice);
  EXPECT_EQ(got, "aa" + burst);
}

TEST_F(Delivery, InterruptRaisedByTheMainThreadIsServedWithTheLineQuiet) {
  ASSERT_TRUE(start(std::make_unique<pipe_line>()));
  // Enabling the transmitter-empty interrupt raises it at once.
  outportb(com1_base + uart_ier, inportb(com1_base + uart_ier) | uart_ier_thri);
  ASSERT_TRUE(served.wait_for([&] { return served.count >= 1; }));
  EXPECT_EQ(sgetch(), -1);
}

// The capture's bytes are written at the thread's last wake-up before it
// waits for the line: none of its own, and no waiting for the next bytes.
TEST_F(Delivery, ACaptureIsWrittenOutWhenTheLineGoesQuiet) {
  support::scratch_folder dir;
  const std::string sentences = "$IIMTW,18.5,C*10\r\n$IIHDM,123.4,M*1F\r\n";
  { std::ofstream(dir / "replay.nmea") << sentences; }
  auto replay = line::file_line::open("replay.nmea", dir / "replay.nmea");
  ASSERT_TRUE(replay) << replay.error();
  auto opened = line::capture::open(dir / "capture.nmea");
  ASSERT_TRUE(opened) << opened.error();
  capture = std::move(opened.value());
  replay.value()->set_capture(capture.get());
  ASSERT_TRUE(start(std::move(replay.value()), [&](std::optional<std::chrono::nanoseconds> wait) {
    capture->before_wait(wait);
  }));
  std::string got;
  ASSERT_TRUE(served.wait_for([&] { return take_all(got) == sentences; }));
  // The line is quiet from here on: its end has been read.
  const std::string path = dir / "capture.nmea";
  for (int i = 0; i < 500 && support::file_text(path) != sentences; ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(support::file_text(path), sentences) << "still waiting in the capture's buffer";
  stop();
  capture->close();
  EXPECT_EQ(support::file_text(dir / "capture.nmea"), sentences);
}

// Three sentences come at once: after the wake-up that finds them, each
// halt ends with a sentence whole, not a slice into the next (nine halts).
TEST_F(Delivery, AHaltedProgramIsWokenOnceASentenceWhenTheLineSaysWhereTheyEnd) {
  if (NMEAMON_CROSS_BUILD)
    GTEST_SKIP() << "under an emulator the program runs slower than the line it waits for";
  sentence_line* line = start(std::make_unique<sentence_line>());
  ASSERT_TRUE(line);
  EXPECT_FALSE(delivery().halt(nullptr, 0, 50ms).interrupted) << "the line was not quiet";
  const std::string sentences =
      "$IIDBT,103.7,f,31.62,M,17.28,F*1E\n$IIHDM,293.0,M*2A\n$IIMWV,032.5,R,5.7,N,A*3B\n";
  line->feed(sentences);
  std::string got;
  int halts = 0;
  int without_a_line_end = 0;
  while (got.size() < sentences.size() && halts < 20) {
    ASSERT_TRUE(delivery().halt(nullptr, 0, 10s).interrupted);
    const std::size_t before = got.size();
    take_all(got);
    if (++halts > 1 && got.find('\n', before) == std::string::npos) ++without_a_line_end;
  }
  EXPECT_EQ(got, sentences);
  EXPECT_EQ(without_a_line_end, 0) << "woken with a sentence still coming";
  EXPECT_LE(halts, 4);
}

// What a halted program sees of its interrupts; tests/run/wakeups_test.cpp
// counts the threads' wake-ups in the same scenarios.
TEST_F(Delivery, AHaltedProgramTakesItsInterruptsOnItsOwnThreadASliceAtATime) {
  const halted::burst_taken burst = halted::take_a_burst_halted();
  EXPECT_TRUE(burst.every_halt_interrupted) << "a halt ended without an interrupt";
  EXPECT_EQ(burst.got, burst.sent);
  EXPECT_EQ(halted::taken_elsewhere, 0);
  EXPECT_EQ(halted::taken_by_program, 96);
  // A wake-up carries many characters, not one each: a wait that did not
  // wait (a busy loop) would take them a few at a time.
  EXPECT_LE(burst.halts, 12);
}

TEST_F(Delivery, AProgramThatDoesNotHaltAgainGetsItsInterruptsFromTheThread) {
  halted::halting_pc board;
  // A long pass: the line goes on arriving, in the middle of it.
  board.line.feed(std::string(24, 'a'));
  std::string got;
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (take_all(got).size() < 24 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::yield();
  EXPECT_EQ(got, std::string(24, 'a'));
  EXPECT_EQ(halted::taken_by_program, 0);
  EXPECT_EQ(halted::taken_elsewhere, 24);
  // Halted again, the program takes them itself.
  board.line.feed(std::string(24, 'b'));
  while (got.size() < 48) {
    ASSERT_TRUE(board.delivery->halt(nullptr, 0, 10s).interrupted);
    take_all(got);
  }
  EXPECT_EQ(got.substr(24), std::string(24, 'b'));
  EXPECT_GT(halted::taken_by_program, 0);
}

TEST_F(Delivery, AnIdleHaltArmsNoTimerAndEndsWhenItsDescriptorIsReady) {
  const halted::idle_halt idle = halted::halt_until_a_descriptor_is_ready();
  EXPECT_EQ(idle.outcome.ready, 1);
  EXPECT_FALSE(idle.outcome.interrupted);
  EXPECT_TRUE(idle.descriptor_readable);
  EXPECT_EQ(idle.armed_timers, 0) << "a timer ran while nothing happened";
}

TEST_F(Delivery, AWatchedDescriptorIsReportedOnceWhateverTheProgramDoes) {
  EXPECT_EQ(halted::a_key_the_program_does_not_take().reports, 1);
}

}  // namespace
