// The real recordings from boats that tests, benchmarks and fuzz seeds read
// (tests/data/real unless NMEAMON_TESTDATA_DIR names another folder).
#pragma once

#include <string>
#include <string_view>

namespace support {

// The path of a recording. Throws std::runtime_error, with one line that
// names the file and the folder it was looked for in, when it is not there.
std::string recording_path(std::string_view name);
// A whole recording, as bytes; throws as recording_path does.
std::string recording(std::string_view name);

}  // namespace support
