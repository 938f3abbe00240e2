/*
 * Builds a gpsd line as a tcp_line whose watch request and reply filtering come from a
 * gpsd_session.
 */
#include "platform/line/gpsd_line.h"

#include <memory>
#include <utility>

namespace line {

opened<tcp_line> open_gpsd(std::string name, const std::string& host, const std::string& port,
                           platform::clock_fn clock) {
  // Each call makes a new session and hands over its ownership, so no two lines share one.
  return tcp_line::open(std::move(name), host, port, std::move(clock),
                        std::make_unique<gpsd_session>());
}

}  // namespace line
