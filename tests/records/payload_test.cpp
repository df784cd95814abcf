#include "records/payload.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

#include "support/case_name.h"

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

// Lengths around the encoding's seams: inline up to 8 (the length in the last byte), then on a
// heap of their own or in an arena block (the length in front of the bytes).
struct LengthCase {
  const char* what;
  size_t n;
  bool from_arena;
  bool in_arena;  // where the bytes land
};

class PayloadLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(PayloadLength, ReadsBackThroughMovesCopiesAndResizes) {
  const LengthCase c = GetParam();
  PayloadArena arena;
  std::vector<Payload> held;
  for (uint8_t k = 0; k < 3; ++k) {
    Payload p;
    if (c.from_arena) p.assign(counting(c.n, k), arena);
    else p.assign(counting(c.n, k));
    held.push_back(std::move(p));  // the vector grows, so the earlier ones move again
  }
  for (uint8_t k = 0; k < 3; ++k) {
    EXPECT_EQ(held[k].size(), c.n) << int{k};
    EXPECT_EQ(held[k], Payload(counting(c.n, k))) << int{k};
    EXPECT_EQ(held[k].on_heap(), c.n > Payload::kInline) << int{k};
    EXPECT_EQ(held[k].in_arena(), c.in_arena) << int{k};
  }
  const Payload copy = held[1];
  EXPECT_EQ(copy, Payload(counting(c.n, 1)));
  EXPECT_FALSE(copy.in_arena());

  held[0].push_back(0xAB);
  std::vector<uint8_t> longer = counting(c.n, 0);
  longer.push_back(0xAB);
  EXPECT_EQ(held[0], Payload(longer));
  EXPECT_EQ(held[0].on_heap(), c.n + 1 > Payload::kInline);

  held[2].resize(c.n / 2);
  Payload shrunk = std::move(held[2]);
  EXPECT_EQ(shrunk.size(), c.n / 2);
  EXPECT_EQ(shrunk, Payload(counting(c.n / 2, 2)));
  EXPECT_TRUE(held[2].empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, PayloadLength,
    ::testing::Values(LengthCase{"empty", 0, false, false}, LengthCase{"one byte", 1, false, false},
                      LengthCase{"8 bytes, the inline room", 8, false, false},
                      LengthCase{"8 bytes given an arena", 8, true, false},
                      LengthCase{"9 bytes, the first on the heap", 9, false, false},
                      LengthCase{"9 bytes from an arena", 9, true, true},
                      LengthCase{"64 bytes", 64, false, false},
                      LengthCase{"64 bytes from an arena", 64, true, true},
                      LengthCase{"300 bytes, more than a byte counts", 300, false, false},
                      LengthCase{"300 bytes from an arena", 300, true, true},
                      LengthCase{"the most a block holds", PayloadArena::kBlock - 16, true, true},
                      LengthCase{"one more than a block holds", PayloadArena::kBlock - 15, true,
                                 false},
                      LengthCase{"70000 bytes", 70'000, false, false}),
    test::NameFromWhat{});

}  // namespace
}  // namespace kv
