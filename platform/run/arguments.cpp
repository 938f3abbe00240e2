/*
 * Turns the command line into a decision for main: boot the machine, or stop with an exit status.
 * Arguments are checked in full before one is answered, so an unknown word anywhere wins over a
 * valid option. The answer itself is a fixed text that goes through one shared print helper, whose
 * result becomes the exit status. Errors go to standard error, which keeps standard output for the
 * text asked for.
 */
#include "platform/run/arguments.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace run {

namespace {

// The exit status of an argument the program does not take.
constexpr int usage_error = 2;

// The settings told of here are read from the environment in main, not in this file, so a change
// to them there needs one here too. The text goes out through fputs, so a percent sign in it would
// need no doubling.
constexpr char usage[] =
    "Usage: [NMEAMON_COM1=WIRING] [NMEAMON_CAPTURE=FILE] [NMEAMON_SHALLOW=M]\n"
    "       [NMEAMON_SPEED=N] nmeamon\n"
    "       nmeamon --help | --version\n"
    "\n"
    "Shows the latest sentence of each kind from a boat's NMEA 0183 instruments on\n"
    "an 80x25 screen, and every 30 seconds appends a snapshot of them to nmea.log\n"
    "in the current directory. Any key ends it, as do SIGINT, SIGTERM and SIGHUP.\n"
    "When standard output is not a terminal it draws nothing and only logs.\n"
    "\n"
    "NMEAMON_COM1, read at start-up, says what its serial port COM1 is wired to:\n"
    "  NMEAMON_COM1=/dev/ttyUSB0            a serial port; unset, /dev/ttyS0\n"
    "  NMEAMON_COM1=passage.nmea            a capture file or FIFO, replayed as it\n"
    "                                       came (a timed capture, a Signal K or\n"
    "                                       gpsfake log), a plain one at line speed\n"
    "  NMEAMON_COM1=tcp:192.168.1.10:10110  an NMEA server over TCP (tcp:HOST:PORT)\n"
    "  NMEAMON_COM1=udp:10110               NMEA datagrams to a port (udp:PORT)\n"
    "  NMEAMON_COM1=gpsd:localhost          a gpsd (gpsd:HOST[:PORT], port 2947)\n"
    "  NMEAMON_COM1=sim                     the built-in instrument, to try it out\n"
    "The URL forms tcp://HOST:PORT, udp://:PORT and gpsd://HOST[:PORT] work too.\n"
    "A serial port that another program (gpsd) reads is refused.\n"
    "\n"
    "NMEAMON_CAPTURE=passage.nmea, also read at start-up, appends every byte COM1\n"
    "receives to that file, to replay it later with NMEAMON_COM1=passage.nmea;\n"
    "each sentence carries the time it came, in a TAG block, unless\n"
    "NMEAMON_CAPTURE_FORM=plain asks for the bytes alone.\n"
    "\n"
    "In a terminal taller than 25 rows, row 26 is a status line, and from row 27\n"
    "an instrument panel tells of each sentence kind: how often it comes, how old\n"
    "the last is, whether its checksums pass, and what it says; and of the line's\n"
    "errors and AIS.\n"
    "\n"
    "NMEAMON_SHALLOW=2.5, also read at start-up, sets an alarm for shallow water:\n"
    "while a depth is under 2.5 m the panel says so and the terminal's bell rings\n"
    "once a second.\n"
    "\n"
    "NMEAMON_SPEED=N runs a replay N times as fast (0.1 to 1000), its records the\n"
    "same; NMEAMON_SPEED=max as fast as it goes, ending at the end of the file.\n"
    "A timed capture's replay dates its records with the boat's times.\n"
    "\n"
    "Options:\n"
    "  --help     show this and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "More in nmeamon(1).\n";

// NMEAMON_VERSION must be a macro that expands to a quoted string, since adjacent literals are
// joined at compile time.
constexpr char version[] = "nmeamon " NMEAMON_VERSION "\n";

// Standard output that cannot take the text (a full disk, a closed pipe) is
// an error too, not a silent success.
int print(const char* text, const char* what) {
  // fputs may only fill stdio's buffer; the flush makes the write happen here, while its failure
  // can still change the exit status.
  if (std::fputs(text, stdout) == EOF || std::fflush(stdout) == EOF) {
    std::fprintf(stderr, "nmeamon: cannot write the %s: %s\n", what, std::strerror(errno));
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}

}  // namespace

// Takes argv as main received it: "--version --help" prints the version and gives 0, while "--help
// extra" prints no help and gives 2.
std::optional<int> answer_arguments(int argc, const char* const* argv) {
  if (argc <= 1) return std::nullopt;
  for (int i = 1; i < argc; ++i) {
    // The view compares characters, where comparing the bare pointers would compare addresses.
    std::string_view argument = argv[i];
    if (argument != "--help" && argument != "--version") {
      std::fprintf(stderr, "nmeamon: unknown argument '%s'; nmeamon --help tells what it takes\n",
                   argv[i]);
      // The first unknown argument ends the check, so later ones are not named.
      return usage_error;
    }
  }
  // The first asked for is answered.
  if (std::string_view(argv[1]) == "--help") return print(usage, "help");
  // The loop let only two words through, so argv[1] is "--version" here.
  return print(version, "version");
}

}  // namespace run
