// The log's records as the text files note them, for the status line: the
// time of the last one written, and why the last one failed when it did.
// Each is a "record", never a "log": on a boat the log is the distance log.
// Main thread only, like the text files.
#pragma once

#include <string>

#include "platform/api/services.h"

namespace platform {

void note_record_written(calendar_time when);
void note_record_failed(const std::string& reason);
// Before the first record: the log file cannot be written, and why.
void note_log_not_writable(const std::string& file, const std::string& reason);

// What the records come to, e.g. "record 14:02:11", "no record yet",
// "record 14:02:11, last failed: No space left on device".
const std::string& record_text();

}  // namespace platform
