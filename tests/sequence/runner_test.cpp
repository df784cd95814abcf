#include "sequence/runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "plan_support.h"
#include "support/case_name.h"

namespace kv::sequence {
namespace {

using namespace testing;
using ::testing::ElementsAre;

TEST(RunPlan, RefusesBadPlansWithoutRunningAnything) {
  for (Plan p : {plan({mark("a")}, " \t"), plan({}), plan(std::vector<Step>(257, mark("a")))}) {
    Harness h;
    EXPECT_THAT(run_plan(plan_db(), p, h.control), FailsWith("请输入用例名称和 1–256 个步骤"));
    EXPECT_TRUE(h.reports.empty());
  }
}

TEST(RunPlan, OneMarkAtTimeZero) {
  Harness h;
  RunRecord r = h.run(plan({mark("hello")}));
  ASSERT_EQ(h.reports.size(), 2u);
  EXPECT_EQ(h.reports[0].index, 0u);
  EXPECT_EQ(h.reports[0].time, 0u);
  EXPECT_FALSE(h.reports[0].row);
  ASSERT_TRUE(h.reports[1].row);
  EXPECT_EQ(h.reports[1].row->status, "pass");
  EXPECT_EQ(h.reports[1].row->detail, "hello");
  EXPECT_TRUE(r.run.passed);
  EXPECT_EQ(r.run.elapsed, 0u);
  EXPECT_FALSE(r.run.request);
  ASSERT_EQ(r.evidence.events.size(), 2u);
  EXPECT_EQ(r.evidence.events[0].name, "hello");
  EXPECT_EQ(r.evidence.events[1].name, "用例结束 · 任务已清理");
}

TEST(RunPlan, RequestAndResponseInTime) {
  Harness h;
  RunRecord r = h.run(plan({reply(), send(), wait(), steps::Check{"Level", 40, 60, ""},
                            steps::Check{"", 0, 0, "32 28"}, mark("done")}));
  ASSERT_THAT(statuses(r), ElementsAre("pass", "pass", "pass", "pass", "pass", "pass"));
  const auto& rows = r.run.rows;
  EXPECT_EQ(rows[0].detail, "CAN 1 · ans · 延迟 5 ms");
  EXPECT_EQ(rows[1].detail, "CAN 1 · Tx 0x100 · 01 02");
  EXPECT_EQ(rows[2].detail, "CAN 1 · Rx 0x200 · 5 / 10 ms");
  EXPECT_EQ(rows[2].until, rows[2].start + 10);
  EXPECT_EQ(rows[3].detail, "Level = 50 % · 范围 40–60");
  EXPECT_EQ(rows[4].detail, "HEX 匹配 · 32 28");
  EXPECT_EQ(rows[5].seq, rows[2].seq);
  ASSERT_TRUE(rows[1].seq && rows[2].seq);
  EXPECT_EQ(r.run.request, rows[1].seq);
  EXPECT_EQ(r.evidence.frames[*rows[2].seq].key.id, 0x200u);
  EXPECT_TRUE(r.run.passed);
  // Two reports per executed step, the second carrying the row that the run keeps.
  ASSERT_EQ(h.reports.size(), 12u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_FALSE(h.reports[2 * i].row);
    EXPECT_EQ(h.reports[2 * i].time, rows[i].start);
    EXPECT_EQ(h.reports[2 * i + 1].row, rows[i]);
  }
}

struct WaitCase {
  std::string what;
  std::vector<Step> steps;
  std::string status;
  std::string detail;
};

class WaitOutcomes : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitOutcomes, LastRow) {
  Harness h;
  RunRecord r = h.run(plan(GetParam().steps));
  ASSERT_FALSE(r.run.rows.empty());
  EXPECT_EQ(r.run.rows.back().status, GetParam().status);
  EXPECT_EQ(r.run.rows.back().detail, GetParam().detail);
  EXPECT_EQ(r.run.passed, GetParam().status == "pass");
}

Step sync_of(std::vector<Key> keys, uint32_t timeout = 20, uint32_t skew = 5) {
  steps::Sync s;
  for (Key k : keys) s.targets.push_back(Target{k, false, ""});
  s.timeout = timeout;
  s.skew = skew;
  return s;
}

// The request answered on channel 1 after `first` ms and, unless 0, on channel 2 after `second`
// ms; a gap when given; then a sync on both channels within 20 ms.
std::vector<Step> sync_plan(uint32_t first, uint32_t second,
                            std::optional<steps::Gap> gap = std::nullopt) {
  std::vector<Step> out = {reply({1, 0x100, false}, {1, 0x200, false}, first, "32 28", "a1")};
  if (second) out.push_back(reply({1, 0x100, false}, {2, 0x200, false}, second, "32 28", "a2"));
  out.push_back(send());
  if (gap) out.push_back(*gap);
  out.push_back(sync_of({{1, 0x200, false}, {2, 0x200, false}}));
  return out;
}

// A node sending Level 50 every 10 ms, a gap, then a hold of 50 ms within 100 ms.
std::vector<Step> hold_plan(steps::Gap gap) {
  Task node = task("ans", {1, 0x200, false}, "32 28", 10, 1'000'000);
  node.node = true;
  return {steps::Reply{node, "", 0}, gap, steps::Hold{{1, 0x200, false}, "Level", 40, 60, 100, 50}};
}

INSTANTIATE_TEST_SUITE_P(
    Waits, WaitOutcomes,
    ::testing::Values(
        WaitCase{"late response",
                 {reply({1, 0x100, false}, {1, 0x200, false}, 12), send(), wait()},
                 "fail",
                 "限时 10 ms，实测 12 ms，超出 2 ms"},
        WaitCase{
            "no response", {send(), wait()}, "fail", "限时 10 ms，继续观察 1 秒未收到有效响应"},
        WaitCase{"gap over the window",
                 {reply(), send(), steps::Gap{0, 50}, wait()},
                 "missing",
                 "证据不足 · 接收缺口 0–49 ms"},
        WaitCase{"gap over a silent window",
                 {send(), steps::Gap{2, 3}, wait()},
                 "missing",
                 "证据不足 · 接收缺口 2–4 ms"},
        WaitCase{"signal outside the database range",
                 {reply({1, 0x100, false}, {1, 0x200, false}, 5, "FF 00"), send(),
                  wait({1, 0x200, false}, 10, "Level")},
                 "fail",
                 "限时 10 ms，继续观察 1 秒未收到有效响应"},
        WaitCase{"check outside its range",
                 {reply(), send(), wait(), steps::Check{"Temp", 0, 10, ""}},
                 "fail",
                 "期望 0–10，实测 Temp = 20 C"},
        WaitCase{"hex differs",
                 {reply(), send(), wait(), steps::Check{"", 0, 0, "32"}},
                 "fail",
                 "期望 32，实测 32 28"},
        WaitCase{"answer due exactly at the limit",
                 {reply({1, 0x100, false}, {1, 0x200, false}, 10), send(), wait()},
                 "pass",
                 "CAN 1 · Rx 0x200 · 10 / 10 ms"},
        WaitCase{"sync answered in time after a gap", sync_plan(2, 3, steps::Gap{1, 1}), "missing",
                 "证据不足 · 接收缺口 1–1 ms"},
        WaitCase{"sync timing out over a gap", sync_plan(2, 0, steps::Gap{5, 10}), "missing",
                 "证据不足 · 接收缺口 5–14 ms"},
        WaitCase{"hold inside a gap", hold_plan(steps::Gap{20, 10}), "missing",
                 "证据不足 · 接收缺口 20–29 ms"}),
    kv::test::NameFromWhat{});

TEST(RunPlan, LateResponseStopsThePlanSendsAtTheDeadline) {
  Harness h;
  RunRecord r = h.run(plan({reply({1, 0x100, false}, {1, 0x200, false}, 12), send(), wait()}));
  const ResultRow& w = r.run.rows[2];
  ASSERT_TRUE(w.seq);
  EXPECT_EQ(r.evidence.frames[*w.seq].us / 1000, w.start + 12);
  EXPECT_EQ(w.end, w.start + 1010);
  bool found = false;
  for (const Mark& m : r.evidence.events)
    if (m.name == "等待超时 · 已停止发送") found = m.us == (w.start + 10) * 1000;
  EXPECT_TRUE(found);
}

TEST(RunPlan, FailedStepSkipsTheRest) {
  Harness h;
  RunRecord r = h.run(plan({delay(30), steps::Check{"", 0, 0, ""}, mark("a"), delay(5)}));
  EXPECT_THAT(statuses(r), ElementsAre("pass", "fail", "skip", "skip"));
  EXPECT_EQ(r.run.rows[1].detail, "请先发送或等待一帧");
  for (size_t i : {2, 3}) {
    EXPECT_EQ(r.run.rows[i].detail, "已跳过");
    EXPECT_EQ(r.run.rows[i].start, 30u);
    EXPECT_EQ(r.run.rows[i].end, 30u);
  }
  EXPECT_EQ(h.reports.size(), 2u + 2u + 1u + 1u);  // skipped steps report once
  EXPECT_EQ(r.evidence.events.back().name, "用例结束 · 任务已清理");
  EXPECT_EQ(r.evidence.events.back().us, 30'000u);
}

TEST(RunPlan, DelayPacesEveryHundredMilliseconds) {
  Harness h;
  h.control.progress = nullptr;  // only the pacing writes the test time
  RunRecord r = h.run(plan({delay(1000)}));
  EXPECT_EQ(h.sleeps, 10u);
  EXPECT_EQ(h.test_time.load(), 1000u);
  EXPECT_EQ(r.run.rows[0].detail, "延时 1000 ms");
}

struct StepErrorCase {
  std::string what;
  std::vector<Step> steps;
  std::string detail;
};

class StepErrors : public ::testing::TestWithParam<StepErrorCase> {};

TEST_P(StepErrors, FailTheirRow) {
  Harness h;
  RunRecord r = h.run(plan(GetParam().steps));
  EXPECT_EQ(r.run.rows.back().status, "fail");
  EXPECT_EQ(r.run.rows.back().detail, GetParam().detail);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StepErrors,
    ::testing::Values(
        StepErrorCase{"init as second step", {mark("a"), steps::Init{}}, "初始化只能在第一步执行"},
        StepErrorCase{
            "sync of one target", {sync_of({{1, 0x200, false}})}, "同步等待需要 2–16 路响应"},
        StepErrorCase{"sync of 17 targets",
                      {sync_of(std::vector<Key>(17, Key{1, 0x200, false}))},
                      "同步等待需要 2–16 路响应"},
        StepErrorCase{"sync on one channel twice",
                      {sync_of({{1, 0x200, false}, {1, 0x201, false}})},
                      "同步通道不能重复"},
        StepErrorCase{"gap of 0 ms", {steps::Gap{0, 0}}, "缺口时长必须大于零"},
        StepErrorCase{
            "gap after the longest case", {steps::Gap{4294967295u, 1}}, "单个用例最多 600 秒"},
        StepErrorCase{"gap past the longest case", {steps::Gap{599990, 11}}, "单个用例最多 600 秒"},
        StepErrorCase{"delay past the longest case", {delay(600001)}, "单个用例最多 600 秒"},
        StepErrorCase{"check first", {steps::Check{"Level", 0, 1, ""}}, "请先发送或等待一帧"},
        StepErrorCase{"hold shorter than its time",
                      {steps::Hold{{1, 0x200, false}, "Level", 0, 10, 100, 200}},
                      "稳态条件无效"},
        StepErrorCase{"hold with min above max",
                      {steps::Hold{{1, 0x200, false}, "Level", 10, 0, 100, 20}},
                      "稳态条件无效"},
        StepErrorCase{"blank mark", {mark("  ")}, "标记不能为空"},
        StepErrorCase{"stop of an unknown task", {steps::Stop{"nope"}}, "未找到任务 nope"},
        StepErrorCase{"wait on channel 0", {wait({0, 0x200, false})}, "通道应在 1–256 之间"},
        StepErrorCase{
            "wait for an unknown signal", {wait({1, 0x300, false}, 10, "X")}, "未找到报文定义"},
        StepErrorCase{"send with an unknown message signal",
                      {steps::Send{task("req", {1, 0x7FF, false}), "Command", 1}},
                      "未找到 DBC 报文"},
        StepErrorCase{"probe with an active task",
                      {reply(), steps::Probe{}},
                      "逐位测试前请先停止活动任务，使用无电机初始化"},
        StepErrorCase{"sync answered in the last millisecond of the late window",
                      sync_plan(2, 1020), "同步限时 20 ms，最后响应迟到 1000 ms"}),
    kv::test::NameFromWhat{});

TEST(RunPlan, InitWithTheMotorAnswersOnItsStatusMessage) {
  Harness h;
  const Key status{1, 0x181, false};
  RunRecord r = h.run(plan({steps::Init{engine::Config{1000, 100, 10, 100, 5, false, false}},
                            wait(status, 20, "MotorSpeed"), steps::Probe{}}));
  EXPECT_EQ(r.run.rows[0].detail, "电机复位 · 0 rpm");
  EXPECT_EQ(r.run.rows[1].status, "pass") << r.run.rows[1].detail;
  EXPECT_EQ(r.run.rows[2].detail, "逐位测试前请先停止活动任务，使用无电机初始化");
}

TEST(RunPlan, StopAndEmptyStopSucceed) {
  Harness h;
  RunRecord r = h.run(plan({reply(), steps::Stop{"ans"}, steps::Stop{""}}));
  EXPECT_THAT(statuses(r), ElementsAre("pass", "pass", "pass"));
  EXPECT_EQ(r.run.rows[1].detail, "已停止 ans");
  EXPECT_EQ(r.run.rows[2].detail, "本用例发送已停止");
}

TEST(RunPlan, GapEndingAtTheLongestCaseIsAccepted) {
  Harness h;
  RunRecord r = h.run(plan({steps::Gap{599990, 10}}));
  EXPECT_EQ(r.run.rows[0].detail, "接收缺口 [599990, 600000) ms");
  EXPECT_EQ(r.evidence.events[0].end, 600000LL * 1000 - 1);
}

// Two sends on channels 1 and 2: a channel-2 frame between them is no response on channel 2,
// while a channel-1 frame after the first send is one.
TEST(RunPlan, ConsecutiveSendsKeepOneBarrierPerChannel) {
  const Key ch1{1, 0x100, false}, ch2{2, 0x100, false};
  const Key ans1{1, 0x200, false}, ans2{2, 0x200, false};
  {
    Harness h;
    // The channel-2 answer comes at once after the first send, before the second one.
    RunRecord r =
        h.run(plan({reply(ch1, ans2, 0, "32 28", "early"), send(ch1), send(ch2), wait(ans2, 10)}));
    EXPECT_EQ(r.run.rows[3].status, "fail");
  }
  {
    Harness h;
    RunRecord r =
        h.run(plan({reply(ch1, ans1, 0, "32 28", "early"), send(ch1), send(ch2), wait(ans1, 10)}));
    EXPECT_EQ(r.run.rows[3].status, "pass") << r.run.rows[3].detail;
  }
}

TEST(RunPlan, SyncJudgesTheSkew) {
  const Key ch1{1, 0x100, false}, ch2{2, 0x100, false};
  const Step a1 = reply(ch1, {1, 0x200, false}, 2, "32 28", "a1");
  const Step a2 = reply(ch1, {2, 0x200, false}, 5, "32 28", "a2");
  {
    Harness h;
    RunRecord r =
        h.run(plan({a1, a2, send(ch1), sync_of({{1, 0x200, false}, {2, 0x200, false}}, 20, 2)}));
    EXPECT_EQ(r.run.rows[3].detail, "首帧偏差 3 ms，允许 2 ms");
    EXPECT_EQ(r.run.rows[3].matches.size(), 2u);
  }
  {
    Harness h;
    RunRecord r =
        h.run(plan({a1, a2, send(ch1), sync_of({{1, 0x200, false}, {2, 0x200, false}}, 20, 3)}));
    EXPECT_EQ(r.run.rows[3].status, "pass");
    EXPECT_EQ(r.run.rows[3].detail, "2 路就绪 · 偏差 3 / 3 ms");
    EXPECT_EQ(r.run.rows[3].seq, r.run.rows[3].matches.back());
  }
  {
    Harness h;
    RunRecord r = h.run(plan(
        {a1, send(ch1), sync_of({{1, 0x200, false}, {2, 0x200, false}, {3, 0x200, false}}, 20)}));
    EXPECT_EQ(r.run.rows[2].detail, "通道 {2, 3} 未响应 · 限时 20 ms");
  }
  (void)ch2;
}

TEST(RunPlan, HoldSucceedsOnceTheBandLastsLongEnough) {
  Harness h;
  Task periodic = task("ans", {1, 0x200, false}, "32 28", 10, 1'000'000);
  RunRecord r = h.run(plan(
      {steps::Send{periodic, "", 0}, steps::Hold{{1, 0x200, false}, "Level", 40, 60, 100, 30}}));
  EXPECT_EQ(r.run.rows[1].status, "fail") << "sent frames are no responses";
  Harness h2;
  Task node = periodic;
  node.node = true;
  RunRecord r2 = h2.run(
      plan({steps::Reply{node, "", 0}, steps::Hold{{1, 0x200, false}, "Level", 40, 60, 100, 30}}));
  EXPECT_EQ(r2.run.rows[1].status, "pass") << r2.run.rows[1].detail;
  EXPECT_EQ(r2.run.rows[1].detail, "Level = 50 % · 保持 30 ms");
}

TEST(RunPlan, EvidenceCapFailsTheStepThatOverflows) {
  Harness h;
  Task flood = task("flood", {1, 0x100, false}, "01", 1, 1'000'000);
  RunRecord r = h.run(plan({steps::Send{flood, "", 0}, delay(100'001)}));
  EXPECT_EQ(r.run.rows[1].status, "fail");
  EXPECT_EQ(r.run.rows[1].detail, "用例超过 10 万帧");
  EXPECT_EQ(r.evidence.frames.size(), 100'000u);
}

TEST(RunPlan, CancelFromAnotherThreadEndsTheRunAndKeepsItsRecord) {
  Harness h;
  std::thread canceller;
  h.on_report = [&](const Report& rep) {
    if (rep.index == 1 && !rep.row) canceller = std::thread([&] { h.cancel.store(true); });
  };
  std::atomic<uint64_t> slept{0};
  h.control.sleep = [&](std::chrono::milliseconds d) {
    slept += 1;
    std::this_thread::sleep_for(d);
  };
  RunRecord r = h.run(plan({mark("a"), delay(600'000), mark("b")}));
  canceller.join();
  EXPECT_THAT(statuses(r), ElementsAre("pass", "cancel", "skip"));
  EXPECT_EQ(r.run.rows[1].detail, "用例已取消");
  EXPECT_TRUE(r.run.cancelled);
  EXPECT_FALSE(r.run.passed);
  EXPECT_LT(r.run.elapsed, 600'000u);
}

// A responder that is no simulated node transmits before the first send: the run names that
// frame its request, as the re-check of its report will.
TEST(RunPlan, RequestIsTheFirstTransmittedFrame) {
  Harness h;
  Task chatter = task("chatter", {1, 0x300, false}, "01", 1, 3);
  RunRecord r = h.run(plan({steps::Reply{chatter, "", 0}, delay(5), send()}));
  ASSERT_TRUE(r.run.request);
  EXPECT_EQ(r.evidence.frames[*r.run.request].key.id, 0x300u);
  EXPECT_EQ(*r.run.request, 0u);
}

}  // namespace
}  // namespace kv::sequence
