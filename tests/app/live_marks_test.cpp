// The live log's marks: they go with the frames they belong to, what is left is kept to the newest
// kLiveMarks, and the notice counts both.
#include <gtest/gtest.h>

#include <string>

#include "app/live_log.h"

namespace kv::app {
namespace {

Frame at_ms(uint64_t ms) {
  Frame f;
  f.key = Key{1, 0x100, false};
  f.us = ms * 1000;
  return f;
}

Mark mark_at(uint64_t us, std::string name = "事件") {
  Mark m;
  m.name = std::move(name);
  m.us = us;
  return m;
}

const Mark* notice_of(const formats::Log& log, const LiveWindow& w) {
  return w.notice && *w.notice < log.events.size() ? &log.events[*w.notice] : nullptr;
}

// One mark per frame, as an overload on every delivery makes them: the frames roll, the marks go
// with them, and the notice counts the frames and the marks dropped.
TEST(LiveMarks, AMarkPerFrameGoesWithItsFrame) {
  formats::Log log;
  LiveWindow w;
  w.limit = 80;
  for (uint64_t i = 0; i < 1000; ++i) {
    formats::push_frame(log, at_ms(i));
    log.events.push_back(mark_at(i * 1000));
    bound_live_log(log, w);
    for (const Mark& m : log.events) {
      if (&m == notice_of(log, w)) continue;
      ASSERT_GE(m.us, log.frames.front().us);
    }
  }
  ASSERT_NE(notice_of(log, w), nullptr);
  EXPECT_EQ(log.events.size(), log.frames.size() + 1);  // one mark per kept frame, the notice
  EXPECT_EQ(w.dropped_marks, w.dropped);
  EXPECT_EQ(notice_of(log, w)->name, "内存滚动缓存已移除 " + std::to_string(w.dropped) + " 帧、" +
                                         std::to_string(w.dropped) +
                                         " 个事件，完整数据请查看记录文件");
}

// Marks newer than every frame have no frames to go with: the oldest past the cap go, counted,
// while no frame has been dropped at all.
TEST(LiveMarks, PastTheCapTheOldestMarksGo) {
  formats::Log log;
  LiveWindow w;
  w.limit = 1000;
  formats::push_frame(log, at_ms(0));
  for (uint64_t i = 0; i < kLiveMarks + 10; ++i)
    log.events.push_back(mark_at(i, std::to_string(i)));
  EXPECT_EQ(bound_live_log(log, w), 0u);
  EXPECT_EQ(w.dropped, 0u);
  EXPECT_EQ(w.dropped_marks, 10u);
  ASSERT_EQ(log.events.size(), kLiveMarks + 1);
  EXPECT_EQ(log.events.front().name, "10");
  EXPECT_EQ(log.events[kLiveMarks - 1].name, std::to_string(kLiveMarks + 9));
  ASSERT_NE(notice_of(log, w), nullptr);
  EXPECT_EQ(notice_of(log, w)->name, "内存滚动缓存已移除 0 帧、10 个事件，完整数据请查看记录文件");

  // More marks: the same notice, in place among the kept ones, the count running on.
  for (uint64_t i = 0; i < 5; ++i) log.events.push_back(mark_at(100'000 + i));
  bound_live_log(log, w);
  EXPECT_EQ(w.dropped_marks, 15u);
  EXPECT_EQ(log.events.size(), kLiveMarks + 1);
  EXPECT_EQ(notice_of(log, w)->name, "内存滚动缓存已移除 0 帧、15 个事件，完整数据请查看记录文件");
}

// A log that is no live capture keeps every mark.
TEST(LiveMarks, WithoutALimitEveryMarkStays) {
  formats::Log log;
  LiveWindow w;
  for (uint64_t i = 0; i < kLiveMarks + 10; ++i) log.events.push_back(mark_at(i));
  EXPECT_EQ(bound_live_log(log, w), 0u);
  EXPECT_EQ(log.events.size(), kLiveMarks + 10);
  EXPECT_EQ(w.notice, std::nullopt);
}

}  // namespace
}  // namespace kv::app
