// NMEAMON.COM on DOSBox, a PC with a UART, an interrupt controller, a BIOS
// and a DOS that nobody here wrote, against the Linux build fed the same
// bytes: the records of nmea.log and the last screen must be the same.
//
// DOSBox's COM1 is a nullmodem that connects to the test once the monitor
// raises DTR (the last step of install), so nothing is sent before the
// driver can take it. The Linux build is the monitor in-process on the
// virtual line clock (the monitor rig), fed the bytes DOSBox was sent, each
// at the moment it was sent. Neither the records nor the screen depend on
// how fast either machine runs: every quiet stretch is well past 30 seconds,
// and every burst is short of it, or the record falls due within a stretch
// of bytes outside any sentence, which change neither.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/line/host_line.h"
#include "serial/serial.h"
#include "tests/dos/harness.h"
#include "tests/e2e/checks.h"
#include "tests/e2e/mixed_stream.h"
#include "tests/e2e/pane.h"
#include "tests/support/monitor_rig.h"
#include "tests/support/recordings.h"

namespace {

using namespace std::chrono_literals;
using namespace dos;
using std::chrono::milliseconds;

// ---- The script of two records, on both machines ----

TEST(Dosbox, TwoRecordsAndTheLastScreenAreTheLinuxBuildsByteForByte) {
  require_tools();
  dosbox_session dos(monitor_then_dump());
  ASSERT_TRUE(dos.wait_connected(120s)) << "the monitor never raised DTR on COM1\n"
                                        << dos.dosbox_output();
  script_runner script(dos);

  // A burst from one recording (about 5 seconds of line), quiet past 31
  // seconds, one byte: the first record.
  script.send(recording_lines("paccup-start-2008-07-14.nmea", 0, 80));
  script.quiet_until(33s);
  ASSERT_TRUE(script.nudge_until_records(1, 90s)) << "no first record\n" << dos.file("NMEA.LOG");
  // Another burst from another recording, quiet, one byte: the second.
  const milliseconds second_burst = script.elapsed();
  script.send(recording_lines("sarima-v-2006-01-14.nmea", 100, 80));
  script.quiet_until(second_burst + 33s);
  ASSERT_TRUE(script.nudge_until_records(2, 90s)) << "no second record\n" << dos.file("NMEA.LOG");
  // The last record cleared the screen: a few sentences more, the readout's
  // among them, fill it down to the readout rows before the key, so that
  // the termination message scrolls the screen.
  script.send(recording_lines("paccup-start-2008-07-14.nmea", 174, 36) + idle_tail());
  dos_run on_dos;
  drain_and_end(dos, "q", on_dos);
  if (HasFatalFailure()) return;
  const std::string& dos_log = on_dos.log;

  const linux_run on_linux = run_on_linux(script.sent());
  EXPECT_EQ(on_linux.message, "\r\nProgram Terminated.\r\n\r\n");
  expect_same_screen(on_linux.screen, on_dos.screen);
  // The readout left the cursor low enough for the message to reach the
  // bottom and scroll the screen up, the count line off the top.
  EXPECT_EQ(std::make_pair(on_dos.screen.col, on_dos.screen.row), std::make_pair(1, 25));
  EXPECT_EQ(on_dos.screen.rows.at(24), std::string(80, ' '));
  EXPECT_EQ(on_dos.screen.rows.at(22).substr(0, 19), "Program Terminated.");
  EXPECT_NE(on_dos.screen.rows.at(0).substr(2), " sentences" + std::string(68, ' '));

  const e2e::parsed_log dos_records = e2e::parse_log(dos_log);
  const e2e::parsed_log linux_records = e2e::parse_log(on_linux.log);
  EXPECT_EQ(dos_records.problems, e2e::faults{}) << dos_log;
  EXPECT_EQ(linux_records.problems, e2e::faults{}) << on_linux.log;
  ASSERT_EQ(dos_records.records.size(), 2u) << dos_log;
  ASSERT_EQ(linux_records.records.size(), 2u) << on_linux.log;
  EXPECT_EQ(without_dates(dos_log, dos_records), without_dates(on_linux.log, linux_records));
  EXPECT_GE(seconds_between(dos_records.records[0].date, dos_records.records[1].date), 31);
  for (const e2e::parsed_log* log : {&dos_records, &linux_records})
    for (const e2e::log_record& record : log->records) EXPECT_FALSE(record.bodies.empty());

  const monitor_memory memory(on_dos.memory);
  ASSERT_EQ(memory.problem(), "");
  EXPECT_EQ(counters_in(memory), line_counters{});
  expect_given_back(on_dos, memory);
}

// ---- The queue and the counters under DOSBox's UART ----

TEST(Dosbox, MoreThanTheQueueWrittenAtOnceCrossesTheLineWholeAndInOrder) {
  require_tools();
  dosbox_session dos(monitor_then_dump());
  ASSERT_TRUE(dos.wait_connected(120s)) << dos.dosbox_output();
  script_runner script(dos);
  // Three times the queue at once, about 13 seconds of line: no record falls
  // due. DOSBox's UART takes it at the line rate; the handler has to keep up
  // byte by byte, and the main loop within the queue.
  const std::string burst = recording_lines("sarima-v-2006-01-14.nmea", 0, 200) + idle_tail();
  ASSERT_GT(burst.size(), 3u * queue_size);
  script.send(burst);
  dos_run on_dos;
  drain_and_end(dos, "q", on_dos);
  if (HasFatalFailure()) return;

  const linux_run on_linux = run_on_linux(script.sent());
  expect_same_screen(on_linux.screen, on_dos.screen);
  EXPECT_EQ(on_dos.log, "");
  EXPECT_EQ(on_linux.log, "");

  const monitor_memory memory(on_dos.memory);
  ASSERT_EQ(memory.problem(), "");
  EXPECT_EQ(counters_in(memory), line_counters{});
  EXPECT_EQ(on_linux.counters, line_counters{});
  // Every byte went into the queue and came out.
  const dos::queue_account queue = dos::account_for_stream(memory, burst, queue_size);
  EXPECT_TRUE(queue.whole) << "the indices or the ring are not the stream's";
  EXPECT_EQ(queue.backlog, 0);
  expect_given_back(on_dos, memory);
}

TEST(Dosbox, BreaksOnTheLineAreCountedAndTakeNothingFromTheSentences) {
  require_tools();
  // Not transparent: the nullmodem then carries DTR to the test, and a
  // break from it. It connects at once, so wait for the driver's DTR.
  dos::session_setup setup = monitor_then_dump();
  setup.nullmodem = "transparent:0";
  dosbox_session dos(setup);
  ASSERT_TRUE(dos.wait_connected(120s)) << dos.dosbox_output();
  ASSERT_TRUE(dos.wait_dtr(true, 120s)) << "the monitor never raised DTR";
  script_runner script(dos);
  // Breaks between sentences, and one inside a sentence, which the handler
  // takes as a line status and not as a byte of it.
  script.send("$GPAAA,before\r\n");
  script.send_break();
  script.send("$GPBBB,be");
  script.send_break();
  script.send("tween\r\n");
  script.send_break();
  script.send_break();
  script.send(recording_lines("paccup-start-2008-07-14.nmea", 174, 36) + idle_tail());
  dos_run on_dos;
  drain_and_end(dos, "q", on_dos);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(dos.wait_dtr(false, 1s)) << "DTR stayed up after the program";

  const linux_run on_linux = run_on_linux(script.sent());
  expect_same_screen(on_linux.screen, on_dos.screen);
  bool joined = false;
  for (const std::string& row : on_dos.screen.rows)
    joined = joined || row.rfind("GPBBB,between ", 0) == 0;
  EXPECT_TRUE(joined) << "the break inside a sentence left a mark in it";
  const monitor_memory memory(on_dos.memory);
  ASSERT_EQ(memory.problem(), "");
  // DOSBox's UART reports each break with a framing error as well, as real
  // UARTs do (the character's stop bit is missing too); our emulated 8250
  // reports the break alone.
  line_counters breaks;
  breaks.break_detect = 4;
  line_counters breaks_framed = breaks;
  breaks_framed.frame_error = 4;
  EXPECT_EQ(counters_in(memory), breaks_framed);
  EXPECT_EQ(on_linux.counters, breaks);
  expect_given_back(on_dos, memory);
}

TEST(Dosbox, ALoopSlowerThanTheLineLosesBytesAtTheQueueAndNotAtTheUart) {
  require_tools();
  // A CPU far too slow for the monitor's loop (a few hundred instructions a
  // millisecond), but not for its handler: the queue fills and drops what
  // comes while it is full; the UART is always read in time.
  dos::session_setup setup = monitor_then_dump();
  setup.cycles = "fixed 300";
  dosbox_session dos(setup);
  ASSERT_TRUE(dos.wait_connected(120s)) << dos.dosbox_output();
  script_runner script(dos);
  const std::string burst = recording_lines("sarima-v-2006-01-14.nmea", 0, 200) + idle_tail();
  script.send(burst);
  dos_run on_dos;
  drain_and_end(dos, "q", on_dos);
  if (HasFatalFailure()) return;

  const monitor_memory memory(on_dos.memory);
  ASSERT_EQ(memory.problem(), "");
  EXPECT_EQ(counters_in(memory), line_counters{}) << "the handler fell behind the UART";
  // The ring, oldest byte first, is not the stream's last 2048 bytes: some
  // were dropped between them.
  const std::string ring = memory.bytes("queue", queue_size);
  const auto newest = static_cast<std::size_t>(memory.word("input_index"));
  std::string oldest_first;
  for (std::size_t k = 1; k <= static_cast<std::size_t>(queue_size); k++)
    oldest_first += ring[(newest + k) % queue_size];
  EXPECT_NE(oldest_first, burst.substr(burst.size() - queue_size)) << "no byte was dropped";
  // How much of the stream the queue's last 2048 bytes were taken from.
  std::size_t at = burst.size();
  for (std::size_t k = oldest_first.size(); k-- > 0 && at > 0;)
    at = burst.rfind(oldest_first[k], at - 1);
  std::cout << "the queue's last " << queue_size << " bytes came from the last "
            << burst.size() - at << " bytes of the stream\n";
  // Whatever was lost, the screen keeps its layout. The termination message
  // scrolled it up by as many rows as it went past the bottom (up to three):
  // one of those shifts, taken back, gives a screen without faults.
  std::vector<std::string> above;
  for (std::string row : on_dos.screen.rows) {
    if (row.rfind("Program Terminated.", 0) == 0) break;
    row.erase(row.find_last_not_of(' ') + 1);
    above.push_back(row);
  }
  e2e::faults fewest;
  for (std::size_t shift = 0; shift <= 3; shift++) {
    std::vector<std::string> before(shift, "");
    before.insert(before.end(), above.begin(), above.end());
    const e2e::faults found = e2e::screen_faults(before);
    if (shift == 0 || found.size() < fewest.size()) fewest = found;
  }
  EXPECT_EQ(fewest, e2e::faults{});
  expect_given_back(on_dos, memory);
}

// ---- A clock set back while the monitor runs ----

TEST(Dosbox, AClockSetBackAnHourGoesOnRecordingEvery31Seconds) {
  require_tools();
  // CLOCKJMP.COM sets the clock to noon, and back to 11:00:00.5 three
  // seconds after the monitor has enabled COM1's interrupts. With a sentence
  // every half second, the first record comes 31 s after the jump and the
  // next 31 s after that, as after start-up; without the monitor's care, no
  // record would come until 12:00:31 again, an hour on.
  dosbox_session dos({.programs = {NMEAMON_DOS_CLOCK_JUMP, NMEAMON_DOS_MONITOR}});
  ASSERT_TRUE(dos.wait_connected(120s)) << dos.dosbox_output();
  script_runner script(dos);
  const auto records = [&] { return e2e::parse_log(dos.file("NMEA.LOG")).records.size(); };
  while (records() < 2 && script.elapsed() < 100s) {
    script.send("$IIMTW,016,C*3A\r\n");
    std::this_thread::sleep_for(500ms);
  }
  dos.key("q");
  ASSERT_EQ(dos.wait_exit(60s), 0) << "DOSBox did not end after the key\n" << dos.dosbox_output();

  const std::string log = dos.file("NMEA.LOG");
  const e2e::parsed_log parsed = e2e::parse_log(log);
  EXPECT_EQ(parsed.problems, e2e::faults{}) << log;
  std::vector<std::string> times;
  for (const e2e::log_record& record : parsed.records) {
    times.push_back(record.date.substr(11, 8));  // "Www Mmm DD hh:mm:ss YYYY"
    EXPECT_EQ(record.bodies, std::vector<std::string>{"IIMTW,016,C*3A"}) << log;
  }
  EXPECT_EQ(times, (std::vector<std::string>{"11:00:31", "11:01:02"})) << log;
}

// ---- The readout's single precision ----

TEST(Dosbox, ThePortSideAngleIsSinglePrecisionAsOnLinux) {
  require_tools();
  dosbox_session dos(monitor_then_dump());
  ASSERT_TRUE(dos.wait_connected(120s)) << dos.dosbox_output();
  script_runner script(dos);
  // 0.5000001 is 0.50000012 as a float, and 360 minus that 359.5 in single
  // precision, which shows as 360; kept at the FPU's double precision it
  // would be 359.49999988 and show as 359.
  script.send("$IIVWR,0.5000001,L\r\n" + idle_tail());
  dos_run on_dos;
  drain_and_end(dos, "q", on_dos);
  if (HasFatalFailure()) return;

  const linux_run on_linux = run_on_linux(script.sent());
  expect_same_screen(on_linux.screen, on_dos.screen);
  const std::string wind = "Apparent wind Angle:   1 degrees Port (360 Rel)";
  EXPECT_TRUE(std::any_of(on_dos.screen.rows.begin(), on_dos.screen.rows.end(),
                          [&](const std::string& row) { return row.starts_with(wind); }))
      << "no row starts with \"" << wind << "\"";
}

// ---- A UART whose FIFO an earlier program left on ----

TEST(Dosbox, AFifoLeftOnByAnEarlierProgramIsSwitchedOffAndTheLineWorks) {
  require_tools();
  // DOSBox's UART is a 16550A: with its FIFO on, IIR reads 0xC4 or 0xCC
  // for received data, which no case of the handler matches.
  dosbox_session dos({.programs = {NMEAMON_DOS_FIFO_ON, NMEAMON_DOS_MONITOR, NMEAMON_DOS_SCRDUMP}});
  ASSERT_TRUE(dos.wait_connected(120s)) << dos.dosbox_output();
  script_runner script(dos);
  script.send(recording_lines("paccup-start-2008-07-14.nmea", 174, 36) + idle_tail());
  dos_run on_dos;
  drain_and_end(dos, "q", on_dos);
  if (HasFatalFailure()) return;

  const linux_run on_linux = run_on_linux(script.sent());
  expect_same_screen(on_linux.screen, on_dos.screen);
  ASSERT_EQ(on_dos.registers.count("iir"), 1u);
  EXPECT_EQ(on_dos.registers.at("iir") & 0xC0, 0) << "the FIFO is still on";
  const monitor_memory memory(on_dos.memory);
  ASSERT_EQ(memory.problem(), "");
  EXPECT_EQ(counters_in(memory), line_counters{});
  expect_given_back(on_dos, memory);
}

// ---- How it ends: a key or Ctrl-C, always through cleanup ----
//
// (Ctrl-Break cannot be typed here: DOSBox makes no break of Ctrl+Pause,
// Ctrl+Break or Ctrl+Scroll Lock sent to its window, and the monitor runs
// on as if no key had come.)

struct ending {
  const char* legend;
  const char* key;  // as xdotool names it
};
void PrintTo(const ending& e, std::ostream* out) { *out << e.legend; }

class Ending : public testing::TestWithParam<ending> {};

TEST_P(Ending, PrintsTheMessageAtTheCursorAndGivesEverythingBack) {
  require_tools();
  dosbox_session dos(monitor_then_dump());
  ASSERT_TRUE(dos.wait_connected(120s)) << dos.dosbox_output();
  script_runner script(dos);
  script.send("$GPAAA,1\r\n$GPBBB,2\r\n$GPAAA,3\r\n$GPCCC,100%s%n\r\n" + idle_tail());
  dos_run on_dos;
  drain_and_end(dos, GetParam().key, on_dos);
  if (HasFatalFailure()) return;

  const linux_run on_linux = run_on_linux(script.sent());
  expect_same_screen(on_linux.screen, on_dos.screen);
  EXPECT_EQ(on_dos.screen.rows.at(4).substr(0, 20), "Program Terminated. ");
  const monitor_memory memory(on_dos.memory);
  ASSERT_EQ(memory.problem(), "");
  expect_given_back(on_dos, memory);
}

INSTANTIATE_TEST_SUITE_P(Dosbox, Ending,
                         testing::Values(ending{"Key", "q"}, ending{"CtrlC", "ctrl+c"}),
                         [](const auto& info) { return std::string(info.param.legend); });

}  // namespace

