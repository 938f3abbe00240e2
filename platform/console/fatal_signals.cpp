// A fatal signal still gives the terminal back, then takes its usual course
// with the handler that was there before (a sanitizer's, or the default). A
// fault the processor raised comes again when the handler returns, now to
// that handler; a signal that was sent is sent again.
#include "platform/console/fatal_signals.h"

#include <signal.h>

#include <cstddef>
#include <iterator>

#include "platform/console/terminal_modes.h"
#include "platform/host/posix_io.h"

namespace platform {

namespace {

constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};
struct sigaction previous_fatal[std::size(fatal_signals)];

extern "C" void on_fatal_signal(int number, siginfo_t* info, void*) {
  restore_modes();
  restore_blocking();
  for (std::size_t i = 0; i < std::size(fatal_signals); ++i) {
    if (fatal_signals[i] == number) ::sigaction(number, &previous_fatal[i], nullptr);
  }
  bool sent = info == nullptr || info->si_code <= 0 || number == SIGABRT || number == SIGQUIT;
  if (sent) ::raise(number);
}

}  // namespace

void catch_fatal_signals() {
  for (std::size_t i = 0; i < std::size(fatal_signals); ++i) {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    ::sigaction(fatal_signals[i], &action, &previous_fatal[i]);
  }
}

}  // namespace platform
