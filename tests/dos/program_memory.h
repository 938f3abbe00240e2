// A DOS program's data as it stood when it ended, read from a dump of
// conventional memory made right after it (MEMORY.BIN of SCRDUMP.COM): DOS
// does not clear the memory of a program that has ended, and the dumping
// program, which DOS loads into the same place, covers only the bottom of it
// (its image, data and stack). The program is found in the dump by a piece
// of its own code above that, and its variables by the map its link wrote
// beside the image (IMAGE.map).
//
//   dos::program_memory memory(dump, "NMEAMON.COM", "SCRDUMP.COM");
//   memory.word("input_index");
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace dos {

// The address of each symbol of a program, from the map its link wrote.
std::map<std::string, unsigned> symbols_of(const std::string& map_path);

class program_memory {
 public:
  // The images' paths; each has its map beside it.
  program_memory(const std::string& dump, const std::string& program,
                 const std::string& dumping_program);

  // Empty when the program was found; else why not.
  const std::string& problem() const { return why_; }
  // The program's segment, as a real-mode segment number.
  unsigned segment() const { return static_cast<unsigned>(segment_base_ / 16); }

  // A 16-bit variable of the program's (little-endian, as the 386 keeps it).
  std::int16_t word(const std::string& symbol) const;
  std::string bytes(const std::string& symbol, std::size_t count) const;

  // Interrupt vector n of the vector table at address 0: segment and offset.
  std::pair<unsigned, unsigned> vector(int n) const;

 private:
  std::string dump_;
  std::map<std::string, unsigned> program_;
  std::size_t segment_base_ = 0;
  unsigned lowest_ = 0x10000;
  std::string why_;
};

// The serial driver's receive queue as the monitor left it, against the
// stream it was sent (the queue's capacity, queue_size, given).
struct queue_account {
  // Every byte of the stream went in: each index moved on by the stream's
  // length, and the ring holds its last bytes.
  bool whole = false;
  // Bytes in the queue that the monitor had not taken.
  int backlog = 0;
};
queue_account account_for_stream(const program_memory& memory, std::string_view stream,
                                 int queue_capacity);

}  // namespace dos
