// The binary with nothing to do: COM1 a serial port that sends nothing, the
// screen an 80x25 terminal that is read. No thread of it wakes and no timer
// is armed, before the line has sent anything and after it has sent a
// burst; a key still ends it at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/line/unique_fd.h"
#include "platform/pc/delivery.h"
#include "tests/support/pty.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/spawned.h"
#include "tests/support/threads.h"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

struct quiet_spell {
  long switches = -1;
  int armed = -1;
};

// Two seconds of the program's threads, once it has had one to settle.
quiet_spell watch(pid_t pid) {
  std::this_thread::sleep_for(1s);
  quiet_spell spell;
  const long before = support::program_switches(pid, pc::delivery::thread_name);
  std::this_thread::sleep_for(2s);
  spell.armed = support::armed_timers(pid);
  spell.switches = support::program_switches(pid, pc::delivery::thread_name) - before;
  return spell;
}

TEST(Idle, AQuietLineWakesNobodyBeforeABurstAndAfterIt) {
  int ends[2] = {-1, -1};
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 25;
  ASSERT_EQ(::openpty(&ends[0], &ends[1], nullptr, nullptr, &size), 0);
  const line::unique_fd master(ends[0]);
  const line::unique_fd terminal(ends[1]);
  ASSERT_EQ(::fcntl(master.get(), F_SETFL, O_NONBLOCK), 0);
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
    const quiet_spell before_burst = watch(binary.pid());
    EXPECT_EQ(before_burst.armed, 0) << "a timer is armed on a quiet line";
    EXPECT_LE(before_burst.switches, 1) << "the program woke on a quiet line";

    const std::string burst = "$IIDBT,0043.0,f,0013.1,M,0007.1,F*2C\r\n$IIHDT,293.5,T*2F\r\n";
    ASSERT_EQ(::write(com1_master.get(), burst.data(), burst.size()),
              static_cast<ssize_t>(burst.size()));
    const quiet_spell after_burst = watch(binary.pid());
    EXPECT_EQ(after_burst.armed, 0) << "a timer is still armed after the burst";
    EXPECT_LE(after_burst.switches, 1) << "the program went on waking after the burst";

    ASSERT_EQ(::write(master.get(), "q", 1), 1);
    EXPECT_EQ(binary.wait_exit(10s), 0);
  }
  reading = false;
  reader.join();
}

}  // namespace
