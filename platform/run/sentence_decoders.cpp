#include "platform/run/sentence_decoders.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <utility>

namespace run {

namespace {

constexpr double metres_a_foot = 0.3048;
constexpr double metres_a_fathom = 1.8288;
constexpr std::size_t longest_number = 15;

// The body's fields at its commas, the address first; a field past the last
// reads as empty, as an empty field does.
class field_list {
 public:
  explicit field_list(std::string_view body) {
    std::size_t from = 0;
    while (count_ < fields_.size()) {
      const std::size_t comma = body.find(',', from);
      fields_[count_++] = body.substr(from, comma == std::string_view::npos ? comma : comma - from);
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
  }
  std::string_view operator[](std::size_t i) const { return i < count_ ? fields_[i] : ""; }
  std::size_t size() const { return count_; }

 private:
  std::array<std::string_view, 32> fields_{};
  std::size_t count_ = 0;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The sentence type of a standard five-character address ("DBT" of
// "SDDBT"); empty for a proprietary one ("PSMDC") or any other.
std::string_view type_of(const field_list& fields) {
  const std::string_view address = fields[0];
  if (address.size() != 5 || address[0] == 'P') return {};
  return address.substr(2);
}

void append_fixed(std::string& out, double value, int decimals) {
  std::array<char, 48> text{};
  auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value,
                                    std::chars_format::fixed, decimals);
  if (error != std::errc()) {
    out += '?';
    return;
  }
  out.append(text.data(), end);
}

void append_number(std::string& out, std::string_view field) {
  if (field.empty()) {
    out += "--";
    return;
  }
  const std::optional<decimal> number = read_decimal(field);
  if (!number) {
    out += '?';
    return;
  }
  append_fixed(out, number->value, number->decimals);
}

// What a unit letter says, as a table of the letters a field may hold.
struct unit_name {
  char letter;
  const char* text;
};
constexpr unit_name speed_units[] = {{'N', "kn"}, {'M', "m/s"}, {'K', "km/h"}, {'S', "mph"}};
constexpr unit_name distance_units[] = {{'N', "nm"}, {'K', "km"}, {'M', "m"}};
constexpr unit_name temperature_units[] = {{'C', "C"}, {'F', "F"}};

template <std::size_t n>
void append_unit(std::string& out, std::string_view field, const unit_name (&units)[n]) {
  if (field.size() == 1) {
    for (const unit_name& unit : units) {
      if (field[0] == unit.letter) {
        out += unit.text;
        return;
      }
    }
  }
  out += field.empty() ? "(no unit)" : "?";
}

// "5.7 kn"; "-- kn" for an empty value, "5.7 (no unit)" for an empty unit,
// and "--" when both are.
template <std::size_t n>
void append_quantity(std::string& out, std::string_view value, std::string_view unit,
                     const unit_name (&units)[n]) {
  append_number(out, value);
  if (value.empty() && unit.empty()) return;
  out += ' ';
  append_unit(out, unit, units);
}

// One of the letters a field may hold ("N" or "S"), "--" for none, else "?".
void append_letter(std::string& out, std::string_view field, std::string_view letters) {
  if (field.empty())
    out += "--";
  else if (field.size() == 1 && letters.find(field[0]) != std::string_view::npos)
    out += field;
  else
    out += '?';
}

// "4049.735" with "N" is 40 49.735N: degrees, then minutes with the decimals
// they were sent with; longitude's degrees in three digits.
void append_coordinate(std::string& out, std::string_view field, std::string_view hemisphere,
                       std::string_view letters, int degree_digits) {
  if (field.empty()) {
    out += "--";
    return;
  }
  const std::optional<decimal> number = read_decimal(field);
  if (!number || number->value < 0) {
    out += '?';
    return;
  }
  const double degrees = std::floor(number->value / 100);
  const double minutes = number->value - degrees * 100;
  const std::size_t start = out.size();
  append_fixed(out, degrees, 0);
  if (out.size() - start < static_cast<std::size_t>(degree_digits))
    out.insert(start, static_cast<std::size_t>(degree_digits) - (out.size() - start), '0');
  out += ' ';
  if (minutes < 10) out += '0';
  append_fixed(out, minutes, number->decimals);
  if (!hemisphere.empty()) append_letter(out, hemisphere, letters);
}

void append_position(std::string& out, const field_list& f, std::size_t latitude) {
  append_coordinate(out, f[latitude], f[latitude + 1], "NS", 2);
  out += ' ';
  append_coordinate(out, f[latitude + 2], f[latitude + 3], "EW", 3);
}

// The first of a sentence's speeds in different units that is not empty:
// knots, then the others; the first unit when all are.
void append_first_speed(std::string& out, const field_list& f,
                        std::initializer_list<std::size_t> value_fields) {
  for (std::size_t at : value_fields) {
    if (!f[at].empty()) {
      append_quantity(out, f[at], f[at + 1], speed_units);
      return;
    }
  }
  append_quantity(out, "", f[*value_fields.begin() + 1], speed_units);
}

// $IIDBT,103.7,f,31.62,M,17.28,F*1E
//   1 feet, 2 "f", 3 metres, 4 "M", 5 fathoms, 6 "F"
void describe_dbt(const field_list& f, std::string& out) {
  out += "depth ";
  append_number(out, f[3]);
  out += " m  ";
  append_number(out, f[1]);
  out += " ft";
  if (f[1].empty() && f[3].empty() && !f[5].empty()) {
    out += "  ";
    append_number(out, f[5]);
    out += " fm";
  }
}

// $SDDPT,2.58,0.00,100.0*5B
//   1 depth below the transducer (m), 2 offset of the transducer (m): to
//   the waterline when positive, to the keel when negative, 3 range (m)
void describe_dpt(const field_list& f, std::string& out) {
  out += "depth ";
  append_number(out, f[1]);
  out += " m";
  const std::optional<decimal> depth = read_decimal(f[1]);
  const std::optional<decimal> offset = read_decimal(f[2]);
  if (!depth || !offset || offset->value == 0) return;
  out += offset->value < 0 ? "  under keel " : "  below surface ";
  append_fixed(out, depth->value + offset->value, std::max(depth->decimals, offset->decimals));
  out += " m";
}

// $IIMWV,032.5,R,5.7,N,A*3B
//   1 angle (degrees clockwise from the bow), 2 "R" relative or "T" true,
//   3 speed, 4 its unit (K, M, N, S), 5 status ("A" valid, "V" not)
void describe_mwv_part(const field_list& f, std::string& out) {
  const std::string_view reference = f[2];
  out += reference == "R" ? "rel " : reference == "T" ? "true " : "? ";
  append_number(out, f[1]);
  out += ' ';
  append_quantity(out, f[3], f[4], speed_units);
  if (f[5] == "V") out += " invalid";
}

// $IIVWR,032.5,R,5.7,N,2.9,M,10.6,K*73
//   1 angle (0 to 180 degrees off the bow), 2 side ("L" port, "R"
//   starboard), 3 knots, 4 "N", 5 metres a second, 6 "M", 7 km/h, 8 "K"
// Some instruments fill in one speed only, or end after the knots.
void describe_vwr(const field_list& f, std::string& out) {
  out += "wind rel ";
  append_number(out, f[1]);
  const std::string_view side = f[2];
  out += side == "L" ? " port " : side == "R" ? " stbd " : side.empty() ? " -- " : " ? ";
  append_first_speed(out, f, {3, 5, 7});
}

// $IIHDG,293.0,,,1,E*35
//   1 the sensor's heading (magnetic, before deviation), 2 deviation,
//   3 "E" or "W", 4 variation, 5 "E" or "W"
void describe_hdg(const field_list& f, std::string& out) {
  out += "heading ";
  append_number(out, f[1]);
  out += " sensor";
  const std::pair<std::size_t, const char*> corrections[] = {{2, "  dev "}, {4, "  var "}};
  for (auto [at, label] : corrections) {
    if (f[at].empty() && f[at + 1].empty()) continue;
    out += label;
    append_number(out, f[at]);
    out += ' ';
    append_letter(out, f[at + 1], "EW");
  }
}

// $IIHDM,293.0,M*2A and $IIHDT,294.0,T*2D
//   1 heading, 2 "M" magnetic or "T" true
void describe_heading(const field_list& f, const char* reference, std::string& out) {
  out += "heading ";
  append_number(out, f[1]);
  out += reference;
}

// $IIVHW,294.0,T,293.0,M,4.82,N,8.93,K*5E
//   1 heading true, 2 "T", 3 heading magnetic, 4 "M", 5 speed through the
//   water in knots, 6 "N", 7 in km/h, 8 "K"
void describe_vhw(const field_list& f, std::string& out) {
  out += "heading ";
  append_number(out, f[1]);
  out += " T  ";
  append_number(out, f[3]);
  out += " M  STW ";
  append_first_speed(out, f, {5, 7});
}

// $GPRMC,113833.00,A,4338.996,N,00718.000,E,005.2,180.0,221226,002.1,E,A*30
//   1 time, 2 status ("A" valid, "V" warning), 3 latitude ddmm.mm, 4 "N"
//   or "S", 5 longitude dddmm.mm, 6 "E" or "W", 7 SOG (knots), 8 COG
//   (true), 9 date, 10 variation, 11 "E" or "W", 12 mode
void describe_rmc(const field_list& f, std::string& out) {
  if (f[2] == "V") {
    out += "no fix";
    return;
  }
  append_position(out, f, 3);
  out += "  SOG ";
  append_number(out, f[7]);
  out += " COG ";
  append_number(out, f[8]);
}

// $IIGGA,111153,4049.735,N,01415.680,E,1,07,1,0,M,47,M,,*4F
//   1 time, 2 latitude, 3 "N" or "S", 4 longitude, 5 "E" or "W", 6 fix
//   quality (0 none), 7 satellites in use, 8 HDOP, 9 altitude, 10 "M", ...
void describe_gga(const field_list& f, std::string& out) {
  constexpr const char* qualities[] = {"no fix",    "GPS",       "DGPS",   "PPS",      "RTK",
                                       "float RTK", "estimated", "manual", "simulated"};
  const std::optional<decimal> quality = read_decimal(f[6]);
  const bool known = quality && quality->decimals == 0 && quality->value >= 0 &&
                     quality->value < static_cast<double>(std::size(qualities));
  if (known && quality->value == 0) {
    out += qualities[0];
  } else {
    append_position(out, f, 2);
    out += "  ";
    out += known          ? qualities[static_cast<std::size_t>(quality->value)]
           : f[6].empty() ? "fix --"
                          : "fix ?";
  }
  if (f[7].empty()) return;
  out += "  ";
  append_number(out, f[7]);
  out += " sats";
}

// $IIGLL,4049.735,N,01415.680,E,111153,A*3C
//   1 latitude, 2 "N" or "S", 3 longitude, 4 "E" or "W", 5 time, 6 status
//   ("A" valid, "V" not), 7 mode
void describe_gll(const field_list& f, std::string& out) {
  if (f[6] == "V") {
    out += "no fix";
    return;
  }
  append_position(out, f, 1);
}

// $IIVTG,277.0,T,276.0,M,4.7,N,8.7,K*54
//   1 COG true, 2 "T", 3 COG magnetic, 4 "M", 5 SOG knots, 6 "N", 7 SOG
//   km/h, 8 "K", 9 mode
// Before NMEA 2.0 the letters were left out: $GPVTG,054.7,034.4,005.5,010.2
//   1 COG true, 2 COG magnetic, 3 SOG knots, 4 SOG km/h
void describe_vtg(const field_list& f, std::string& out) {
  const bool lettered = f.size() > 5 || f[2] == "T";
  const std::size_t cog_magnetic = lettered ? 3 : 2;
  const std::size_t knots = lettered ? 5 : 3;
  const std::size_t kmh = lettered ? 7 : 4;
  out += "SOG ";
  if (f[knots].empty() && !f[kmh].empty()) {
    append_number(out, f[kmh]);
    out += " km/h";
  } else {
    append_number(out, f[knots]);
    out += " kn";
  }
  out += "  COG ";
  append_number(out, f[1]);
  out += " T  ";
  append_number(out, f[cog_magnetic]);
  out += " M";
}

// $IIMTW,17.5,C*10
//   1 water temperature, 2 its unit ("C")
void describe_mtw(const field_list& f, std::string& out) {
  out += "water ";
  append_quantity(out, f[1], f[2], temperature_units);
}

// $IIVLW,01234.5,N,000.00,N*7C
//   1 total distance through the water, 2 "N" (nautical miles), 3 since
//   the last reset, 4 "N"
void describe_vlw(const field_list& f, std::string& out) {
  out += "log ";
  append_quantity(out, f[1], f[2], distance_units);
  out += "  trip ";
  append_quantity(out, f[3], f[4], distance_units);
}

// The types one sentence describes, and how.
struct decoder {
  std::string_view type;
  void (*describe)(const field_list&, std::string&);
};
constexpr decoder decoders[] = {
    {"DBT", describe_dbt},
    {"DPT", describe_dpt},
    {"VWR", describe_vwr},
    {"HDG", describe_hdg},
    {"HDM", [](const field_list& f, std::string& out) { describe_heading(f, " M", out); }},
    {"HDT", [](const field_list& f, std::string& out) { describe_heading(f, " T", out); }},
    {"VHW", describe_vhw},
    {"RMC", describe_rmc},
    {"GGA", describe_gga},
    {"GLL", describe_gll},
    {"VTG", describe_vtg},
    {"MTW", describe_mtw},
    {"VLW", describe_vlw},
};

}  // namespace

void append_decimal(std::string& out, decimal number) {
  append_fixed(out, number.value, number.decimals);
}

checksum_state sentence_checksum(std::string_view sentence) {
  const std::size_t star = sentence.find('*', 1);
  if (star == std::string_view::npos) return checksum_state::absent;
  std::uint8_t sum = 0;
  for (std::size_t i = 1; i < star; ++i) sum ^= static_cast<std::uint8_t>(sentence[i]);
  if (sentence.size() < star + 3) return checksum_state::failed;
  const int high = hex_value(sentence[star + 1]);
  const int low = hex_value(sentence[star + 2]);
  if (high < 0 || low < 0) return checksum_state::failed;
  return (high << 4 | low) == sum ? checksum_state::passed : checksum_state::failed;
}

std::string_view sentence_body(std::string_view sentence) {
  if (sentence.empty()) return {};
  const std::string_view rest = sentence.substr(1);
  return rest.substr(0, rest.find('*'));
}

bool names_address(std::string_view body) {
  if (body.size() < 5 || (body.size() > 5 && body[5] != ',')) return false;
  return std::all_of(body.begin(), body.begin() + 5,
                     [](char c) { return is_digit(c) || (c >= 'A' && c <= 'Z'); });
}

std::optional<decimal> read_decimal(std::string_view field) {
  if (field.empty() || field.size() > longest_number) return std::nullopt;
  const bool negative = field[0] == '-';
  if (negative || field[0] == '+') field.remove_prefix(1);
  int digits = 0;
  int decimals = 0;
  bool point = false;
  for (char c : field) {
    if (c == '.' && !point) {
      point = true;
    } else if (is_digit(c)) {
      ++digits;
      if (point) ++decimals;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0) return std::nullopt;
  double value = 0;
  if (field[0] == '.') {
    // from_chars wants a digit before the point.
    std::array<char, longest_number + 2> text{'0'};
    std::copy(field.begin(), field.end(), text.begin() + 1);
    std::from_chars(text.data(), text.data() + field.size() + 1, value, std::chars_format::fixed);
  } else {
    std::from_chars(field.data(), field.data() + field.size(), value, std::chars_format::fixed);
  }
  return decimal{negative ? -value : value, decimals};
}

bool gives_depth(std::string_view body) {
  const std::string_view type = type_of(field_list(body));
  return type == "DBT" || type == "DPT";
}

std::optional<decimal> depth_metres(std::string_view body) {
  const field_list f(body);
  const std::string_view type = type_of(f);
  if (type == "DBT") {
    if (std::optional<decimal> metres = read_decimal(f[3])) return metres;
    if (std::optional<decimal> feet = read_decimal(f[1]))
      return decimal{feet->value * metres_a_foot, 2};
    if (std::optional<decimal> fathoms = read_decimal(f[5]))
      return decimal{fathoms->value * metres_a_fathom, 2};
    return std::nullopt;
  }
  if (type == "DPT") {
    std::optional<decimal> depth = read_decimal(f[1]);
    const std::optional<decimal> offset = read_decimal(f[2]);
    if (depth && offset && offset->value < 0) {
      depth->value += offset->value;
      depth->decimals = std::max(depth->decimals, offset->decimals);
    }
    return depth;
  }
  return std::nullopt;
}

int meaning_slot(std::string_view body) {
  if (body.size() < 6 || body.substr(2, 4) != "MWV,") return 0;  // before splitting the fields
  const field_list f(body);
  return type_of(f) == "MWV" && f[2] == "T" ? 1 : 0;
}

void describe(std::string_view first, std::string_view second, std::string& out) {
  const field_list f(first.empty() ? second : first);
  const std::string_view type = type_of(f);
  if (type == "MWV") {
    // Relative and true wind, each from its own sentence.
    out += "wind ";
    if (!first.empty()) describe_mwv_part(f, out);
    if (!first.empty() && !second.empty()) out += "  ";
    if (!second.empty()) describe_mwv_part(field_list(second), out);
    return;
  }
  for (const decoder& d : decoders) {
    if (d.type == type) {
      d.describe(f, out);
      return;
    }
  }
}

ais_report ais_kind(std::string_view sentence) {
  if (sentence.empty() || sentence[0] != '!') return ais_report::none;
  const std::string_view type = type_of(field_list(sentence_body(sentence)));
  if (type == "VDM") return ais_report::other_vessel;
  if (type == "VDO") return ais_report::own_ship;
  return ais_report::none;
}

std::optional<std::uint32_t> first_part_mmsi(std::string_view body) {
  constexpr std::size_t characters = 7;  // 42 bits: bits 0 to 37 are within
  const field_list f(body);
  const std::string_view payload = f[5];
  if (f[2] != "1" || payload.size() < characters) return std::nullopt;
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < characters; ++i) {
    const char c = payload[i];
    if (c < '0' || c > 'w' || (c > 'W' && c < '`')) return std::nullopt;
    int value = c - '0';
    if (value > 40) value -= 8;
    bits = bits << 6 | static_cast<std::uint64_t>(value);
  }
  // Bit 0 is the payload's first; bits 38 to 41 are below the MMSI.
  return static_cast<std::uint32_t>(bits >> 4 & 0x3FFFFFFF);
}

}  // namespace run
