// The instrument panel in the running program, on a virtual clock: fed
// through the sentence ring and the UART, its rows drawn at most once a
// second, the time-outs it asks for, its bell, and what it tells the
// journal and the exit report.
#include "platform/run/panel_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/console/screen.h"
#include "platform/host/pc_clock.h"
#include "platform/host/report.h"
#include "platform/pc/machine.h"
#include "serial/serial.h"
#include "tests/run/panel_rig.h"
#include "tests/support/scripted_line.h"

namespace panel_test {
namespace {

using namespace std::chrono_literals;

struct PanelView : ::testing::Test {
  time_point now = t0;
  double seconds = 0;  // now, since the start
  run::sentence_ring ring{[this] { return now; }};
  scripted_line line;
  pc::machine machine{line, line};
  std::unique_ptr<run::panel_view> view;

  void start(const run::panel_settings& settings = {}) {
    view = std::make_unique<run::panel_view>(
        settings, ring, machine.uart().errors_raised(), t0,
        [this] { return wall0 + static_cast<calendar_time>(std::floor(seconds)); });
  }
  // A sentence from the line at `seconds`, as the line's framing hands it.
  void send(double when, std::string_view sentence) {
    move_to(when);
    ring.received(sentence.size() + 2);
    ring.sentence({reinterpret_cast<const std::uint8_t*>(sentence.data()), sentence.size()});
  }
  // The rows to draw at `seconds`, if any, in `height` rows.
  std::optional<std::vector<std::string>> update(double when, int height = 20) {
    move_to(when);
    return view->update(now, 80, height);
  }
  void move_to(double when) {
    seconds = when;
    now = at(when);
  }
  static std::string row_of(const std::vector<std::string>& rows, std::string_view start) {
    for (const std::string& r : rows)
      if (r.starts_with(start)) return r;
    return {};
  }
};

// Under load the rows are made every other second, and sent only when they
// differ from what was drawn; a quiet line asks for a time-out only until
// every figure is at rest, never before the next draw is due, and where
// nothing is drawn only for what the journal is to hear.
TEST_F(PanelView, DrawsEveryOtherSecondAndAsksForTimeOnlyWhileAFigureMoves) {
  start();
  // A sentence every 0.5 s, a flush every 0.1 s, for 10 s: the frames drawn.
  // While bytes come, it asks for no time-out of its own: the line's
  // wake-ups (here each 0.1 s) serve.
  std::vector<double> drawn;
  for (int tenth = 0; tenth < 100; ++tenth) {
    if (tenth % 5 == 0) send(tenth / 10.0, with_checksum("IIDBT,0081.6,f,0024.9,M,0013.6,F"));
    ring.received(1);
    if (update(tenth / 10.0)) drawn.push_back(tenth / 10.0);
    if (view->next_update()) {
      EXPECT_GE(*view->next_update(), now + 1s) << "at " << seconds;
    }
  }
  ASSERT_FALSE(drawn.empty());
  for (std::size_t i = 1; i < drawn.size(); ++i)
    EXPECT_GE(drawn[i] - drawn[i - 1], 1.99) << "drawn again at " << drawn[i];
  EXPECT_GE(drawn.size(), 5u) << "its age moves each second";

  std::optional<std::vector<std::string>> rows = update(10.5);
  ASSERT_TRUE(rows) << "two seconds after the last";
  ASSERT_TRUE(view->next_update());
  EXPECT_EQ(*view->next_update(), at(12.5)) << "the next draw's time, not sooner";
  // Quiet from 9.5 s on: the row turns stale, the rate goes back to 0,
  // then nothing moves and no time-out is asked for.
  double t = 10.5;
  int wake_ups = 0;
  while (view->next_update() && t < 100) {
    const double next = std::chrono::duration<double>(*view->next_update() - t0).count();
    EXPECT_GE(next, t + 1.99) << "woken before the rows are due";
    t = next;
    ++wake_ups;
    if (auto r = update(t)) rows = r;
  }
  EXPECT_FALSE(view->next_update()) << "still asking at " << t;
  EXPECT_LT(t, 22.0) << "at rest once the row is stale and the last byte 10 s old";
  EXPECT_LE(wake_ups, 4);
  ASSERT_TRUE(rows);
  EXPECT_TRUE(row_of(*rows, "IIDBT").starts_with("IIDBT  stale 14:02:19 ok           20"))
      << row_of(*rows, "IIDBT");
  EXPECT_EQ(update(t + 30), std::nullopt) << "nothing changed, nothing to draw";

  // Drawn nowhere: only a regular address falling silent needs a time-out.
  start();
  for (int i = 0; i < 12; ++i) send(200 + i, with_checksum("IIDBT,0081.6,f,0024.9,M,0013.6,F"));
  EXPECT_EQ(update(211.2, 0), std::nullopt);
  ASSERT_TRUE(view->next_update());
  EXPECT_EQ(*view->next_update(), at(216)) << "five times its interval after its last";
  ::testing::internal::CaptureStderr();
  update(216, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "IIDBT: silent since 14:05:41 (it sent a sentence every 1.0 s)\n");
  EXPECT_FALSE(view->next_update()) << "headless, at rest once it is told";

  // A sentence at a flush soon after: it is taken in but not yet brought
  // up to date, so it asks for the time to be, and then tells of the silence
  // that ended.
  send(216.1, with_checksum("IIDBT,0081.6,f,0024.9,M,0013.6,F"));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(update(216.1, 0), std::nullopt);
  ASSERT_TRUE(view->next_update()) << "at rest before, but no longer";
  update(std::chrono::duration<double>(*view->next_update() - t0).count(), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "IIDBT: sending again after 5 s of silence\n");
}

// A replay at 10x: rates, ages and silences are the PC's, the same rows as
// at 1x at the same moment of the PC's, and the time-outs it asks for the
// host's.
TEST_F(PanelView, AtTenTimesTheHostsSpeedShowsThePcsFiguresAndWaitsTheHostsTime) {
  start();
  time_point host = t0;
  const platform::pc_clock pc(10, [&] { return host; });
  run::sentence_ring fast_ring{[&] { return pc.now(); }};
  run::panel_view fast(
      {}, fast_ring, machine.uart().errors_raised(), pc.now(),
      [&] { return wall0 + static_cast<calendar_time>(std::floor(seconds_since_start(pc.now()))); },
      &pc);
  const std::string sentence = with_checksum("IIDBT,0081.6,f,0024.9,M,0013.6,F");
  std::optional<std::vector<std::string>> slow_rows;
  std::optional<std::vector<std::string>> fast_rows;
  // A sentence each second of the PC's for 30 s, a flush each 0.1 s of it.
  for (int tenth = 0; tenth <= 300; ++tenth) {
    const double when = tenth / 10.0;
    host = at(when / 10);
    if (tenth % 10 == 0) {
      send(when, sentence);
      fast_ring.received(sentence.size() + 2);
      fast_ring.sentence({reinterpret_cast<const std::uint8_t*>(sentence.data()), sentence.size()});
    }
    if (auto r = update(when)) slow_rows = r;
    if (auto r = fast.update(host, 80, 20)) fast_rows = r;
  }
  // Drawn at once at a new size: both at the PC's 30 s.
  slow_rows = update(30, 21);
  fast_rows = fast.update(host, 80, 21);
  ASSERT_TRUE(slow_rows);
  ASSERT_TRUE(fast_rows);
  EXPECT_EQ(row_of(*fast_rows, "IIDBT"), row_of(*slow_rows, "IIDBT"));
  EXPECT_TRUE(row_of(*fast_rows, "IIDBT").starts_with("IIDBT  1.00/s")) << "the PC's rate";
  // Quiet from here: at 1x the next draw is due 2 s of the host's on; at
  // 10x the rows are drawn on the host's time too, and a figure that moves
  // on the PC's clock (the age, the silence) is due ten times as soon.
  host += 100ms;  // 1 s of the PC's
  ASSERT_TRUE(fast.update(host, 80, 0) == std::nullopt);
  ASSERT_TRUE(fast.next_update());
  const auto silence = *fast.next_update() - host;
  EXPECT_NEAR(std::chrono::duration<double>(silence).count(), 0.4, 0.001)
      << "five seconds of the PC's after the last sentence: 0.5 s of the host's";
}

// A resize or a terminal that comes back tall draws at once.
TEST_F(PanelView, DrawsAtOnceAtANewSize) {
  start();
  send(0, with_checksum("IIHDM,293.0,M"));
  ASSERT_TRUE(update(0.1, 10));
  EXPECT_FALSE(update(0.2, 10));
  std::optional<std::vector<std::string>> rows = update(0.3, 2);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 2u);
  EXPECT_FALSE(update(0.4, 0));
  EXPECT_TRUE(update(0.5, 2)) << "drawn again after a time of none";
}

// Framing errors through the emulated UART, with the driver reading them:
// the panel counts what the UART raised, which is what the driver counted,
// and after 10 s of errors and no sentence it hints at the wiring. A
// network source has no line errors.
TEST_F(PanelView, ShowsTheLineErrorsTheUartRaisedAndHintsAtTheWiring) {
  pc::attach(&machine);
  install();
  start();
  std::chrono::nanoseconds line_time{0};
  std::optional<std::vector<std::string>> rows;
  for (int second = 0; second <= 12; ++second) {
    for (int i = 0; i < 40; ++i) line.push_error('x', pc::err_framing);
    line.push_error('\0', pc::err_break | pc::err_framing);
    line_time = run_line(machine, line_time);
    ring.received(41);
    while (sgetch() != -1) {
    }
    rows = update(second);
  }
  ASSERT_TRUE(rows);
  EXPECT_EQ(frame_error, 13 * 41);
  EXPECT_EQ(row_of(*rows, "line"), "line  41 B/s  533 framing errors  13 breaks");
  EXPECT_EQ(row_of(*rows, "framing errors and no sentence"),
            "framing errors and no sentence: is the instrument at 4800 baud? (AIS receivers");
  pc::attach(nullptr);

  start({std::nullopt, false, {}});
  const auto network = update(20);
  ASSERT_TRUE(network);
  EXPECT_TRUE(row_of(*network, "line").ends_with("B/s  line errors do not apply"));
}

// The PC's table as its screen shows it: with all 20 rows taken, an
// address that came since and has none is named.
TEST_F(PanelView, NamesTheAddressesThePcsScreenHasNoRowFor) {
  start();
  platform::screen_model& screen = platform::screen();
  screen.clear();
  for (int i = 0; i < 20; ++i) {
    const std::string body = "GP" + std::to_string(100 + i) + ",x";
    send(i * 0.01, with_checksum(body));
    screen.move_to(1, 2 + i);
    screen.write(body.c_str());
  }
  send(0.5, with_checksum("IIMWD,028.0,T,027.0,M,2.8,N,1.4,M"));
  const auto rows = update(1);
  ASSERT_TRUE(rows);
  EXPECT_EQ(row_of(*rows, "not in"), "not in the PC's table, the readout cannot show them: IIMWD");

  // A snapshot empties the table: the rest is on its way.
  screen.clear();
  const auto emptied = update(3.5);
  ASSERT_TRUE(emptied);
  EXPECT_EQ(row_of(*emptied, "not in"), "");
}

// NMEAMON_SHALLOW: the bell once a second while raised, the depth row
// marked; over 0.3 m above the setting; "depth lost" when the depth goes
// stale while raised; the journal and the exit report told.
TEST_F(PanelView, RingsAndMarksWhileTheWaterIsShallow) {
  start(alarm_under(3));
  ::testing::internal::CaptureStderr();
  // Depth in metres, each second: shallow from 5 s, 3.2 m (not enough to
  // end it) at 10 s, 3.4 m from 12 s; shallow again from 20 s, then silent.
  auto depth_at = [](int s) {
    if (s < 5) return "5.0";
    if (s < 10) return "2.5";
    if (s < 12) return "3.2";
    if (s < 20) return "3.4";
    return "2.8";
  };
  std::vector<int> rung;
  std::vector<std::string> drawn;
  std::string marked;
  for (int s = 0; s < 25; ++s) {
    // (A flush just before, so that the calendar second is the sentence's.)
    update(s + 0.1);
    send(s + 0.1, with_checksum(std::string("SDDBT,,f,") + depth_at(s) + ",M,,F"));
    for (double t = s + 0.1; t < s + 1; t += 0.25) {
      if (auto rows = update(t)) drawn = *rows;
      if (view->bell_due(now)) rung.push_back(s);
    }
    if (s == 8) marked = row_of(drawn, "SDDBT");
  }
  // Rung once a second while raised: from 5 s to 12 s, and again from 20 s.
  std::vector<int> expected;
  for (int s = 5; s < 12; ++s) expected.push_back(s);
  for (int s = 20; s < 25; ++s) expected.push_back(s);
  EXPECT_EQ(rung, expected);
  EXPECT_NE(marked.find("SHALLOW"), std::string::npos) << marked;

  // The depth falls silent while raised: depth lost, the bell goes on.
  std::optional<std::vector<std::string>> rows;
  for (double t = 25; t < 40; t += 0.5)
    if (auto r = update(t)) rows = r;
  ASSERT_TRUE(rows);
  EXPECT_NE(rows->front().find("depth lost"), std::string::npos) << rows->front();
  EXPECT_TRUE(view->bell_due(now));
  ASSERT_TRUE(view->next_update());
  EXPECT_LE(*view->next_update(), now + 1s) << "the bell's next second, sooner than the rows'";
  const std::string journal = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(journal.find("shallow-water alarm: "), std::string::npos) << journal;
  EXPECT_NE(journal.find("shallow-water alarm over: "), std::string::npos) << journal;

  view->report();
  ::testing::internal::CaptureStderr();
  platform::report_print();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "shallow-water alarm under 3 m: raised 2 times, first at 14:02:15, last at "
            "14:02:30, still raised at the end\n");
}

