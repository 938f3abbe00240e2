// The user nobody, whom a test that runs as root (as CI does) becomes to see
// what an ordinary user sees: root writes anywhere and opens any port.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace support {

// nobody's user and group id.
inline constexpr uid_t nobody_id = 65534;

// Gives this process's root privileges up for nobody's: empty when done, or
// when there were none to give up; else why not.
std::string become_nobody();

// What body returns, run in a child that has become nobody; what went wrong
// when the child could not run it.
std::string as_nobody(const std::function<std::string()>& body);

}  // namespace support
