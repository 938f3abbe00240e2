// The monitor's log (platform::log_name, in the working folder): it is
// appended to for the whole run, so COM1 may not replay it and a capture
// may not append to it.
#pragma once

#include <string>

namespace line {

// Whether path is that log, or would be once created: through symbolic
// links (to the file or to a folder), hard links and relative paths alike.
// An existing file is known by its device and inode; a missing one by its
// folder's and its name.
bool is_the_log(const std::string& path);

}  // namespace line
