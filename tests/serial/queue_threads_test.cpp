// The queue's two sides on two threads, as in the program: the line, the UART
// and serial_isr on one, sgetch on the other. Run under ThreadSanitizer, it
// shows the slot is written before input_index is published and read before
// output_index is released.

#include <thread>

#include "tests/serial/serial_rig.h"

namespace serial_rig {
namespace {

constexpr long byte_count = 2'000'000;

// The byte at position i of the stream: varied, so a stale or torn slot shows.
std::uint8_t byte_at(long i) {
  return static_cast<std::uint8_t>(i * 151 + (i >> 8) * 7 + (i >> 16));
}

// Whether the producer side sees room for one more byte.
bool queue_has_room() {
  std::int16_t next = static_cast<std::int16_t>(input_index.load() + 1);
  if (next == queue_size) next = 0;
  return next != output_index.load();
}

TEST_F(SerialTest, TwoThreadsMoveMillionsOfBytesWithNothingLostAndOrderKept) {
  install();
  long mismatches = 0;
  long first_mismatch = -1;
  std::thread consumer([&] {
    for (long i = 0; i < byte_count;) {
      const std::int16_t c = sgetch();
      if (c == -1) {
        std::this_thread::yield();
        continue;
      }
      if (c != byte_at(i)) {
        if (first_mismatch < 0) first_mismatch = i;
        ++mismatches;
      }
      ++i;
    }
  });
  // Producer: the interrupt path on this thread, one character time of the
  // virtual clock per byte. Each step delivers the byte pushed before it, and
  // only while the queue has room, so nothing is dropped and every byte must
  // come out.
  const auto carry_one = [&] {
    while (!queue_has_room()) std::this_thread::yield();
    now += char_time;
    machine.step(now);
  };
  for (long i = 0; i < byte_count; ++i) {
    line.push(std::string(1, static_cast<char>(byte_at(i))));
    carry_one();
  }
  carry_one();  // the last byte, still on the wire
  consumer.join();
  EXPECT_EQ(mismatches, 0) << "first at byte " << first_mismatch;
  EXPECT_TRUE(line.drained());
  EXPECT_EQ(char_overrun, 0);
}

}  // namespace
}  // namespace serial_rig
