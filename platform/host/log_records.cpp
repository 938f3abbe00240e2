/*
 * Keeps one line of status text in step with the outcome of the latest record: each note rebuilds
 * the text, and readers get a reference to the stored string.
 */
#include "platform/host/log_records.h"

#include "platform/host/clock.h"

namespace platform {

namespace {

struct log_records {
  std::string last_written;  // hh:mm:ss, empty before the first
  std::string text = "no record yet";
};

log_records& records() {
  static log_records the_records;
  return the_records;
}

}  // namespace

void note_record_written(calendar_time when) {
  log_records& r = records();
  r.last_written = clock_text(when);
  r.text = "record " + r.last_written;
}

void note_record_failed(const std::string& reason) {
  log_records& r = records();
  // A failure leaves last_written alone, so the time of the last good record stays in front of the
  // reason.
  r.text = r.last_written.empty() ? "record failed: " + reason
                                  : "record " + r.last_written + ", last failed: " + reason;
}

void note_log_not_writable(const std::string& file, const std::string& reason) {
  records().text = file + " not writable: " + reason;
}

const std::string& record_text() { return records().text; }

}  // namespace platform
