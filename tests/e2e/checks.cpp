/*
 * Checks a log's bytes and a screen's rows, and gives back each disagreement as text instead of
 * stopping at the first, so an empty list means none was found. Log bytes go through parse_log,
 * whose records bodies_not_from then looks up in the stream that was fed. Screen rows are judged
 * twice: screen_faults looks at their form alone, while readout_faults works out the expected text
 * from the slots and compares. The functions share no state; the one order needed is parsing
 * before the lookup.
 */
#include "tests/e2e/checks.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace e2e {

namespace {

constexpr std::size_t max_bodies = 20;
// Also the length at which bodies_not_from stops asking for a line end after a body, so the two
// checks must agree on it.
constexpr std::size_t max_body = 74;

// True for empty text, so callers fix the length first. The unsigned char matters: isdigit is
// undefined for negative values other than EOF.
bool digits(std::string_view text) {
  for (unsigned char c : text)
    if (!std::isdigit(c)) return false;
  return true;
}

// One of the three-letter names run together in `names`.
bool is_name(std::string_view word, std::string_view names) {
  // A match must start on a multiple of three: "nMo" is found in "SunMon" at 2 and refused, "Mon"
  // at 3 is taken.
  const std::size_t at = names.find(word);
  return at != std::string_view::npos && at % 3 == 0;
}

// "Www Mmm DD hh:mm:ss YYYY", the day of the month padded with a zero (or,
// as the C library's own date text has it, with a blank).
bool is_date_line(std::string_view line) {
  // With the length fixed at 24, every index and substr below is in range.
  if (line.size() != 24) return false;
  return is_name(line.substr(0, 3), "SunMonTueWedThuFriSat") &&
         is_name(line.substr(4, 3), "JanFebMarAprMayJunJulAugSepOctNovDec") && line[3] == ' ' &&
         line[7] == ' ' && std::string_view(" 0123").find(line[8]) != std::string_view::npos &&
         digits(line.substr(9, 1)) && line[10] == ' ' && digits(line.substr(11, 2)) &&
         line[13] == ':' && digits(line.substr(14, 2)) && line[16] == ':' &&
         digits(line.substr(17, 2)) && line[19] == ' ' && digits(line.substr(20, 4));
}

// " 0 sentences" to "20 sentences".
bool is_count_line(std::string_view line) {
  if (line.size() != 12 || line.substr(2) != " sentences" || !digits(line.substr(1, 1)))
    return false;
  // A blank gives 0 to 9, a 1 gives 10 to 19, and a 2 passes only before a 0, so "21 sentences" is
  // refused.
  return line[0] == ' ' || line[0] == '1' || (line[0] == '2' && line[1] == '0');
}

// Keeps printable ASCII and writes other bytes as hex, so a CR in a fault message reads \x0d
// instead of breaking the line.
std::string shown(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      static const char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Field k of a body: the text after its k-th comma up to the next one, or ""
// when it has fewer than k commas.
std::string field(const std::string& body, int k) {
  std::size_t at = 0;
  for (int comma = 0; comma < k; comma++) {
    at = body.find(',', at);
    if (at == std::string::npos) return "";
    at++;
  }
  // For the last field find gives npos; the huge count that results is clamped by substr to the
  // end of the body. With k = 0 this is the text before the first comma.
  return body.substr(at, body.find(',', at) - at);
}

std::string formatted(const char* format, double value) {
  // snprintf cuts longer results to 63 characters and the NUL.
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// What a readout row begins with for one body.
std::string depth_text(const std::string& body) {
  // An empty or missing field reads as 0. "IIDBT,12.3,f,3.7,M" gives "Depth: 12.3 feet, 3.7
  // metres".
  const double feet = std::strtod(field(body, 1).c_str(), nullptr);
  const double metres = std::strtod(field(body, 3).c_str(), nullptr);
  return formatted("Depth: %3.1f feet, ", feet) + formatted("%3.1f metres", metres);
}

// Any second field not starting with R counts as port, with the angle also given the other way
// round: 45 and L end in "Port (315 Rel)".
std::string wind_text(const std::string& body) {
  const auto angle = static_cast<float>(std::strtod(field(body, 1).c_str(), nullptr));
  return formatted("Apparent wind Angle: %3.0f degrees ", angle) +
         (field(body, 2).rfind('R', 0) == 0 ? "Starboard"
                                            : formatted("Port (%3.0f Rel)", 360.0f - angle));
}

std::string heading_text(const std::string& body) {
  // Fields are cut as text, not rounded: a heading of "123.9" shows as "123".
  const std::string speed = field(body, 5).substr(0, 5);
  const std::size_t comma = body.find(',');
  // Two commas in a row at the first comma mean field 1 is empty, which has its own row text,
  // without a heading or "Knots".
  if (comma != std::string::npos && body.compare(comma, 2, ",,") == 0)
    return "Heading:               Speed: " + speed;
  return "Heading: " + field(body, 1).substr(0, 3) + " T, " + field(body, 3).substr(0, 3) +
         " M, Speed: " + speed + " Knots";
}

}  // namespace

// Works in two passes, bytes into lines and then lines into records. A fault is noted and parsing
// goes on, so later records are still read.
parsed_log parse_log(std::string_view bytes) {
  parsed_log log;
  // Cut into lines at CR LF; a CR or LF alone is a fault.
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t end = bytes.find_first_of("\r\n", at);
    if (end == std::string_view::npos) {
      log.problems.push_back("the log ends inside a line: \"" + shown(bytes.substr(at)) + "\"");
      break;
    }
    // The text before a lone CR or LF is reported and not kept as a line. Going on one byte later
    // means that in LF CR LF only the first LF is at fault.
    if (bytes[end] != '\r' || end + 1 >= bytes.size() || bytes[end + 1] != '\n') {
      log.problems.push_back("a line break that is not CR LF after \"" +
                             shown(bytes.substr(at, end - at)) + "\"");
      at = end + 1;
      continue;
    }
    lines.emplace_back(bytes.substr(at, end - at));
    at = end + 2;
  }

  std::size_t i = 0;
  while (i < lines.size()) {
    if (!is_date_line(lines[i])) {
      log.problems.push_back("line " + std::to_string(i + 1) + " should be a date line: \"" +
                             shown(lines[i]) + "\"");
      // Skips one line at a time until a date line, where reading records picks up again.
      i++;
      continue;
    }
    log_record record{lines[i], {}};
    i++;
    // The record's end: an empty line followed by a date line or nothing.
    bool ended = false;
    for (; i < lines.size(); i++) {
      // An empty line followed by anything but a date is kept as a body, so an empty body does not
      // end its record early.
      if (lines[i].empty() && (i + 1 == lines.size() || is_date_line(lines[i + 1]))) {
        ended = true;
        i++;
        break;
      }
      record.bodies.push_back(lines[i]);
    }
    const std::string name = "the record of " + record.date;
    if (!ended) log.problems.push_back(name + " is not ended by an empty line");
    // Limits are only reported; the record keeps its bodies for the later checks.
    if (record.bodies.size() > max_bodies)
      log.problems.push_back(name + " has " + std::to_string(record.bodies.size()) + " bodies");
    for (const std::string& body : record.bodies) {
      if (body.size() > max_body)
        log.problems.push_back(name + " has a body of " + std::to_string(body.size()) +
                               " bytes: \"" + shown(body) + "\"");
      if (body.find('\0') != std::string::npos)
        log.problems.push_back(name + " has a NUL in \"" + shown(body) + "\"");
    }
    log.records.push_back(std::move(record));
  }
  return log;
}

faults bodies_not_from(const parsed_log& log, std::string_view stream) {
  faults found;
  for (const log_record& record : log.records) {
    for (const std::string& body : record.bodies) {
      const std::string start = "$" + body;
      bool came = false;
      // Tries each occurrence, as the first may be only the start of a longer sentence: "$GPAAA,1"
      // also matches inside "$GPAAA,12".
      for (std::size_t at = stream.find(start); at != std::string_view::npos && !came;
           at = stream.find(start, at + 1)) {
        const std::size_t after = at + start.size();
        // A body of full length may have been cut short, so what follows it in the stream is not
        // checked. A shorter one must end at a CR, LF or NUL.
        came = body.size() == max_body ||
               (after < stream.size() &&
                (stream[after] == '\r' || stream[after] == '\n' || stream[after] == '\0'));
      }
      if (!came)
        found.push_back("the record of " + record.date + " has a body that never came: \"" +
                        shown(body) + "\"");
    }
  }
  return found;
}

faults screen_faults(const std::vector<std::string>& rows) {
  faults found;
  // Rows count from 1, and one past the end reads as blank, so a short screen is no fault here.
  auto row = [&](int r) -> std::string {
    return r <= static_cast<int>(rows.size()) ? rows[r - 1] : "";
  };
  auto blank = [](const std::string& text) {
    return text.find_first_not_of(' ') == std::string::npos;
  };
  if (!blank(row(1)) && !is_count_line(row(1)))
    found.push_back("row 1 is not a count line: \"" + shown(row(1)) + "\"");
  const struct {
    int row;
    const char* prefix;
  } readout[] = {{22, "Depth: "}, {23, "Apparent wind Angle: "}, {24, "Heading: "}};
  for (const auto& line : readout) {
    const std::string text = row(line.row);
    if (!blank(text) && text.rfind(line.prefix, 0) != 0)
      found.push_back("row " + std::to_string(line.row) + " does not start with \"" + line.prefix +
                      "\": \"" + shown(text) + "\"");
  }
  if (!blank(row(25))) found.push_back("row 25 is written: \"" + shown(row(25)) + "\"");
  for (int r = 26; r <= static_cast<int>(rows.size()); r++)
    found.push_back("a row " + std::to_string(r) + " on a 25-row screen");
  return found;
}

faults readout_faults(const std::vector<std::string>& rows, const std::vector<std::string>& slots) {
  faults found;
  const struct {
    int row;
    const char* address;
    std::string (*text)(const std::string& body);
  } readout[] = {{22, "IIDBT", depth_text}, {23, "IIVWR", wind_text}, {24, "IIVHW", heading_text}};
  for (const auto& line : readout) {
    const std::string shown_row =
        line.row <= static_cast<int>(rows.size()) ? rows[line.row - 1] : "";
    const std::string* latest = nullptr;
    // The last match wins, so the slots must come oldest first. The pointer refers into slots,
    // which stays unchanged here.
    for (const std::string& slot : slots)
      if (slot.compare(0, 5, line.address) == 0) latest = &slot;
    const std::string expected = latest != nullptr ? line.text(*latest) : "";
    // Only the start of the row is compared, so trailing blanks or further text pass. Without a
    // matching slot the row must be blank.
    const bool agrees = latest != nullptr ? shown_row.rfind(expected, 0) == 0
                                          : shown_row.find_first_not_of(' ') == std::string::npos;
    if (agrees) continue;
    // The quote opened before the row's text is closed by whichever branch follows.
    std::string fault = "row " + std::to_string(line.row) + " is \"" + shown(shown_row);
    if (latest != nullptr) {
      fault.append("\" where \"").append(shown(*latest)).append("\" says \"");
      fault.append(expected).append("\"");
    } else {
      fault.append("\" where no slot holds ").append(line.address);
    }
    found.push_back(fault);
  }
  return found;
}

}  // namespace e2e
