#include "sequence/live_test.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/fails_with.h"

namespace kv::live_test {
namespace {

using kv::test::FailsWith;
using kv::test::Succeeds;

constexpr Key kKey{1, 0x123, false};

Frame frame(std::initializer_list<uint8_t> bytes, uint64_t us = 0, Dir dir = Dir::Rx) {
  Frame f;
  f.key = kKey;
  f.us = us;
  f.dir = dir;
  f.data = Payload(bytes);
  return f;
}

Step send_step() { return steps::Send{frame({1, 2}, 0, Dir::Tx)}; }
Step wait_step(uint32_t timeout_ms, std::vector<uint8_t> data = {0x12, 0x34},
               std::vector<uint8_t> mask = {0xFF, 0x00}) {
  Match m;
  m.key = kKey;
  m.data = std::move(data);
  m.mask = std::move(mask);
  return steps::Wait{m, timeout_ms};
}
Step delay_step(uint32_t ms) { return steps::Delay{ms}; }
Step mark_step(std::string text) { return steps::Mark{std::move(text)}; }

Plan plan_of(std::vector<Step> s, std::string name = "bench") {
  return Plan{std::move(name), std::move(s)};
}

LiveTest started(std::vector<Step> s, uint64_t now = 1000) {
  auto t = start_live_test(plan_of(std::move(s)), Db{}, now);
  EXPECT_THAT(t, Succeeds());
  return std::move(*t);
}

struct PlanCase {
  std::string what;
  std::function<Plan()> plan;
  std::string error;  // empty: accepted
};

class StartLiveTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(StartLiveTest, FirstBrokenRuleWins) {
  const auto& c = GetParam();
  auto t = start_live_test(c.plan(), Db{}, 5);
  EXPECT_THAT(t, c.error.empty() ? Succeeds() : FailsWith(c.error));
}

INSTANTIATE_TEST_SUITE_P(
    Plans, StartLiveTest,
    ::testing::Values(
        PlanCase{"name of blanks", [] { return plan_of({mark_step("a")}, " \t\u3000"); },
                 "测试名称或步骤数量无效"},
        PlanCase{"no step", [] { return plan_of({}); }, "测试名称或步骤数量无效"},
        PlanCase{"257 steps", [] { return plan_of(std::vector<Step>(257, mark_step("a"))); },
                 "测试名称或步骤数量无效"},
        PlanCase{"256 steps", [] { return plan_of(std::vector<Step>(256, mark_step("a"))); }, ""},
        PlanCase{"send of a bad frame",
                 [] {
                   Frame f = frame({});
                   f.key.channel = 0;
                   return plan_of({steps::Send{f}});
                 },
                 "通道应在 1–256 之间"},
        PlanCase{"send of an error frame",
                 [] {
                   Frame f = frame({});
                   f.error = true;
                   return plan_of({steps::Send{f}});
                 },
                 "不能发送错误帧"},
        PlanCase{"wait of 0 ms", [] { return plan_of({wait_step(0)}); }, "等待限时无效"},
        PlanCase{"wait of 600001 ms", [] { return plan_of({wait_step(600001)}); }, "等待限时无效"},
        PlanCase{"wait with a bad condition",
                 [] {
                   return plan_of({wait_step(10, {1, 2}, {1})});
                 },
                 "掩码和匹配数据长度应一致"},
        PlanCase{"condition checked before the limit",
                 [] {
                   return plan_of({wait_step(0, {1, 2}, {1})});
                 },
                 "掩码和匹配数据长度应一致"},
        PlanCase{"delay of 600001 ms", [] { return plan_of({delay_step(600001)}); }, "延迟过长"},
        PlanCase{"mark of 4097 bytes", [] { return plan_of({mark_step(std::string(4097, 'x'))}); },
                 "标记过长"},
        PlanCase{"mark of 4096 bytes", [] { return plan_of({mark_step(std::string(4096, 'x'))}); },
                 ""},
        PlanCase{"steps in order: first fault wins",
                 [] {
                   return plan_of({delay_step(600001), mark_step(std::string(4097, 'x'))});
                 },
                 "延迟过长"},
        PlanCase{"one hour and a millisecond",
                 [] {
                   std::vector<Step> s(6, wait_step(600000));
                   s.push_back(delay_step(1));
                   return plan_of(s);
                 },
                 "单个测试最长一小时"},
        PlanCase{"exactly one hour",
                 [] { return plan_of(std::vector<Step>(6, wait_step(600000))); }, ""}),
    kv::test::NameFromWhat{});

TEST(LiveTest, StartsRunningWithTheDatabaseCopy) {
  Db db;
  db.nodes = {"ECU"};
  auto t = start_live_test(plan_of({mark_step("a")}), db, 77);
  ASSERT_THAT(t, Succeeds());
  EXPECT_EQ(t->report.status, "running");
  EXPECT_EQ(t->report.version, 1u);
  EXPECT_EQ(t->report.start_us, 77u);
  EXPECT_EQ(t->report.end_us, 77u);
  EXPECT_EQ(t->report.db, db);
  EXPECT_TRUE(t->report.rows.empty());
  EXPECT_TRUE(t->report.frames.empty());
}

TEST(LiveTest, MarksAllPassInOneTick) {
  LiveTest t = started(std::vector<Step>(256, mark_step("note")));
  EXPECT_FALSE(tick_live_test(t, 2000));
  EXPECT_EQ(t.report.status, "passed");
  ASSERT_EQ(t.report.rows.size(), 256u);
  EXPECT_EQ(t.report.rows.back(), (Row{255, 2000, 2000, "passed", "note", std::nullopt}));
  EXPECT_EQ(t.report.end_us, 2000u);
}

TEST(LiveTest, DelayWaitsForItsTime) {
  LiveTest t = started({delay_step(0), delay_step(5), mark_step("end")}, 1000);
  EXPECT_FALSE(tick_live_test(t, 1000));  // the 0 ms delay passes at once
  ASSERT_EQ(t.report.rows.size(), 1u);
  EXPECT_EQ(t.report.rows[0].detail, "延迟完成");
  tick_live_test(t, 5999);
  EXPECT_EQ(t.report.rows.size(), 1u);
  tick_live_test(t, 6000);
  ASSERT_EQ(t.report.rows.size(), 3u);
  EXPECT_EQ(t.report.rows[1], (Row{1, 1000, 6000, "passed", "延迟完成", std::nullopt}));
  EXPECT_EQ(t.report.status, "passed");
}

TEST(LiveTest, SendAsksForItsFrameUntilTheDeviceAcceptsIt) {
  LiveTest t = started({send_step(), mark_step("sent")});
  auto out = tick_live_test(t, 1100);
  ASSERT_TRUE(out);
  EXPECT_EQ(std::string(out->source.view()), "测试 · bench");
  EXPECT_TRUE(tick_live_test(t, 1200));  // still current
  Frame accepted = *out;
  accepted.us = 1250;
  ASSERT_THAT(note_sent(t, accepted), Succeeds());
  ASSERT_EQ(t.report.frames.size(), 1u);
  EXPECT_EQ(t.report.rows[0],
            (Row{0, 1000, 1250, "passed", "驱动接受发送（不代表对端接收）", uint64_t{0}}));
  EXPECT_THAT(note_sent(t, accepted), FailsWith("测试发送状态已变化"));
  EXPECT_EQ(t.report.frames.size(), 1u);  // the late frame is dropped
  tick_live_test(t, 1300);
  EXPECT_EQ(t.report.status, "passed");
}

TEST(LiveTest, WaitPassesOnTheMaskedResponseInsideItsWindow) {
  LiveTest t = started({wait_step(10)}, 1000);
  tick_live_test(t, 1000);
  note_received(t, frame({0x12, 0x99, 0x56}, 1500, Dir::Tx));  // not received: no match
  note_received(t, frame({0x13, 0x34}, 1600));                 // data differs
  EXPECT_EQ(t.report.status, "running");
  note_received(t, frame({0x12, 0x99, 0x56}, 11000));  // exactly at the limit
  EXPECT_EQ(t.report.status, "passed");
  ASSERT_EQ(t.report.frames.size(), 3u);
  EXPECT_EQ(t.report.rows[0], (Row{0, 1000, 11000, "passed", "匹配响应 · 10000 μs", uint64_t{2}}));
}

TEST(LiveTest, WaitIgnoresFramesOutsideItsWindowAndFailsAtTheNextTick) {
  LiveTest t = started({mark_step("m"), wait_step(10)}, 1000);
  tick_live_test(t, 2000);                       // the wait starts at 2000
  note_received(t, frame({0x12, 0x34}, 1999));   // before the step began
  note_received(t, frame({0x12, 0x34}, 12001));  // after the limit, before the tick
  EXPECT_EQ(t.report.status, "running");
  EXPECT_EQ(t.report.frames.size(), 2u);
  tick_live_test(t, 12000);
  EXPECT_EQ(t.report.status, "running");
  tick_live_test(t, 12002);
  EXPECT_EQ(t.report.status, "failed");
  EXPECT_EQ(t.report.rows.back(),
            (Row{1, 2000, 12002, "failed", "等待响应超时或数据不匹配", std::nullopt}));
  EXPECT_EQ(t.report.end_us, 12002u);
}

TEST(LiveTest, EveryEndIsFinal) {
  LiveTest t = started({send_step(), wait_step(10)});
  set_live_status(t, 1500, "cancelled", "停止全部发送");
  EXPECT_EQ(t.report.status, "cancelled");
  EXPECT_EQ(t.report.rows.back(), (Row{0, 1000, 1500, "cancelled", "停止全部发送", std::nullopt}));
  const Report ended = t.report;
  EXPECT_FALSE(tick_live_test(t, 2000));
  EXPECT_THAT(note_sent(t, frame({}, 2000, Dir::Tx)), FailsWith("测试发送状态已变化"));
  note_received(t, frame({0x12, 0x34}, 2000));
  set_live_status(t, 2000, "insufficient", "台架断开");
  EXPECT_EQ(t.report, ended);
}

// The evidence holds at most 100,000 frames, sent and received together; the frame past it ends
// the test instead of joining the evidence, whichever way it came.
class EvidenceCap : public ::testing::TestWithParam<bool> {};

TEST_P(EvidenceCap, FrameBeyondTheCapEndsTheTestAndIsDropped) {
  const bool sent = GetParam();
  LiveTest t = started({send_step(), wait_step(600000, {0xEE}, {})});
  t.report.frames.assign(kMaxReportFrames, frame({}, 1000));
  Frame last = frame({0xEE}, 4000, sent ? Dir::Tx : Dir::Rx);
  if (sent) {
    EXPECT_THAT(note_sent(t, last), Succeeds());
  } else {
    note_received(t, last);
  }
  EXPECT_EQ(t.report.status, "insufficient");
  EXPECT_EQ(t.report.frames.size(), kMaxReportFrames);
  EXPECT_EQ(t.report.rows.back(),
            (Row{0, 1000, 4000, "insufficient", "证据缓存超过十万帧", std::nullopt}));
}

INSTANTIATE_TEST_SUITE_P(Ways, EvidenceCap, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "sent" : "received"; });

}  // namespace
}  // namespace kv::live_test
