// PROFILE.COM: what the pieces of a monitor's pass cost on DOS, each timed
// by the BIOS tick count over at least two seconds of calls: the services a
// pass calls at every byte (the clock, the keyboard, the queue), and what a
// completed sentence draws (the count line, the slot's row, the readout of a
// full table, the BIOS cursor moved when the monitor halts). It writes PROFILE.TXT, a line each:
// "NAME NANOSECONDS CALLS", the time a call takes with the loop's own share taken off; the
// dos_profile driver turns that into DOSBox cycles, which are instructions.
// It is linked with the monitor and the platform, whose table it fills with
// the opening lines of a real recording (sarima-v, 2006).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "monitor/nmea.h"
#include "platform/api/services.h"
#include "platform/dos/bios.h"
#include "platform/dos/dos.h"
#include "serial/serial.h"

namespace {

constexpr std::uint16_t bios_data_segment = 0x0040;
constexpr std::uint16_t timer_count = 0x006C;
constexpr std::uint32_t span_ticks = 37;           // two seconds of the timer
constexpr double nanoseconds_a_tick = 54925439.0;  // 65536 / 1193180 s

// The first 20 addresses of the recording, as the monitor keeps them.
constexpr const char* table[max_sentences] = {
    "IIZDA,111152,14,01,2006,,*58",
    "IIHVM,1,E*27",
    "IIZTG,111152,002142,0*57",
    "IIMWD,026.0,T,025.0,M,1.9,N,1.0,M*4E",
    "IIVTG,277.0,T,276.0,M,4.7,N,8.7,K*54",
    "IIAPB,A,A,0.45,R,N,,,,,0,208.0,M,,*09",
    "IIBWC,111153,,,,,209.0,T,208.0,M,1.70,N,0*2E",
    "IIDBT,103.7,f,31.62,M,17.28,F*1E",
    "IIGGA,111153,4049.735,N,01415.680,E,1,07,1,0,M,47,M,,*4F",
    "IIGLL,4049.735,N,01415.680,E,111153,A*3C",
    "IIHDG,293.0,,,1,E*35",
    "IIHDM,293.0,M*2A",
    "IIHDT,294.0,T*2D",
    "IIRSA,-20,A,,V*78",
    "IIMWV,090.0,T,3.0,N,A*31",
    "PNATD,II,,A,A,A,,,,,,*22",
    "IIVHW,294.0,T,293.0,M,4.82,N,8.93,K*5E",
    "IIVPW,0.00,N,0.00,M*52",
    "IIVWR,032.5,R,5.7,N,2.9,M,10.6,K*73",
    "IIVWT,090.0,R,3.0,N,1.5,M,5.6,K*42",
};

std::uint32_t ticks() { return dos::peek<std::uint32_t>(bios_data_segment, timer_count); }

// Nanoseconds a call of what, over at least span_ticks from a tick's edge.
template <class Work>
double time_calls(Work what, long& calls) {
  const std::uint32_t before = ticks();
  while (ticks() == before) {
  }
  const std::uint32_t start = ticks();
  std::uint32_t now = start;
  calls = 0;
  do {
    what();
    calls++;
    now = ticks();
  } while (now - start < span_ticks);
  return static_cast<double>(now - start) * nanoseconds_a_tick / static_cast<double>(calls);
}

text_file* report = nullptr;
double loop_share = 0;

template <class Work>
void profile(const char* name, Work what) {
  long calls = 0;
  const double each = time_calls(what, calls) - loop_share;
  char line[80];
  std::snprintf(line, sizeof line, "%s %.0f %ld\n", name, each, calls);
  file_puts(report, line);
}

}  // namespace

extern "C" int dos_main() {
  dos::console_start();
  clrscr();
  for (int i = 0; i < max_sentences; i++)
    std::memcpy(sentence[i], table[i], std::strlen(table[i]) + 1);
  sentence_cnt = max_sentences;
  report = file_open_append("PROFILE.TXT");
  if (report == nullptr) return 1;

  long calls = 0;
  loop_share = time_calls([] {}, calls);
  profile("time_now", [] { time_now(); });
  profile("kbhit", [] { kbhit(); });
  profile("sgetch_empty", [] { sgetch(); });
  profile("count_line", [] {
    char text[80];
    std::snprintf(text, sizeof text, "%2d sentences", sentence_cnt);
    gotoxy(1, 1);
    cputs(text);
  });
  profile("slot_row", [] {
    gotoxy(1, 9);
    clreol();
    cputs(sentence[7]);
  });
  profile("print_vals", [] { print_vals(); });
  // Its parts in the C library: a field read, a figure formatted.
  profile("strtod", [] {
    static volatile double read;
    read = std::strtod("103.7", nullptr);
    static_cast<void>(read);
  });
  profile("snprintf_3.1f", [] {
    char text[40];
    std::snprintf(text, sizeof text, "%3.1f", 103.7);
  });
  // What halt adds after a sentence: the BIOS cursor moved to the console's.
  profile("place_cursor", [] {
    static int row = 1;
    row = row == 1 ? 2 : 1;
    gotoxy(1, row);
    dos::console_place_cursor();
  });
  profile("date_text", [] { date_text(time_now()); });
  return file_close(report) ? 0 : 1;
}