// ---- The clock against DOS's own date and time ----

TEST(Dosbox, TheClockIsDossDateAndTimeAtEveryTickOfADayAndOnTheHardDates) {
  require_tools();
  // CLOCKCHK.COM sets each count itself, with the timer masked: as fast as
  // DOSBox goes.
  dosbox_session dos({.programs = {NMEAMON_DOS_CLOCK_CHECK}, .cycles = "max"});
  ASSERT_EQ(dos.wait_exit(300s), 0) << dos.dosbox_output();
  const std::string report = dos.file("CLOCK.TXT");
  long ticks = -1;
  long tick_differences = -1;
  long texts = -1;
  long text_differences = -1;
  ASSERT_EQ(std::sscanf(report.c_str(), "ticks %ld differ %ld texts %ld differ %ld", &ticks,
                        &tick_differences, &texts, &text_differences),
            4)
      << report;
  constexpr long ticks_a_day = 0x1800B0;
  EXPECT_GT(ticks, ticks_a_day + 4 * (ticks_a_day / 97)) << "every tick of a day, and a sample";
  EXPECT_EQ(tick_differences, 0) << report;
  EXPECT_GT(texts, 86400 / 59) << report;
  EXPECT_EQ(text_differences, 0) << report;
}

// ---- The screen in another video mode or page ----

