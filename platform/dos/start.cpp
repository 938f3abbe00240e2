// The DOS program's start and end around the monitor's main: the console is
// found out, Ctrl-C and Ctrl-Break are turned into a key and a critical
// error into a failed call, so that the monitor always ends through its own
// clean-up and gives the serial vector back. The vectors taken here are
// given back at the end; lost records are reported after the monitor's
// termination message.
#include <cstdint>

#include "platform/dos/dos.h"

// The monitor's entry point, compiled under this name.
int nmea_main();

namespace {

constexpr int ctrl_break_vector = 0x1B;
constexpr int ctrl_c_vector = 0x23;
constexpr int critical_error_vector = 0x24;

}  // namespace

extern "C" int dos_main() {
  dos::console_start();
  const std::uint32_t old_ctrl_break = dos::read_vector(ctrl_break_vector);
  const std::uint32_t old_ctrl_c = dos::read_vector(ctrl_c_vector);
  const std::uint32_t old_critical_error = dos::read_vector(critical_error_vector);
  dos::write_vector(ctrl_break_vector, dos::far_address_of(dos_break_handler));
  dos::write_vector(ctrl_c_vector, dos::far_address_of(dos_break_handler));
  dos::write_vector(critical_error_vector, dos::far_address_of(dos_critical_handler));

  const int status = nmea_main();

  dos::report_file_failures();
  dos::write_vector(critical_error_vector, old_critical_error);
  dos::write_vector(ctrl_c_vector, old_ctrl_c);
  dos::write_vector(ctrl_break_vector, old_ctrl_break);
  return status;
}
