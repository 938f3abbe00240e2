/*
 * Runs the program between two ptys, one as its terminal and one as COM1, and samples its threads
 * at rest. A reader thread drains the terminal while the calling thread takes one spell, writes
 * two sentences to COM1, takes another and types the key. The reader stops only after the block
 * holding the binary has ended, and is joined before the descriptor it reads is closed.
 */
#include "tests/e2e/quiet_binary.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/line/unique_fd.h"
#include "platform/run/delivery.h"
#include "tests/support/pty.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/spawned.h"
#include "tests/support/threads.h"

namespace e2e {

namespace {

using namespace std::chrono_literals;

// Two seconds of the program's threads, once it has had one to settle.
quiet_spell watch(pid_t pid) {
  // The first count is taken after this second, which keeps start-up, or the handling of the
  // burst, out of the difference.
  std::this_thread::sleep_for(1s);
  quiet_spell spell;
  const long before = support::program_switches(pid, run::delivery::thread_name);
  std::this_thread::sleep_for(2s);
  spell.armed = support::armed_timers(pid);
  spell.switches = support::program_switches(pid, run::delivery::thread_name) - before;
  return spell;
}

}  // namespace

quiet_run run_the_binary_quiet() {
  quiet_run run;
  int ends[2] = {-1, -1};
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 25;
  if (::openpty(&ends[0], &ends[1], nullptr, nullptr, &size) != 0) return run;
  const line::unique_fd master(ends[0]);
  const line::unique_fd terminal(ends[1]);
  // Non-blocking, so that a read with no output returns and the reader sees its flag cleared; a
  // blocking one could hold up join() for ever.
  if (::fcntl(master.get(), F_SETFL, O_NONBLOCK) != 0) return run;
  // The screen is read all the while, so that nothing waits on it.
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    char buffer[4096];
    while (reading) {
      if (::read(master.get(), buffer, sizeof buffer) <= 0) std::this_thread::sleep_for(10ms);
    }
  });
  const support::pty_master com1 = support::open_pty_master();
  const line::unique_fd com1_master(com1.fd);

  support::scratch_folder scratch;
  {
    support::spawned binary({NMEAMON_BINARY,
                             com1.slave_name,
                             {terminal.get(), terminal.get(), terminal.get()},
                             scratch.path});
    run.before_burst = watch(binary.pid());
    const std::string burst = "$IIDBT,0043.0,f,0013.1,M,0007.1,F*2C\r\n$IIHDT,293.5,T*2F\r\n";
    run.started = ::write(com1_master.get(), burst.data(), burst.size()) ==
                  static_cast<ssize_t>(burst.size());
    // After a short write after_burst keeps its -1 values, distinct from a measured 0.
    if (run.started) run.after_burst = watch(binary.pid());
    if (::write(master.get(), "q", 1) == 1) run.exit_status = binary.wait_exit(10s);
  }
  reading = false;
  reader.join();
  return run;
}

}  // namespace e2e
