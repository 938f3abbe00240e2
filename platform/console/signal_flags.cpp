/*
 * Turns signals into flags that ordinary code polls: a handler only stores to an atomic and wakes
 * the waiter, leaving the real work outside signal context. The stop flag is never cleared, while
 * the redraw and resume flags are consumed by reading.
 */
#include "platform/console/signal_flags.h"

#include <signal.h>

#include <atomic>
#include <cerrno>

#include "platform/console/wake_latch.h"

namespace platform {

namespace {

std::atomic<bool> stop_flag{false};
std::atomic<bool> redraw_flag{false};
std::atomic<bool> resume_flag{false};
// A handler may interrupt code that is using the same flag; an atomic built on a lock could
// deadlock there.
static_assert(std::atomic<bool>::is_always_lock_free);

// Each handler sets its flag, then the latch; errno is the interrupted
// code's and is left as it was.
void flag_and_wake(std::atomic<bool>& flag) {
  int saved_errno = errno;
  // Stored before the wake, so that whoever wakes finds the flag already set.
  flag.store(true);
  wake();
  errno = saved_errno;
}

extern "C" void on_stop_signal(int) { flag_and_wake(stop_flag); }
extern "C" void on_resize_signal(int) { flag_and_wake(redraw_flag); }
extern "C" void on_continue_signal(int) { flag_and_wake(resume_flag); }

void catch_signal(int number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(number, &action, nullptr);
}

}  // namespace

void catch_console_signals() {
  ::signal(SIGPIPE, SIG_IGN);
  catch_signal(SIGINT, on_stop_signal);
  catch_signal(SIGTERM, on_stop_signal);
  catch_signal(SIGHUP, on_stop_signal);
  catch_signal(SIGWINCH, on_resize_signal);
  catch_signal(SIGCONT, on_continue_signal);
}

bool stop_requested() { return stop_flag.load(); }
void request_stop() { flag_and_wake(stop_flag); }
// Reads and clears in one step, so a signal landing in between is not lost; several before one
// call count as one.
bool take_redraw_request() { return redraw_flag.exchange(false); }
bool take_resume_request() { return resume_flag.exchange(false); }

}  // namespace platform