struct video_setup {
  const char* legend;
  const char* program;  // run before the monitor
  const char* colours;  // SCREEN.TXT's colours line: the blinking ones, blinking off
};
void PrintTo(const video_setup& v, std::ostream* out) { *out << v.legend; }

class VideoSetup : public testing::TestWithParam<video_setup> {};

TEST_P(VideoSetup, TheMonitorWritesTheActivePageInTheColoursUnderTheCursor) {
  require_tools();
  dosbox_session dos({.programs = {GetParam().program, NMEAMON_DOS_MONITOR, NMEAMON_DOS_SCRDUMP}});
  ASSERT_TRUE(dos.wait_connected(120s)) << dos.dosbox_output();
  script_runner script(dos);
  // Rows from the top to the depth line, and no readout row below it: the
  // termination message, which follows, does not scroll the screen (a BIOS
  // may fill the row a scroll brings with colours of its own).
  script.send(
      "$IIDBT,039.3,f,011.9,M,006.5,F*12\r\n$GPAAA,1\r\n$IIMTW,016,C*3A\r\n"
      "$IIDBT,040.1,f,012.2,M,006.7,F*10\r\n" +
      idle_tail());
  dos_run on_dos;
  drain_and_end(dos, "q", on_dos);
  if (HasFatalFailure()) return;

  // SCRDUMP.COM reads the cells back through the BIOS, which knows the
  // mode's video memory and the page.
  const linux_run on_linux = run_on_linux(script.sent());
  expect_same_screen(on_linux.screen, on_dos.screen);
  const std::string dump = dos.file("SCREEN.TXT");
  const std::size_t colours = dump.find("colours ");
  ASSERT_NE(colours, std::string::npos) << dump;
  EXPECT_EQ(dump.substr(colours, dump.find('\r', colours) - colours),
            std::string("colours ") + GetParam().colours);
}