// A program that falls a whole ring behind loses the sentences after it,
// counted, and the ring's sentences come out in order.
TEST_F(PanelView, ARingThatIsFullDropsAndCountsTheRest) {
  start();
  const std::size_t sent = run::sentence_ring::capacity + 88;
  for (std::size_t i = 0; i < sent; ++i)
    send(static_cast<double>(i) * 0.001, with_checksum("GPXTE,A,A," + std::to_string(i)));
  EXPECT_EQ(ring.dropped(), 88u);
  std::vector<std::string> taken;
  ring.drain([&](std::string_view text, time_point) { taken.emplace_back(text); });
  ASSERT_EQ(taken.size(), run::sentence_ring::capacity);
  EXPECT_EQ(taken.front(), with_checksum("GPXTE,A,A,0"));
  EXPECT_EQ(taken.back(), with_checksum("GPXTE,A,A,511"));
  send(1, with_checksum("GPXTE,A,A,again"));
  ring.drain([&](std::string_view text, time_point) { taken.emplace_back(text); });
  EXPECT_EQ(taken.back(), with_checksum("GPXTE,A,A,again")) << "room again once drained";

  view->report();
  ::testing::internal::CaptureStderr();
  platform::report_print();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "instrument panel: 88 sentences not counted, coming faster than it was drawn\n");
}

