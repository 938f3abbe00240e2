/*
 * Finds a finished program in a memory dump and reads its variables by name. The constructor looks
 * up a piece of the program's image in the dump and works back to the base of its segment, to
 * which later reads add the address from the link map. If the search fails, why_ holds the reason
 * and lowest_ stays at 0x10000, so symbols at 16-bit addresses are refused.
 */
#include "tests/dos/program_memory.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace dos {

namespace {

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::map<std::string, unsigned> symbols_of(const std::string& map_path) {
  std::ifstream in(map_path);
  std::map<std::string, unsigned> found;
  for (std::string line; std::getline(in, line);) {
    // "                0x00000552                parity_error", or one that
    // the linker script sets: "    0x00002560    __stack_top = ."
    std::istringstream fields(line);
    std::string address;
    std::string name;
    std::string rest;
    if (!(fields >> address >> name) || address.rfind("0x", 0) != 0) continue;
    std::getline(fields, rest);
    // A symbol's line ends after the name or with " = ."; lines with a size and a file behind the
    // address are dropped here.
    if (!rest.empty() && rest != " = .") continue;
    found[name] = static_cast<unsigned>(std::stoul(address, nullptr, 16));
  }
  return found;
}

program_memory::program_memory(const std::string& dump, const std::string& program,
                               const std::string& dumping_program)
    : dump_(dump), program_(symbols_of(program + ".map")) {
  const std::map<std::string, unsigned> dumping = symbols_of(dumping_program + ".map");
  const std::string image = file_bytes(program);
  constexpr unsigned load_offset = 0x100;  // of a .COM image in its segment
  constexpr std::size_t probe_size = 256;
  // Above everything the dumping program touches, on a 256-byte boundary.
  const unsigned covered = dumping.count("__stack_top") ? dumping.at("__stack_top") : 0x10000;
  // With a stack top of 0x2560 the probe starts at segment offset 0x2600, which is byte 0x2500 of
  // the image.
  const std::size_t probe_at = ((covered + 0xFF) & ~0xFFu) - load_offset;
  if (covered == 0x10000 || probe_at + probe_size > image.size()) {
    why_ = "no code of the program above the dumping program's stack top";
    return;
  }
  const std::string probe = image.substr(probe_at, probe_size);
  const std::size_t at = dump_.find(probe);
  // A second match, even an overlapping one, would leave the base in doubt.
  if (at == std::string::npos || dump_.find(probe, at + 1) != std::string::npos) {
    why_ = "the program's code is not in the dump once";
    return;
  }
  segment_base_ = at - probe_at - load_offset;
  lowest_ = covered;
}

std::int16_t program_memory::word(const std::string& symbol) const {
  const std::string b = bytes(symbol, 2);
  return static_cast<std::int16_t>(static_cast<unsigned char>(b[0]) |
                                   (static_cast<unsigned char>(b[1]) << 8));
}

std::string program_memory::bytes(const std::string& symbol, std::size_t count) const {
  const auto found = program_.find(symbol);
  if (found == program_.end()) throw std::runtime_error("no symbol " + symbol + " in the map");
  if (found->second < lowest_)
    throw std::runtime_error(symbol + " lies where the dumping program has run");
  return dump_.substr(segment_base_ + found->second, count);
}

std::pair<unsigned, unsigned> program_memory::vector(int n) const {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(dump_.at(i)); };
  // An entry holds the offset, then the segment, each low byte first; vector 0x0C is bytes 48 to
  // 51.
  const std::size_t entry = static_cast<std::size_t>(n) * 4;
  return {at(entry + 2) | (at(entry + 3) << 8), at(entry) | (at(entry + 1) << 8)};
}

queue_account account_for_stream(const program_memory& memory, std::string_view stream,
                                 int queue_capacity) {
  const auto capacity = static_cast<std::size_t>(queue_capacity);
  const auto in = static_cast<std::size_t>(memory.word("input_index"));
  const auto out = static_cast<std::size_t>(memory.word("output_index"));
  queue_account account;
  // Adding the capacity first keeps the unsigned difference from wrapping: with 8 slots, in 2 and
  // out 6, it is (2 + 8 - 6) % 8 = 4.
  account.backlog = static_cast<int>((in + capacity - out) % capacity);
  // The ring's slot k holds the byte that made the index k.
  const std::string ring = memory.bytes("queue", capacity);
  // With 8 slots and 10 bytes sent, the index must be 2 and slot 2 must hold the tenth byte; the
  // loop goes back from there through at most one full ring. An empty stream needs only index 0.
  bool tail = in == stream.size() % capacity;
  for (std::size_t k = 0; tail && k < capacity && k < stream.size(); k++)
    tail = ring[(stream.size() - k) % capacity] == stream[stream.size() - 1 - k];
  account.whole = tail;
  return account;
}

}  // namespace dos