INSTANTIATE_TEST_SUITE_P(Dosbox, VideoSetup,
                         testing::Values(video_setup{"ColourPage1", NMEAMON_DOS_PAGE_1, "1E"},
                                         video_setup{"Monochrome", NMEAMON_DOS_MONO, "0F"}),
                         [](const auto& info) { return std::string(info.param.legend); });

// ---- A full table at a slow PC's pace ----

// Whole lines of a recording from byte at on, as many as fit in a number of
// bytes; at moves on past them.
std::string recording_stretch(const std::string& all, std::size_t& at, std::size_t bytes) {
  const std::size_t end = all.rfind('\n', at + bytes - 1) + 1;
  std::string lines = all.substr(at, end - at);
  at = end;
  return lines;
}

TEST(Dosbox, AFullTableForAMinuteAt800CyclesLosesNothingAndEndsAsTheLinuxBuild) {
  require_tools();
  // DOSBox's CPU at 800 instructions a millisecond, about what a 386SX-16
  // does with this program (README, Performance).
  dos::session_setup setup = monitor_then_dump();
  setup.cycles = "fixed 800";
  dosbox_session dos(setup);
  ASSERT_TRUE(dos.wait_connected(120s)) << dos.dosbox_output();
  script_runner script(dos);
  // A recording whose first 21 lines bring 21 addresses, so that all 20
  // slots are in use from the first second on: 27 s of it at the line rate,
  // then 6 s of bytes outside any sentence, in which the record falls due on
  // either machine (30 to 31 s after start by DOS's clock, at 31 s by the
  // rig's), then 26 s more, which fill the emptied table again within 5 s.
  // The next record would fall due 2 s after the end.
  constexpr std::size_t line_bytes_a_second = 480;
  const std::string all = support::recording("sarima-v-2006-01-14.nmea");
  std::size_t at = 0;
  std::string stream = recording_stretch(all, at, 27 * line_bytes_a_second);
  stream += std::string(6 * line_bytes_a_second, '\n');
  stream += recording_stretch(all, at, 26 * line_bytes_a_second);
  stream += idle_tail();
  script.send_paced(stream);
  dos_run on_dos;
  drain_and_end(dos, "q", on_dos);
  if (HasFatalFailure()) return;

  const monitor_memory memory(on_dos.memory);
  ASSERT_EQ(memory.problem(), "");
  EXPECT_EQ(counters_in(memory), line_counters{});
  const dos::queue_account queue = dos::account_for_stream(memory, stream, queue_size);
  EXPECT_TRUE(queue.whole) << "bytes were dropped at the queue";
  EXPECT_EQ(queue.backlog, 0) << "the monitor had not caught up with the line";

  const linux_run on_linux = run_on_linux(script.sent());
  expect_same_screen(on_linux.screen, on_dos.screen);
  const e2e::parsed_log dos_records = e2e::parse_log(on_dos.log);
  const e2e::parsed_log linux_records = e2e::parse_log(on_linux.log);
  EXPECT_EQ(dos_records.problems, e2e::faults{}) << on_dos.log;
  ASSERT_EQ(dos_records.records.size(), 1u) << on_dos.log;
  ASSERT_EQ(linux_records.records.size(), 1u) << on_linux.log;
  EXPECT_EQ(dos_records.records[0].bodies.size(), 20u);
  EXPECT_EQ(without_dates(on_dos.log, dos_records), without_dates(on_linux.log, linux_records));
  expect_given_back(on_dos, memory);
}
