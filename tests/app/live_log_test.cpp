#include "app/live_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/replies.h"
#include "app/state.h"
#include "engine/channel.h"
#include "workspace/view.h"

namespace kv::app {
namespace {

// Frame i is on channel 1 + i % 2, id 0x100 + i % 3, at i ms; its first byte says which it is.
Frame numbered(uint64_t i) {
  Frame f;
  f.key = Key{static_cast<uint16_t>(1 + i % 2), static_cast<uint32_t>(0x100 + i % 3), false};
  f.us = i * 1000;
  f.data = Payload{static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
  return f;
}

uint64_t number_of(const Frame& f) { return f.us / 1000; }

formats::Log log_of(uint64_t from, uint64_t to) {
  formats::Log log;
  for (uint64_t i = from; i < to; ++i) formats::push_frame(log, numbered(i));
  return log;
}

Mark point(std::string name, uint64_t us, std::optional<uint64_t> anchor = std::nullopt) {
  Mark m;
  m.name = std::move(name);
  m.us = us;
  m.anchor = anchor;
  return m;
}

std::vector<uint64_t> numbers(const formats::Log& log) {
  std::vector<uint64_t> out;
  for (const Frame& f : log.frames) out.push_back(number_of(f));
  return out;
}

std::vector<uint64_t> range(uint64_t from, uint64_t to) {
  std::vector<uint64_t> out;
  for (uint64_t i = from; i < to; ++i) out.push_back(i);
  return out;
}

LiveWindow window_of(size_t limit) {
  LiveWindow w;
  w.limit = limit;
  return w;
}

size_t notices(const formats::Log& log) {
  return static_cast<size_t>(std::count_if(log.events.begin(), log.events.end(), [](const Mark& m) {
    return m.name.starts_with("内存滚动缓存已移除");
  }));
}

TEST(LiveLog, WithinItsLimitOrWithoutOneNothingIsDropped) {
  formats::Log log = log_of(0, 80);
  LiveWindow at_limit = window_of(80);
  EXPECT_EQ(bound_live_log(log, at_limit), 0u);
  LiveWindow unbounded;
  EXPECT_EQ(bound_live_log(log, unbounded), 0u);
  EXPECT_EQ(log.frames.size(), 80u);
  EXPECT_EQ(at_limit.dropped + unbounded.dropped, 0u);
  EXPECT_TRUE(log.events.empty());
}

TEST(LiveLog, PastItsLimitTheOldestGoDownToSevenEighths) {
  formats::Log log = log_of(0, 81);
  LiveWindow w = window_of(80);
  EXPECT_EQ(bound_live_log(log, w), 11u);
  EXPECT_EQ(numbers(log), range(11, 81));
  EXPECT_EQ(w.dropped, 11u);
  EXPECT_EQ(log.latest_us, 80'000u);

  // The count runs on over later drops; in between the log fills up to its limit again.
  for (uint64_t i = 81; i < 91; ++i) formats::push_frame(log, numbered(i));
  EXPECT_EQ(bound_live_log(log, w), 0u);
  formats::push_frame(log, numbered(91));
  EXPECT_EQ(bound_live_log(log, w), 11u);
  EXPECT_EQ(numbers(log), range(22, 92));
  EXPECT_EQ(w.dropped, 22u);
}

TEST(LiveLog, TheIndexAfterADropIsTheIndexOfTheKeptFrames) {
  // Six keys; the limit is so small that a drop empties some of them.
  formats::Log log;
  for (uint64_t i = 0; i < 9; ++i) {
    Frame f = numbered(i);
    f.key.id = static_cast<uint32_t>(i < 4 ? 0x10 + i : 0x200 + i % 2);
    formats::push_frame(log, f);
  }
  LiveWindow w = window_of(8);
  ASSERT_EQ(bound_live_log(log, w), 2u);
  formats::Log rebuilt = log;
  formats::index_frames(rebuilt, 1);
  EXPECT_EQ(log.index, rebuilt.index);
  EXPECT_FALSE(log.index.contains(Key{1, 0x10, false}));
  EXPECT_FALSE(log.index.contains(Key{2, 0x11, false}));
  for (const auto& [key, positions] : log.index)
    for (size_t p : positions) EXPECT_EQ(log.frames[p].key, key);
}

TEST(LiveLog, AnchorsFollowTheirFramesAndAnchorsOnDroppedFramesAreCleared) {
  formats::Log log = log_of(0, 17);
  // A mark at the first kept frame's time anchored on a dropped frame stays, unanchored.
  log.events = {point("早", 3'000, 2), point("晚", 12'000, 12), point("无锚", 5'000)};
  LiveWindow w = window_of(16);
  ASSERT_EQ(bound_live_log(log, w), 3u);
  EXPECT_EQ(log.events[0].anchor, std::nullopt);
  ASSERT_TRUE(log.events[1].anchor);
  EXPECT_EQ(number_of(log.frames[*log.events[1].anchor]), 12u);
  EXPECT_EQ(log.events[2].anchor, std::nullopt);
  EXPECT_EQ(log.events[0].us, 3'000u);  // the mark itself stays
}

TEST(LiveLog, OneNoticeFromTheFirstDropOnCountingEveryDroppedFrame) {
  formats::Log log = log_of(0, 16);
  log.events = {point("连接", 3'000)};
  LiveWindow w = window_of(16);
  EXPECT_EQ(bound_live_log(log, w), 0u);
  EXPECT_EQ(notices(log), 0u);

  formats::push_frame(log, numbered(16));
  ASSERT_EQ(bound_live_log(log, w), 3u);
  ASSERT_EQ(log.events.size(), 2u);
  EXPECT_EQ(log.events[1].name, "内存滚动缓存已移除 3 帧，完整数据请查看记录文件");
  EXPECT_EQ(log.events[1].us, 0u);
  EXPECT_EQ(log.events[1].end, 3'000);  // up to the first kept frame

  // A user's mark after the notice, then more drops: the same notice, updated where it stands.
  log.events.push_back(point("用户", 30'000));
  for (uint64_t i = 17; i < 40; ++i) {
    formats::push_frame(log, numbered(i));
    bound_live_log(log, w);
  }
  EXPECT_EQ(w.dropped, 24u);
  EXPECT_EQ(notices(log), 1u);
  ASSERT_EQ(log.events.size(), 2u);  // the connection's mark went with its frames
  EXPECT_EQ(log.events[0].name, "内存滚动缓存已移除 24 帧、1 个事件，完整数据请查看记录文件");
  EXPECT_EQ(log.events[0].end, static_cast<int64_t>(log.frames.front().us));
  EXPECT_EQ(log.events[1].name, "用户");
}

// The drain into a slate: the live window applies, the filtered view is rebuilt over the kept
// frames, and the summary carries the dropped count.
TEST(LiveLog, ADrainPastTheLimitRebuildsTheViewAndReportsTheDroppedCount) {
  auto queue = engine::bounded_channel<engine::Capture>(64);
  engine::CaptureSender& tx = queue.first;
  engine::CaptureReceiver& rx = queue.second;
  Slate slate;
  slate.live.limit = 16;
  Filter channel2;
  channel2.channel = 2;
  const Db db;
  auto page = [&] {
    const formats::Log& log = slate.workspace.log;
    EXPECT_TRUE(workspace::update_view(slate.view, log, db, channel2, UINT64_MAX));
    std::vector<uint64_t> out;
    for (uint64_t row : slate.view.rows) out.push_back(number_of(log.frames[row]));
    return out;
  };
  auto send = [&](uint64_t from, uint64_t to) {
    for (uint64_t i = from; i < to; ++i) ASSERT_TRUE(tx.try_send(engine::Capture(numbered(i))));
  };

  send(0, 10);
  drain_capture(slate, rx);
  EXPECT_EQ(page(), (std::vector<uint64_t>{1, 3, 5, 7, 9}));
  EXPECT_EQ(meta_json(slate).find("dropped"), nullptr);

  // Five dropped: a view extended over the old positions would show frames 6, 8, ...
  send(10, 19);
  drain_capture(slate, rx);
  EXPECT_EQ(numbers(slate.workspace.log), range(5, 19));
  EXPECT_EQ(page(), (std::vector<uint64_t>{5, 7, 9, 11, 13, 15, 17}));
  const json::Value meta = meta_json(slate);
  ASSERT_NE(meta.find("dropped"), nullptr);
  EXPECT_EQ(meta.find("dropped")->as_uint(), 5u);
  EXPECT_EQ(meta.find("count")->as_uint(), 14u);
}

}  // namespace
}  // namespace kv::app
