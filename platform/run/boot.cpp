// The process's own entry point. It boots the emulated PC around the monitor:
// wires COM1 to what NMEAMON_COM1 names (with a raw capture of it when
// NMEAMON_CAPTURE names a file), runs the PC's clocks at NMEAMON_SPEED for a
// replay, sets up the terminal and the signals, the status line and the
// instrument panel (with the shallow-water alarm that NMEAMON_SHALLOW sets),
// starts the interrupt delivery, runs the monitor, then powers off (terminal
// and port restored, the capture written out) and prints the exit report
// after the monitor's termination message.

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/console/console.h"
#include "platform/console/wake_latch.h"
#include "platform/host/pc_clock.h"
#include "platform/host/posix_io.h"
#include "platform/host/report.h"
#include "platform/host/text_file.h"
#include "platform/line/capture.h"
#include "platform/line/file_line.h"
#include "platform/line/open_line.h"
#include "platform/line/watched_line.h"
#include "platform/pc/machine.h"
#include "platform/run/arguments.h"
#include "platform/run/halt.h"
#include "platform/run/panel_view.h"
#include "platform/run/replay_progress.h"
#include "platform/run/running_pc.h"
#include "platform/run/sentence_ring.h"
#include "platform/run/shallow_alarm.h"
#include "platform/run/status_line.h"

// The monitor's main, renamed by the build.
int nmea_main();

namespace {

// What cannot be used, in one line on standard error: the exit status.
int refused(const std::string& why) {
  std::fprintf(stderr, "nmeamon: %s\n", why.c_str());
  return EXIT_FAILURE;
}

}  // namespace

int main(int argc, char** argv) {
  // Standard input, output and error that a launcher left closed are the
  // null device, before anything is opened: else COM1's device or socket
  // would take one of their numbers and receive the screen.
  if (!platform::open_standard_descriptors()) {
    std::fputs("nmeamon: a standard descriptor is closed and /dev/null cannot be opened\n", stderr);
    return EXIT_FAILURE;
  }

  // Only the character type follows the user's locale (to know whether the
  // terminal speaks UTF-8); numbers are always read and shown the C way.
  std::setlocale(LC_CTYPE, "");

  // --help and --version; the monitor itself takes no arguments.
  if (std::optional<int> status = run::answer_arguments(argc, argv)) return *status;

  try {
    const platform::result<double> speed = platform::speed_setting(std::getenv("NMEAMON_SPEED"));
    if (!speed) return refused(speed.error());
    const run::shallow_setting shallow = run::read_shallow(std::getenv("NMEAMON_SHALLOW"));
    if (!shallow.error.empty()) return refused(shallow.error);
    line::open_result com1 = line::open_com1(std::getenv("NMEAMON_COM1"));
    if (!com1) return refused(com1.error());
    line::host_line& com1_line = *com1.value();
    if (speed.value() != 1 && !com1_line.is_replay())
      return refused("NMEAMON_SPEED=" + std::string(std::getenv("NMEAMON_SPEED")) +
                     ": a live line comes at its own pace; only a replay (NMEAMON_COM1 naming "
                     "a capture file) runs at another speed");
    // Before any thread reads it.
    platform::set_pc_speed(speed.value());
    line::opened_capture opened =
        line::open_capture(std::getenv("NMEAMON_CAPTURE"), std::getenv("NMEAMON_CAPTURE_FORM"),
                           com1_line.fd(), {com1_line.name(), com1_line.is_feed()});
    if (!opened) return refused(opened.error());
    line::capture* capture = opened.value().get();
    if (capture) com1_line.set_capture(capture);

    // A replay tells how far it has come: at max on standard error, at
    // another speed than 1x on the status line.
    const auto* replay = dynamic_cast<const line::file_line*>(&com1_line);
    std::optional<run::replay_progress> progress;
    if (platform::the_pc_clock().is_virtual() && replay != nullptr) {
      progress.emplace(
          com1_line.name(),
          [replay] {
            return run::replay_progress::figures{replay->bytes_read(), replay->file_size(),
                                                 replay->lines_given()};
          },
          platform::is_terminal(STDERR_FILENO) && !platform::is_terminal(STDOUT_FILENO));
      run::set_before_halt([&progress] { progress->tick(); });
    }

    int status = EXIT_FAILURE;
    std::optional<std::string> not_started;
    const std::string wiring = com1_line.name();
    line::line_figures figures;
    {
      // The machine takes COM1's line through the status line's watch; a
      // change of the link wakes the main thread to show it. What the
      // source sends reaches the panel through the ring, framed by a
      // network feed's live feed (no line errors there), else by the watch.
      auto ring =
          std::make_unique<run::sentence_ring>([] { return platform::the_pc_clock().now(); });
      line::watched_line watched(com1_line, figures, [] { platform::wake(); });
      watched.set_sentence_tap(ring.get());
      run::pc_view pc{.speed = speed.value(),
                      .clock = [] { return platform::the_pc_clock().now(); },
                      .position = {}};
      if (replay != nullptr)
        pc.position = [replay] { return std::pair(replay->bytes_read(), replay->file_size()); };
      run::status_line status_line(wiring, figures, std::move(pc));
      pc::machine machine(watched, watched);
      run::panel_view panel(
          {shallow.metres, !watched.is_feed(), platform::clock_text}, *ring,
          machine.uart().errors_raised(), platform::the_pc_clock().now(),
          [] { return platform::the_pc_clock().calendar(); }, &platform::the_pc_clock());
      pc::attach(&machine);
      platform::console_boot();
      platform::console_show_status(&status_line);
      platform::console_show_panel(&panel);
      // A log that cannot be written is told of now, not at the first
      // record half a minute on.
      platform::check_appendable(platform::log_name);
      {
        auto running = run::running_pc::start(
            machine, watched, [capture](std::optional<std::chrono::nanoseconds> wait) {
              if (capture) capture->before_wait(wait);
            });
        if (running)
          status = nmea_main();
        else
          not_started = running.error();
      }
      if (capture) capture->close();
      pc::attach(nullptr);
      // The last screen is drawn and the terminal given back before the
      // exit report, which follows the termination message.
      platform::console_power_off();
      platform::console_show_status(nullptr);
      platform::console_show_panel(nullptr);
      panel.report();
    }
    run::set_before_halt({});
    if (progress) progress->finish();
    if (not_started) return refused(*not_started);
    platform::report_set(wiring + " at the end", line::link_down_report(wiring, figures));
    com1.value().reset();  // gives the port its settings back
    platform::report_print();
    return status;
  } catch (const std::exception& error) {
    // What the standard library throws (out of memory, say).
    platform::console_power_off();
    return refused(error.what());
  }
}
