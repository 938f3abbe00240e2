/*
 * Plays a serial driver on a simulated PC whose program waits in halt, and measures what a burst,
 * an idle wait and an untaken key cost in thread switches. Building a halting_pc attaches its
 * machine, installs the driver and hooks a counting handler on the interrupt vector; destroying it
 * cleans up and detaches. A scenario builds one board, feeds its line or writes to a descriptor,
 * and returns plain figures. The counters and the attached machine are shared, so boards must live
 * one at a time.
 */
#include "tests/run/halted_program.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>

#include "platform/api/pic_regs.h"
#include "platform/api/uart_regs.h"
#include "serial/serial.h"
#include "tests/support/threads.h"

namespace halted {

using namespace std::chrono_literals;

std::atomic<int> taken_by_program{0};
std::atomic<int> taken_elsewhere{0};

namespace {

// A handler before the driver's that notes on which thread each interrupt
// was taken.
std::thread::id program_thread;

void noting_isr() {
  ++(std::this_thread::get_id() == program_thread ? taken_by_program : taken_elsewhere);
  serial_isr();
}

}  // namespace

halting_pc::halting_pc(run::watched_input watched)
    : machine(line, line),
      delivery(run::delivery::start(
                   machine, line, [] {}, {}, std::move(watched))
                   .value()) {
  pc::attach(&machine);
  install();
  program_thread = std::this_thread::get_id();
  taken_by_program = 0;
  taken_elsewhere = 0;
  // Hooked last, once the thread's id is noted and the counters are zero, so that the first
  // interrupt through it is already counted on the right side.
  setvect(pic_master_vector_base + com1_irq, noting_isr);
  EXPECT_FALSE(delivery->halt(nullptr, 0, 50ms).interrupted) << "the line was not quiet";
}

halting_pc::~halting_pc() {
  cleanup();
  pc::attach(nullptr);
}

std::string take_all(std::string& got) {
  for (std::int16_t c; (c = sgetch()) >= 0;) got.push_back(static_cast<char>(c));
  return got;
}

burst_taken take_a_burst_halted() {
  halting_pc board;
  burst_taken burst;
  const long thread_before = support::thread_switches(run::delivery::thread_name);
  burst.sent = std::string(96, 'x');
  board.line.feed(burst.sent);
  while (burst.got.size() < burst.sent.size() && burst.every_halt_interrupted) {
    // The 10 s bound turns a lost interrupt into a false flag, which ends the loop instead of
    // hanging the test.
    burst.every_halt_interrupted = board.delivery->halt(nullptr, 0, 10s).interrupted;
    ++burst.halts;
    take_all(burst.got);
  }
  burst.thread_switches = support::thread_switches(run::delivery::thread_name) - thread_before;
  return burst;
}

idle_halt halt_until_a_descriptor_is_ready() {
  halting_pc board;
  idle_halt idle;
  const int done = ::eventfd(0, EFD_CLOEXEC);
  EXPECT_GE(done, 0);
  const long thread_before = support::thread_switches(run::delivery::thread_name);
  long thread_during = -1;
  std::thread watcher([&] {
    std::this_thread::sleep_for(300ms);
    // Both figures are sampled before the write, so the wake-up it causes is not in them.
    idle.armed_timers = support::armed_timers(::getpid());
    thread_during = support::thread_switches(run::delivery::thread_name);
    const std::uint64_t one = 1;
    EXPECT_EQ(::write(done, &one, sizeof one), 8);
  });
  pollfd waits[1] = {{done, POLLIN, 0}};
  const long halting_before = support::this_thread_switches();
  idle.outcome = board.delivery->halt(waits, 1, std::nullopt);
  idle.halting_switches = support::this_thread_switches() - halting_before;
  // The join comes before thread_during is read: the watcher writes it without a lock.
  watcher.join();
  idle.descriptor_readable = (waits[0].revents & POLLIN) != 0;
  idle.thread_switches = thread_during - thread_before;
  ::close(done);
  return idle;
}

waiting_key a_key_the_program_does_not_take() {
  int keys[2];
  EXPECT_EQ(::pipe(keys), 0);
  std::atomic<int> reports{0};
  waiting_key key;
  {
    // The inner block destroys the board before the pipe it watches is closed.
    halting_pc board({keys[0], [&] { ++reports; }});
    // The program runs without halting; the key is never taken.
    EXPECT_EQ(::write(keys[1], "q", 1), 1);
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (reports == 0 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(1ms);
    const long after_report = support::thread_switches(run::delivery::thread_name);
    std::this_thread::sleep_for(200ms);
    key.reports = reports;
    key.thread_switches = support::thread_switches(run::delivery::thread_name) - after_report;
  }
  ::close(keys[0]);
  ::close(keys[1]);
  return key;
}

}  // namespace halted
