// The hand-over of the line's sentences to the instrument panel. They are
// framed where the line is called, under the machine's lock, by whichever
// thread delivers (the delivery's own, or the program's in halt); the panel
// is drawn on the program's thread. Between the two a ring of fixed slots,
// one writer at a time (the lock hands the writer's side from one thread
// to the other) and one reader: a sentence costs a copy and two atomic
// stores, never a wait, so that no sentence holds up the line. When the
// reader falls a whole ring behind, a further sentence is dropped and
// counted, never waited for.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/host/clock.h"
#include "platform/line/sentence_lexer.h"
#include "platform/line/sentence_tap.h"

namespace run {

class sentence_ring final : public line::sentence_tap {
 public:
  // Sentences that may wait at once: at a busy hub's 2,500 a second, a
  // fifth of a second of the program not drawing; the program draws each
  // time it halts.
  static constexpr std::size_t capacity = 512;

  // clock: when a sentence came, the steady clock's unless given.
  explicit sentence_ring(platform::clock_fn clock = {});

  // ---- The line's side, under the machine's lock ----
  void received(std::size_t count) override;
  void sentence(std::span<const std::uint8_t> text) override;

  // ---- The program's side ----

  // Hands each sentence waiting to each(text, when), oldest first, and
  // frees its slot.
  template <class F>
  void drain(F&& each) {
    const std::uint64_t head = head_.load(std::memory_order_acquire);
    std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    for (; tail != head; ++tail) {
      const slot& s = slots_[tail % capacity];
      each(std::string_view(s.text.data(), s.size), s.when);
    }
    tail_.store(tail, std::memory_order_release);
  }
  // Bytes received from the source since the start.
  std::uint64_t bytes() const { return bytes_.load(std::memory_order_relaxed); }
  // Sentences dropped since the start, the ring being full.
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  struct slot {
    platform::steady_time when{};
    std::size_t size = 0;
    std::array<char, line::sentence_lexer::longest_sentence> text{};
  };

  platform::clock_fn clock_;
  std::array<slot, capacity> slots_{};
  // Sentences written and read since the start; the writer's and the
  // reader's own.
  std::atomic<std::uint64_t> head_{0};
  std::atomic<std::uint64_t> tail_{0};
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace run
