// What can be said of any nmea.log and any screen the monitor shows, whatever
// came down the line: each check returns the faults it found, one line each,
// so that a failing test names every one of them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace e2e {

using faults = std::vector<std::string>;

// One record of nmea.log: its date line and its bodies (without CR LF).
struct log_record {
  std::string date;
  std::vector<std::string> bodies;
};

struct parsed_log {
  std::vector<log_record> records;
  faults problems;  // empty when the file is whole records only
};

// A log holds only whole records: a date line "Www Mmm DD hh:mm:ss YYYY",
// at most 20 bodies of at most 74 bytes with no NUL, an empty line; every
// line ends in CR LF, and the file ends at the end of a record. (An empty
// body is an empty line too: a record ends at the empty line that a date
// line or the end of the file follows.)
parsed_log parse_log(std::string_view bytes);

// Every body of the log came down the line: it stands after a "$" in the
// stream, ended there by CR, LF or NUL, or cut at 74 bytes.
faults bodies_not_from(const parsed_log& log, std::string_view stream);

// The bottom of the screen: row 1 blank or a count line (" 0 sentences" to
// "20 sentences"), row 22 blank or "Depth: ...", row 23 blank or
// "Apparent wind Angle: ...", row 24 blank or "Heading: ...", row 25 blank;
// so nothing of the table is ever outside rows 2 to 21. Rows are 1-based,
// rows[0] being row 1; missing rows count as blank.
faults screen_faults(const std::vector<std::string>& rows);

// The readout agrees with the table, for instruments that send plain
// decimal numbers: while a slot holds IIDBT, IIVWR or IIVHW, row 22, 23 or
// 24 begins with what that body's fields, found by comma, say (depth in feet
// and metres; wind angle and side; headings and speed through the water),
// and it is blank while none does. Whatever follows is the tail of an earlier
// line, which the readout never clears. `slots` are the valid slots' bodies
// in table order (blank ones hold no address).
faults readout_faults(const std::vector<std::string>& rows, const std::vector<std::string>& slots);

}  // namespace e2e
