/*
 * Checks how a log grows and is summed up in memory, and how failure messages gain context. Frames
 * enter through push_frame, which appends them and updates the per-key index, the latest time and
 * the out-of-order flag along the way; log_end_us then weighs frames and marks together. The
 * context helpers take a result and put their text in front of its error, leaving a success as it
 * is.
 */
#include "formats/log.h"

#include <gtest/gtest.h>

#include <limits>

#include "formats/contexts.h"
#include "formats/formats.h"
#include "helpers.h"

namespace kv::formats {
namespace {

using test::FailsWith;
using test::frame;
using test::Succeeds;

TEST(PushFrame, KeepsFileOrderIndexAndTimeSummary) {
  Log log;
  push_frame(log, frame(2, 0x100, 10));
  push_frame(log, frame(1, 0x200, 20));
  push_frame(log, frame(2, 0x100, 15));
  ASSERT_EQ(log.frames.size(), 3u);
  EXPECT_EQ(log.frames[2].us, 15u);
  EXPECT_TRUE(log.out_of_order);
  EXPECT_EQ(log.latest_us, 20u);
  ASSERT_EQ(log.index.size(), 2u);
  EXPECT_EQ(log.index.begin()->first, (Key{1, 0x200, false}));  // channel 1 sorts first
  EXPECT_EQ(log.index.at(Key{2, 0x100, false}), (std::vector<uint32_t>{0, 2}));
}

// The index stores frame positions as uint32_t, which sets the bound. The constant itself needs a
// wider type: in 32 bits, adding one would wrap to 0, a count that passes.
TEST(LogBound, AsManyFramesAsTheIndexCanNameAndNoMore) {
  EXPECT_THAT(check_log_frames(0), Succeeds());
  EXPECT_THAT(check_log_frames(kMaxLogFrames), Succeeds());
  EXPECT_THAT(check_log_frames(kMaxLogFrames + 1), FailsWith("日志超过 4294967295 帧"));
  static_assert(kMaxLogFrames == std::numeric_limits<uint32_t>::max());
}

TEST(PushFrame, AscendingTimesStayInOrder) {
  Log log;
  // The repeated 0 shows that equal times count as ordered; only a step back sets the flag.
  for (uint64_t t : {0, 0, 5, 9}) push_frame(log, frame(1, 1, t));
  EXPECT_FALSE(log.out_of_order);
  EXPECT_EQ(log.latest_us, 9u);
}

TEST(NewFrame, DataFrameWithItsOwnSource) {
  // Twelve bytes exceed the classic limit of 8, so the frame becomes FD; the two-byte one below
  // stays classic.
  Frame f = new_frame(Key{1, 2, false}, 7, Dir::Tx, Payload(std::vector<uint8_t>(12, 0)), "n");
  EXPECT_EQ(f.original(), 7u);
  EXPECT_TRUE(f.fd);
  EXPECT_FALSE(f.brs);
  EXPECT_EQ(f.source, "n");
  EXPECT_FALSE(new_frame(Key{1, 2, false}, 7, Dir::Tx, Payload{1, 2}, "n").fd);
}

TEST(LogEnd, MarksExtendTheEnd) {
  Log log;
  EXPECT_EQ(log_end_us(log), 0u);
  push_frame(log, frame(1, 1, 5'000'000));
  Mark range;
  range.us = 1;
  range.end = 7'000'000;
  log.events.push_back(range);
  EXPECT_EQ(log_end_us(log), 7'000'000u);
  log.events.clear();
  Mark point;
  point.us = 6'000'000;
  // With a negative `end` the mark counts by its own time, 6'000'000, which beats the frame at
  // 5'000'000.
  point.end = -1;
  log.events.push_back(point);
  EXPECT_EQ(log_end_us(log), 6'000'000u);
  Mark b;
  b.us = 0;
  b.end = -5;
  b.cursor_b = 8'000'000;
  log.events.push_back(b);
  EXPECT_EQ(log_end_us(log), 8'000'000u);
}

TEST(LogContexts, WrapFailuresAndPassSuccess) {
  Result<int> ok = 5;
  const Result<int> passed = channel_error(ok, 3, "COM7");
  ASSERT_THAT(passed, Succeeds());
  EXPECT_EQ(*passed, 5);
  Result<int> bad = fail("open failed");
  EXPECT_THAT(channel_error(bad, 3, "COM7"), FailsWith("CAN 3 · COM7: open failed"));
  // Contexts nest outward: the helper applied last stands first in the message.
  auto chained = missing_log_error(blf_object_error(bad, 12, 100), "a.blf");
  EXPECT_THAT(chained, FailsWith("缺少日志 · a.blf: 对象 #12 · 类型 100: open failed"));
  EXPECT_THAT(blf_object_error(bad, 1), FailsWith("对象 #1: open failed"));
  // Each context is a message of its own, in front of the cause.
  EXPECT_THAT(container_error(bad, 144, ContainerPart::Header),
              FailsWith("偏移 144 · 容器头截断: open failed"));
  EXPECT_THAT(container_error(bad, 144, ContainerPart::Body),
              FailsWith("偏移 144 · 容器截断: open failed"));
  EXPECT_THAT(expression_error(bad, "tx1"), FailsWith("tx1 表达式无效: open failed"));
  Result<void> v = fail("x");
  EXPECT_THAT(with_context(v, [] { return std::string("ctx"); }), FailsWith("ctx: x"));
}

}  // namespace
}  // namespace kv::formats
