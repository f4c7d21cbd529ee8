#include "capture/interval_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace quorvel {

namespace {

// Brings both indices to position by pushing and popping that many values.
void moveIndicesTo(IntervalRing& ring, int position) {
  std::uint16_t out = 0;
  for (int i = 0; i < position; ++i) {
    ASSERT_FALSE(ring.push(0));
    ASSERT_FALSE(ring.pop(out));
  }
}

TEST(IntervalRing, EmptyPopLeavesEverythingAsItWas) {
  auto ring = std::make_unique<IntervalRing>();
  ring->clear();
  moveIndicesTo(*ring, 100);
  std::uint16_t out = 0xBEEF;
  EXPECT_TRUE(ring->pop(out));
  EXPECT_EQ(out, 0xBEEF);
  EXPECT_EQ(ring->readIndex(), 100);
  EXPECT_EQ(ring->writeIndex(), 100);
}

TEST(IntervalRing, HoldsAtMost8191) {
  auto ring = std::make_unique<IntervalRing>();
  ring->clear();
  for (int i = 0; i < 8191; ++i) ASSERT_FALSE(ring->push(static_cast<std::uint16_t>(i)));
  EXPECT_EQ(ring->size(), 8191);
  EXPECT_TRUE(ring->push(0xAAAA));  // full: dropped, nothing changes
  EXPECT_EQ(ring->writeIndex(), 8191);
  EXPECT_EQ(ring->readIndex(), 0);
  std::uint16_t out = 0;
  ASSERT_FALSE(ring->pop(out));
  EXPECT_EQ(out, 0);
  EXPECT_FALSE(ring->push(0x5555));  // one slot free again
  EXPECT_TRUE(ring->push(0x5556));
  for (int i = 1; i < 8191; ++i) {
    ASSERT_FALSE(ring->pop(out));
    ASSERT_EQ(out, i);
  }
  ASSERT_FALSE(ring->pop(out));
  EXPECT_EQ(out, 0x5555);
  EXPECT_TRUE(ring->pop(out));
}

TEST(IntervalRing, OrderHoldsAcrossTheWrapAndValuesComeBackUnchanged) {
  auto ring = std::make_unique<IntervalRing>();
  ring->clear();
  moveIndicesTo(*ring, 8191);
  ASSERT_EQ(ring->writeIndex(), 8191);
  const std::uint16_t values[] = {0, 32767, 65535};
  for (std::uint16_t v : values) ASSERT_FALSE(ring->push(v));
  EXPECT_EQ(ring->writeIndex(), 2);  // 8191 -> 0 -> 1 -> 2
  EXPECT_EQ(ring->size(), 3);
  for (std::uint16_t v : values) {
    std::uint16_t out = 1;
    ASSERT_FALSE(ring->pop(out));
    EXPECT_EQ(out, v);
  }
  EXPECT_EQ(ring->readIndex(), 2);
  // A full turn of alternating pushes and pops comes back to the start.
  moveIndicesTo(*ring, 8192);
  EXPECT_EQ(ring->readIndex(), 2);
  EXPECT_EQ(ring->writeIndex(), 2);
}

TEST(IntervalRing, TwoThreadsLoseNothingAndKeepOrder) {
  // The producer pushes a running count; what it was told was full is
  // recorded. The consumer must see exactly the accepted values, in order.
  constexpr std::uint32_t kValues = 30'000'000;
  auto ring = std::make_unique<IntervalRing>();
  ring->clear();
  std::vector<bool> dropped(kValues, false);
  std::vector<std::uint16_t> received;
  received.reserve(kValues);
  std::atomic<bool> done{false};

  std::thread producer([&] {
    for (std::uint32_t i = 0; i < kValues; ++i) {
      if (ring->push(static_cast<std::uint16_t>(i))) dropped[i] = true;
    }
    done.store(true, std::memory_order_release);
  });
  std::uint16_t out = 0;
  std::uint32_t popped = 0;
  for (;;) {
    const bool finished = done.load(std::memory_order_acquire);
    if (!ring->pop(out)) {
      received.push_back(out);
      // Now and then the consumer falls behind, so the ring fills up too.
      if (++popped % 2'000'000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (finished) break;
  }
  producer.join();

  std::vector<std::uint16_t> accepted;
  accepted.reserve(kValues);
  for (std::uint32_t i = 0; i < kValues; ++i) {
    if (!dropped[i]) accepted.push_back(static_cast<std::uint16_t>(i));
  }
  ASSERT_EQ(received.size(), accepted.size());
  EXPECT_TRUE(received == accepted);
  EXPECT_GT(received.size(), 0U);
}

}  // namespace

}  // namespace quorvel
