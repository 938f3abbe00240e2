/*
 * Copies each sentence into the slot at head_ and then publishes it by advancing head_; drain
 * reads it and frees the slot by advancing tail_.
 */
#include "platform/run/sentence_ring.h"

#include <algorithm>
#include <utility>

namespace run {

sentence_ring::sentence_ring(platform::clock_fn clock)
    : clock_(platform::or_steady_clock(std::move(clock))) {}

void sentence_ring::received(std::size_t count) {
  bytes_.store(bytes_.load(std::memory_order_relaxed) + count, std::memory_order_relaxed);
}

void sentence_ring::sentence(std::span<const std::uint8_t> text) {
  const std::uint64_t head = head_.load(std::memory_order_relaxed);
  // Acquire pairs with drain's release of tail_, so a slot is refilled only after its reader has
  // finished with it.
  if (head - tail_.load(std::memory_order_acquire) == capacity) {
    dropped_.store(dropped_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return;
  }
  slot& s = slots_[head % capacity];
  s.when = clock_();
  s.size = std::min(text.size(), s.text.size());
  std::copy_n(text.begin(), s.size, s.text.begin());
  head_.store(head + 1, std::memory_order_release);
}

}  // namespace run
