// What the instrument panel reads in a sentence, whatever talker sent it:
// its checksum, its address, and what the sentence types it knows say.
//
// A sentence is its bytes from "$" or "!" to before CR or LF; its body is
// what follows that first character up to its first "*", the checksum's
// mark. The body's fields are split at its commas, field 0 being the
// address ("SDDPT": talker SD, type DPT). Every decoder finds its fields by
// position, so any width reads right and any talker is decoded; an empty
// field shows as "--" (never as 0), one that is not a plain number as "?".
// What the decoders write is printable ASCII only, whatever the sentence
// held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace run {

enum class checksum_state : std::uint8_t {
  passed,  // "*hh" is the exclusive or of the body
  failed,  // it is not, or what follows "*" is not two hex digits
  absent,  // no "*": the sentence carries no checksum
};

// $IIHDM,293.0,M*2A: the exclusive or of "IIHDM,293.0,M" is 0x2A. Either
// case of hex digit is read; whatever follows the two digits is not looked
// at (as the status line's count of bad checksums does).
checksum_state sentence_checksum(std::string_view sentence);

// The body: after the first character, up to the first "*".
std::string_view sentence_body(std::string_view sentence);

// Five upper-case letters or digits, then a comma or the body's end: what a
// sentence without a checksum must show to count as one of an instrument.
bool names_address(std::string_view body);

// A number as a field gives it: its value and the decimals it was sent with.
struct decimal {
  double value = 0;
  int decimals = 0;
};
// "031.62" is 31.62 with 2 decimals, "032." 32 with none; a sign may lead.
// None for an empty field, or one that is not a plain decimal number (a
// letter, an exponent, a second point, more than 15 characters).
std::optional<decimal> read_decimal(std::string_view field);
// Appends a number with its decimals: 31.62 with 2 is "31.62".
void append_decimal(std::string& out, decimal number);

// True for the types whose depth the shallow-water alarm watches: DBT, DPT.
bool gives_depth(std::string_view body);
// The depth the alarm compares, in metres: under the keel where DPT gives it
// (a negative offset), else below the transducer; DBT's metres, else its
// feet or fathoms in metres. None when the sentence holds no depth.
std::optional<decimal> depth_metres(std::string_view body);

// MWV sends relative and true wind under one address, one sentence each:
// the panel keeps the last of each kind in a slot of its own, so that both
// show. Slot 1 is true wind's; every other body is slot 0's.
inline constexpr int meaning_slots = 2;
int meaning_slot(std::string_view body);

// Appends what the bodies kept in the two slots say, e.g. "depth 31.62 m
// 103.7 ft", "wind rel 32.5 5.7 kn  true 90.0 3.0 kn"; nothing for a type
// it does not decode or a proprietary sentence. Either body may be empty.
void describe(std::string_view first, std::string_view second, std::string& out);

// AIS reports from other vessels (VDM) and from the own ship (VDO), sent as
// "!" sentences, whatever the talker (AI, AB, BS, ...).
enum class ais_report : std::uint8_t { none, other_vessel, own_ship };
ais_report ais_kind(std::string_view sentence);

// !AIVDM,1,1,,B,177KQJ5000G?tO`K>RA1wUbN0TKH,0*5C: the message's first part
// (field 2 is 1) carries the vessel's MMSI, 477553000, in bits 8 to 37 of
// its payload (field 5), six bits a character ("0" is 0 ... "W" 39, "`" 40
// ... "w" 63). None for a later part, or a payload too short or not in
// those characters.
std::optional<std::uint32_t> first_part_mmsi(std::string_view body);

}  // namespace run