// The ring between threads as the program uses it: two writers taking
// turns under one lock (the delivery's thread and the program's in halt),
// one reader draining as it flushes. Every sentence comes out once, in the
// order written, or is counted as dropped.
TEST(SentenceRing, HandsSentencesOverBetweenThreadsInOrder) {
  run::sentence_ring ring;
  constexpr int sentences = 20'000;
  std::mutex machine_lock;
  int written = 0;
  auto writer = [&] {
    for (;;) {
      std::lock_guard lock(machine_lock);
      if (written == sentences) return;
      const std::string text = "$GPXTE," + std::to_string(written++);
      ring.sentence({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }
  };
  std::atomic<bool> done{false};
  std::vector<int> read;
  std::thread reader([&] {
    auto take = [&] {
      ring.drain([&](std::string_view text, time_point) {
        read.push_back(std::stoi(std::string(text.substr(7))));
      });
    };
    while (!done.load()) take();
    take();
  });
  std::thread delivery(writer);
  std::thread halted(writer);
  delivery.join();
  halted.join();
  done = true;
  reader.join();
  EXPECT_EQ(read.size() + ring.dropped(), static_cast<std::size_t>(sentences));
  EXPECT_TRUE(std::is_sorted(read.begin(), read.end()));
  EXPECT_EQ(std::adjacent_find(read.begin(), read.end()), read.end()) << "none twice";
}

}  // namespace
}  // namespace panel_test
