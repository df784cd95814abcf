#include "bench/loopback.h"

#include <gtest/gtest.h>

#include "support/fails_with.h"

namespace kv::devices {
namespace {

using kv::test::FailsWith;
using kv::test::Succeeds;

Frame numbered(uint32_t n) {
  Frame f;
  f.key = Key{static_cast<uint16_t>(1 + n % 4), n & 0x7FF, false};
  f.us = 99;
  f.dir = Dir::Tx;
  f.data = Payload{static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
  f.source = SharedText("task");
  return f;
}

TEST(Loopback, FramesComeBackInOrderAsReceivedFrames) {
  LoopbackDevice d;
  EXPECT_EQ(d.receive(1).value(), std::nullopt);
  Frame fd = numbered(7);
  fd.fd = true;
  fd.brs = true;
  fd.data = Payload(std::vector<uint8_t>(64, 0xA5));
  Frame remote = numbered(8);
  remote.data = Payload{};
  remote.set_remote(3);
  for (const Frame& f : {numbered(1), fd, remote}) ASSERT_THAT(d.send(f), Succeeds());
  for (const Frame& sent : {numbered(1), fd, remote}) {
    auto got = d.receive(1234);
    ASSERT_TRUE(got && *got);
    Frame want = sent;
    want.us = 1234;
    want.set_original(1234);
    want.dir = Dir::Rx;
    want.source = SharedText("软件回环（非硬件）");
    EXPECT_EQ(**got, want);
  }
  EXPECT_EQ(d.receive(2).value(), std::nullopt);
}

TEST(Loopback, HoldsAtMost4096Frames) {
  LoopbackDevice d;
  for (uint32_t i = 0; i < 4096; ++i) ASSERT_THAT(d.send(numbered(i)), Succeeds()) << i;
  EXPECT_THAT(d.send(numbered(4096)), FailsWith("软件回环队列已满"));
  EXPECT_EQ(d.size(), 4096u);
  auto first = d.receive(0);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->key, numbered(0).key);
  EXPECT_THAT(d.send(numbered(4096)), Succeeds());
  // The ring wrapped: the order still holds to the last frame.
  for (uint32_t i = 1; i <= 4096; ++i) {
    auto got = d.receive(0);
    ASSERT_TRUE(got && *got);
    ASSERT_EQ((*got)->data, numbered(i).data) << i;
  }
}

TEST(Loopback, ClearDropsEveryQueuedFrame) {
  LoopbackDevice d;
  for (uint32_t i = 0; i < 100; ++i) ASSERT_THAT(d.send(numbered(i)), Succeeds());
  ASSERT_THAT(d.clear(), Succeeds());
  EXPECT_EQ(d.receive(0).value(), std::nullopt);
  ASSERT_THAT(d.send(numbered(5)), Succeeds());
  auto got = d.receive(0);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->data, numbered(5).data);
}

TEST(Loopback, EveryFrameSharesOneSourceText) {
  LoopbackDevice d;
  ASSERT_THAT(d.send(numbered(1)), Succeeds());
  ASSERT_THAT(d.send(numbered(2)), Succeeds());
  auto a = d.receive(0);
  auto b = d.receive(0);
  ASSERT_TRUE(a && *a && b && *b);
  EXPECT_TRUE((*a)->source.shares_with((*b)->source));
}

}  // namespace
}  // namespace kv::devices
