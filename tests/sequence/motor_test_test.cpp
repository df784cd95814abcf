#include "sequence/motor_test.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "plan_support.h"
#include "support/case_name.h"

namespace kv::sequence {
namespace {

using namespace testing;
using ::testing::ElementsAre;

Case motor_case(uint32_t first = 5, uint32_t deadline = 50, bool mute = false, bool gap = false) {
  return Case{"motor", engine::Config{1000, 100, 10, 100, first, mute, false}, deadline, gap};
}

struct Ran {
  Result<MotorRun> run;
  std::vector<uint64_t> indices;
};

Ran run_case(const Case& c) {
  Harness h;
  Ran out{run_virtual_test(plan_db(), c, h.control), {}};
  for (const auto& r : h.reports) out.indices.push_back(r.index);
  return out;
}

TEST(MotorTest, DeadlineOutsideItsRange) {
  for (uint32_t d : {0u, 301u}) {
    Ran r = run_case(motor_case(5, d));
    EXPECT_THAT(r.run, FailsWith("限时需在 1–300 ms"));
    EXPECT_THAT(r.indices, ElementsAre(0u));
  }
  for (uint32_t d : {1u, 300u}) EXPECT_THAT(run_case(motor_case(0, d)).run, Succeeds());
}

TEST(MotorTest, ResponseInTimeSettlesAndPasses) {
  Ran r = run_case(motor_case());
  ASSERT_THAT(r.run, Succeeds());
  const Outcome& o = r.run->outcome;
  EXPECT_TRUE(o.passed) << o.summary;
  EXPECT_EQ(o.arrival, 5u);
  ASSERT_TRUE(o.steady && o.response);
  EXPECT_EQ(o.summary, fmt::format("通过 · 首帧 5 ms，{} ms 进入稳态并保持 50 ms", *o.steady));
  EXPECT_THAT(o.steps, ElementsAre("通过", "通过", "通过", "通过", "通过"));
  EXPECT_THAT(r.indices, ElementsAre(0u, 1u, 2u, 3u, 4u));
  EXPECT_EQ(o.request, 0u);
  const auto& ev = r.run->evidence;
  EXPECT_EQ(ev.frames[0].key.id, 0x180u);
  EXPECT_EQ(ev.frames[*o.response].key.id, 0x181u);
  EXPECT_EQ(ev.events.back().name, "采集结束");
  EXPECT_EQ(ev.events.back().us, o.end * 1000);
  EXPECT_LE(o.end, 1351u);
}

TEST(MotorTest, LateMutedAndGappedCases) {
  struct Want {
    std::string what;
    Case c;
    std::string summary;
    std::vector<std::string> steps;
  };
  const std::vector<Want> wants = {
      {"late",
       motor_case(73, 50),
       "响应超时 · 限时 50 ms，实测 73 ms，超出 23 ms",
       {"通过", "通过", "失败", "跳过", "通过"}},
      {"muted", motor_case(5, 50, true), "未收到响应", {"通过", "通过", "失败", "跳过", "通过"}},
      {"gap",
       motor_case(5, 50, false, true),
       "证据不足 · 5–35 ms 采集缺口",
       {"通过", "通过", "证据不足", "跳过", "通过"}},
      // One rpm per report: the speed is still far from 8000 rpm when the window closes.
      {"in time but never steady",
       Case{"motor", engine::Config{8000, 1, 10, 100, 5, false, false}, 50, false},
       "稳态检查失败",
       {"通过", "通过", "通过", "失败", "通过"}},
  };
  for (const Want& w : wants) {
    Ran r = run_case(w.c);
    ASSERT_THAT(r.run, Succeeds()) << w.what;
    EXPECT_EQ(r.run->outcome.summary, w.summary) << w.what;
    EXPECT_EQ(r.run->outcome.steps, w.steps) << w.what;
    EXPECT_FALSE(r.run->outcome.passed) << w.what;
  }
  Ran muted = run_case(motor_case(5, 50, true));
  EXPECT_EQ(muted.run->outcome.end, 1050u);
  EXPECT_FALSE(muted.run->outcome.arrival);
  Ran late = run_case(motor_case(73, 50));
  EXPECT_EQ(late.run->outcome.arrival, 73u);
  EXPECT_THAT(late.indices, ElementsAre(0u, 1u, 2u, 4u));
  Ran gap = run_case(motor_case(5, 50, false, true));
  for (const Frame& f : gap.run->evidence.frames)
    if (f.dir == Dir::Rx) {
      EXPECT_FALSE(f.us >= 5000 && f.us <= 35000) << f.us;
    }
}

// The status frame at the deadline millisecond is in time; the command due then waits for it.
TEST(MotorTest, ResponseAtTheDeadlineComesBeforeTheHeldCommand) {
  Ran r = run_case(motor_case(50, 50));
  ASSERT_THAT(r.run, Succeeds());
  const Outcome& o = r.run->outcome;
  EXPECT_EQ(o.arrival, 50u);
  const auto& frames = r.run->evidence.frames;
  ASSERT_TRUE(o.response);
  ASSERT_LT(*o.response + 1, frames.size());
  EXPECT_EQ(frames[*o.response].us, 50'000u);
  EXPECT_EQ(frames[*o.response + 1].key.id, 0x180u);
  EXPECT_EQ(frames[*o.response + 1].us, 50'000u);
}

TEST(MotorTest, CancelFromAnotherThreadIsAResult) {
  Harness h;
  std::thread canceller;
  h.on_report = [&](const Report& rep) {
    if (rep.index == 2) canceller = std::thread([&] { h.cancel.store(true); });
  };
  h.control.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  auto r = run_virtual_test(plan_db(), motor_case(), h.control);
  canceller.join();
  ASSERT_THAT(r, Succeeds());
  EXPECT_TRUE(r->outcome.cancelled);
  EXPECT_FALSE(r->outcome.passed);
  EXPECT_EQ(r->outcome.summary, "已取消");
  EXPECT_EQ(r->outcome.steps[2], "取消");
  EXPECT_LT(r->outcome.end, 1050u);
}

TEST(MotorTest, CancelSeenAtTheFirstPollKeepsTheFirstCommand) {
  Harness h;
  h.cancel.store(true);
  // Millisecond 0 is never cancelled, so the first command is always sent.
  auto r = run_virtual_test(plan_db(), motor_case(), h.control);
  ASSERT_THAT(r, Succeeds());
  EXPECT_EQ(r->outcome.end, 1u);
}

}  // namespace
}  // namespace kv::sequence
