#include "records/payload.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

namespace kv {
namespace {

std::vector<uint8_t> counting(size_t n, uint8_t from = 0) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}

TEST(Payload, ClassicPayloadsStayInline) {
  Payload p{1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_FALSE(p.on_heap());
  PayloadArena arena;
  Payload q;
  q.assign(counting(8), arena);
  EXPECT_FALSE(q.on_heap());
  EXPECT_EQ(q, Payload(counting(8)));
}

TEST(Payload, LongPayloadsFromAnArenaShareItsBlocks) {
  std::vector<Payload> frames;
  {
    PayloadArena arena;
    for (size_t i = 0; i < 3000; ++i) {  // several blocks' worth of 64-byte payloads
      Payload p;
      p.assign(counting(64, static_cast<uint8_t>(i)), arena);
      EXPECT_TRUE(p.in_arena());
      frames.push_back(std::move(p));
    }
  }  // the arena goes first; its blocks live on in the payloads
  for (size_t i = 0; i < frames.size(); ++i)
    ASSERT_EQ(frames[i], Payload(counting(64, static_cast<uint8_t>(i)))) << i;
  // Payloads leave in any order, each block once its last payload is gone.
  for (size_t i = 0; i < frames.size(); i += 2) frames[i] = Payload{};
  frames.erase(frames.begin(), frames.begin() + 1000);
  for (size_t i = 1000; i < 3000; i += 2)
    EXPECT_EQ(frames[i - 1000 + 1], Payload(counting(64, static_cast<uint8_t>(i + 1))));
}

TEST(Payload, GrowsShrinksAndRefillsKeepingItsBytes) {
  Payload p;
  for (size_t i = 0; i < 100; ++i) p.push_back(static_cast<uint8_t>(i));
  EXPECT_TRUE(p.on_heap());
  EXPECT_EQ(p, Payload(counting(100)));
  p.resize(3);
  EXPECT_EQ(p, Payload(counting(3)));
  p.resize(70, 0xEE);  // within the room held: the first bytes stay, the rest is the fill
  EXPECT_EQ(p.size(), 70u);
  EXPECT_EQ(p[2], 2);
  EXPECT_EQ(p[69], 0xEE);
  p.clear();
  EXPECT_TRUE(p.empty());
  p.assign(counting(64, 5));
  EXPECT_EQ(p, Payload(counting(64, 5)));
  // A payload taken from an arena and refilled with a classic payload holds it inline again.
  PayloadArena arena;
  Payload q;
  q.assign(counting(48), arena);
  EXPECT_TRUE(q.in_arena());
  q.assign(counting(8, 1));
  EXPECT_FALSE(q.on_heap());
  EXPECT_EQ(q, Payload(counting(8, 1)));
  q.assign(counting(32, 2), arena);
  q.assign(counting(4, 3), arena);
  EXPECT_FALSE(q.on_heap());
  EXPECT_EQ(q, Payload(counting(4, 3)));
}

TEST(Payload, CopiesOwnTheirBytesAndMovesHandThemOver) {
  PayloadArena arena;
  Payload a;
  a.assign(counting(20), arena);
  Payload copy = a;
  EXPECT_TRUE(copy.on_heap());
  EXPECT_FALSE(copy.in_arena());
  copy.data()[0] = 99;
  EXPECT_EQ(a[0], 0);
  Payload moved = std::move(a);
  EXPECT_TRUE(moved.in_arena());
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(moved, Payload(counting(20)));
  // Growing past the carved room moves the bytes to a room of their own.
  for (uint8_t b = 20; b < 40; ++b) moved.push_back(b);
  EXPECT_FALSE(moved.in_arena());
  EXPECT_EQ(moved, Payload(counting(40)));
  // A payload that a block cannot hold is allocated alone.
  Payload huge;
  huge.assign(counting(PayloadArena::kBlock), arena);
  EXPECT_TRUE(huge.on_heap());
  EXPECT_FALSE(huge.in_arena());
  EXPECT_EQ(huge.size(), PayloadArena::kBlock);
}

TEST(Payload, ShortBytesReuseTheRoomAlreadyHeld) {
  PayloadArena arena;
  Payload p;
  p.assign(counting(64), arena);
  p.assign(counting(12), arena);
  EXPECT_TRUE(p.in_arena());
  EXPECT_EQ(p, Payload(counting(12)));
}

TEST(Payload, BlocksMayBeReleasedOnAnotherThread) {
  std::vector<Payload> made;
  std::thread maker([&] {
    PayloadArena arena;
    for (size_t i = 0; i < 5000; ++i) {
      Payload p;
      p.assign(counting(48, static_cast<uint8_t>(i)), arena);
      made.push_back(std::move(p));
    }
  });
  maker.join();
  std::thread a([&] {
    for (size_t i = 0; i < made.size(); i += 2) made[i] = Payload{};
  });
  std::thread b([&] {
    for (size_t i = 1; i < made.size(); i += 2) made[i] = Payload{};
  });
  a.join();
  b.join();
  for (const Payload& p : made) EXPECT_TRUE(p.empty());
}

}  // namespace
}  // namespace kv
