// The replay plan: its build (checks, filter, remap, re-timing), its order over items, repeats
// and cycles, its lateness stop and its resynchronisation, and its start on the bench.
#include "bench/replay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bench/bench.h"
#include "bench_fixture.h"
#include "support/fails_with.h"

namespace kv::replay {
namespace {

using kv::bench::testing::Bench;
using kv::bench::testing::data_frame;
using kv::test::FailsWith;
using kv::test::Succeeds;

Frame at(uint64_t us, uint32_t id, uint16_t channel = 1, Dir dir = Dir::Rx) {
  Frame f = data_frame(channel, id);
  f.us = us;
  f.dir = dir;
  return f;
}

formats::Log log_of(std::vector<Frame> frames) {
  formats::Log log;
  log.frames = std::move(frames);
  return log;
}

Config one_item(uint32_t repeats = 1) {
  Config c;
  Item item;
  item.repeats = repeats;
  c.items.push_back(item);
  c.cycles = 1;
  c.speed = 1;
  c.gap_us = 100;
  return c;
}

// Sends every frame of the plan at its due time, as the bench would with an ideal device.
std::vector<Frame> play(ReplayPlan& plan) {
  std::vector<Frame> out;
  while (auto due = next_due_us(plan)) {
    auto f = next_replay_frame(plan, *due);
    if (!f) break;
    out.push_back(*f);
    replay_submit_time(plan, *due);
  }
  return out;
}

TEST(ReplayBuild, ItemsRepeatsAndCyclesPlayInOrder) {
  Config c = one_item(2);
  c.items[0].path = "A";
  Item b;
  b.path = "B";
  b.repeats = 1;
  c.items.push_back(b);
  c.cycles = 2;
  std::vector<formats::Log> logs;
  logs.push_back(log_of({at(0, 0xA), at(10, 0xA), at(20, 0xA)}));
  logs.push_back(log_of({at(5, 0xB)}));
  auto plan = build_frame_replay(c, std::move(logs));
  ASSERT_THAT(plan, Succeeds());
  EXPECT_EQ(plan->total, 14u);
  std::string order;
  for (const Frame& f : play(*plan)) order += f.key.id == 0xA ? 'A' : 'B';
  EXPECT_EQ(order, "AAAAAABAAAAAAB");
  EXPECT_FALSE(plan->active);
  EXPECT_TRUE(plan->error.empty());
  EXPECT_EQ(plan->sent, 14u);
  EXPECT_EQ(plan->cycle, 2u);
  EXPECT_EQ(plan->item, 0u);
  // Two passes of A (20 + gap each) and one of B (0 + gap), twice.
  EXPECT_EQ(plan->duration_us, 2 * (2 * 120 + 100));
}

TEST(ReplayBuild, TimingFollowsTheIntervalOrTheSpeed) {
  Config fixed = one_item();
  fixed.interval_us = 1000;
  fixed.gap_us = 500;
  auto plan = build_frame_replay(
      fixed, {log_of({at(7, 1), at(9, 2), at(100, 3), at(5000, 4), at(5001, 5)})});
  ASSERT_THAT(plan, Succeeds());
  std::vector<uint64_t> times;
  for (const Frame& f : plan->entries[0].frames) times.push_back(f.us);
  EXPECT_EQ(times, (std::vector<uint64_t>{0, 1000, 2000, 3000, 4000}));
  EXPECT_EQ(plan->entries[0].span_us, 4500u);

  Config fast = one_item();
  fast.speed = 2;
  plan = build_frame_replay(fast, {log_of({at(10, 1), at(13, 2), at(10, 3)})});
  ASSERT_THAT(plan, Succeeds());
  const auto& frames = plan->entries[0].frames;
  // Stable order for equal times; 3 µs at speed 2 is 1.5, rounded away from zero.
  EXPECT_EQ(frames[0].key.id, 1u);
  EXPECT_EQ(frames[1].key.id, 3u);
  EXPECT_EQ(frames[2].us, 2u);
  EXPECT_EQ(frames[2].source, "回灌 · ");
  EXPECT_EQ(frames[2].dir, Dir::Tx);
}

TEST(ReplayBuild, FilterAndRemap) {
  Config c = one_item();
  c.items[0].ids = {291};
  c.items[0].channels = {{1, 2}};
  c.items[0].tx_only = true;
  c.interval_us = 1000;
  c.gap_us = 1000;
  c.cycles = 2;
  std::vector<Frame> frames = {at(0, 0x123, 1, Dir::Tx), at(1, 0x124, 1, Dir::Tx),
                               at(2, 0x123, 1, Dir::Rx), at(3, 0x123, 1, Dir::Tx),
                               at(4, 0x123, 1, Dir::Tx)};
  Frame err = at(5, 0x123, 1, Dir::Tx);
  err.error = true;
  frames.push_back(err);
  auto plan = build_frame_replay(c, {log_of(frames)});
  ASSERT_THAT(plan, Succeeds());
  EXPECT_EQ(plan->total, 6u);
  for (const Frame& f : play(*plan)) EXPECT_EQ(f.key.channel, 2u);
  EXPECT_EQ(plan->sent, 6u);
  EXPECT_EQ(plan->target_channels, (std::map<uint16_t, bool>{{2, false}}));
}

TEST(ReplayBuild, Refusals) {
  struct Case {
    const char* what;
    std::function<void(Config&)> change;
    const char* error;
  };
  const Case cases[] = {
      {"no items", [](Config& c) { c.items.clear(); }, "回灌序列需包含 1–32 个日志"},
      {"tolerance", [](Config& c) { c.tolerance_us = 60'000'001; },
       "超时停发阈值须为 0–60000000 μs"},
      {"cycles 0", [](Config& c) { c.cycles = 0; }, "循环次数或倍速无效"},
      {"speed 0.009", [](Config& c) { c.speed = 0.009; }, "循环次数或倍速无效"},
      {"speed 100.5", [](Config& c) { c.speed = 100.5; }, "循环次数或倍速无效"},
      {"interval 99", [](Config& c) { c.interval_us = 99; }, "周期和序列间隔应为 100 μs–60 s"},
      {"gap 60000001", [](Config& c) { c.gap_us = 60'000'001; }, "周期和序列间隔应为 100 μs–60 s"},
      {"repeats 0", [](Config& c) { c.items[0].repeats = 0; }, "单文件循环次数须为 1–10000"},
      {"nothing left", [](Config& c) { c.items[0].ids = {5}; }, "log.asc 筛选后没有有效帧"},
      {"total 1e8",
       [](Config& c) {
         c.items[0].repeats = 10'000;
         c.cycles = 10'000;
       },
       "计划下发总量超过一亿帧"},
  };
  for (const Case& c : cases) {
    Config config = one_item();
    config.items[0].path = "log.asc";
    c.change(config);
    std::vector<formats::Log> logs;
    for (size_t i = 0; i < config.items.size(); ++i) logs.push_back(log_of({at(0, 1), at(5, 2)}));
    EXPECT_THAT(build_frame_replay(config, std::move(logs)), FailsWith(c.error)) << c.what;
  }
  // Exactly one hundred million frames are allowed.
  Config most = one_item(10'000);
  most.cycles = 10'000;
  EXPECT_THAT(build_frame_replay(most, {log_of({at(0, 1)})}), Succeeds());
  EXPECT_THAT(build_frame_replay(one_item(), {}), FailsWith("日志数量与回灌配置不一致"));
}

TEST(ReplayBuild, AMillionFramesLoadOverAllItemsTogether) {
  auto build = [](size_t second) {
    Config c = one_item();
    c.items.push_back(c.items[0]);
    std::vector<formats::Log> logs(2);
    logs[0].frames.assign(600'000, at(0, 1));
    logs[1].frames.assign(second, at(0, 1));
    return build_frame_replay(c, std::move(logs));
  };
  EXPECT_THAT(build(400'000), Succeeds());
  EXPECT_THAT(build(400'001), FailsWith("一次回灌最多载入一百万帧"));
}

TEST(ReplayTiming, ALateFrameStopsAtATolerance) {
  Config c = one_item();
  c.tolerance_us = 5000;
  auto plan = build_frame_replay(c, {log_of({at(0, 1), at(1000, 2)})});
  ASSERT_THAT(plan, Succeeds());
  ASSERT_TRUE(next_replay_frame(*plan, 0));
  replay_submit_time(*plan, 0);
  EXPECT_FALSE(next_replay_frame(*plan, 7000));
  EXPECT_FALSE(plan->active);
  EXPECT_EQ(plan->late_us, 6000u);
  EXPECT_EQ(plan->error, "提交前延后 6000 μs，超过 5000 μs，回灌已停止");
  EXPECT_EQ(plan->sent, 1u);
}

// A frame accepted too late has been sent: it is counted, and the rest of the plan is dropped.
TEST(ReplayTiming, ALateAcceptanceStopsAtATolerance) {
  Config c = one_item();
  c.tolerance_us = 5000;
  auto plan = build_frame_replay(c, {log_of({at(0, 1), at(1000, 2), at(2000, 3)})});
  ASSERT_THAT(plan, Succeeds());
  replay_submit_time(*plan, 0);
  ASSERT_TRUE(next_replay_frame(*plan, 1000));
  replay_submit_time(*plan, 6000);  // 5000 late: at the tolerance, kept
  EXPECT_TRUE(plan->active);
  ASSERT_TRUE(next_replay_frame(*plan, 2000));
  replay_submit_time(*plan, 7001);
  EXPECT_FALSE(plan->active);
  EXPECT_EQ(plan->sent, 3u);
  EXPECT_EQ(plan->late_us, 5001u);
  EXPECT_EQ(plan->error, "驱动接受时延后 5001 μs，超过 5000 μs，回灌已停止");
  EXPECT_EQ(plan->resyncs, 0u);
}

TEST(ReplayTiming, WithoutToleranceAStallShiftsTheRest) {
  Config c = one_item();
  auto plan = build_frame_replay(c, {log_of({at(0, 1), at(1000, 2), at(2000, 3), at(3000, 4)})});
  ASSERT_THAT(plan, Succeeds());
  replay_submit_time(*plan, 0);
  replay_submit_time(*plan, 11'000);  // due at 1000: 10 ms late
  EXPECT_EQ(plan->resyncs, 1u);
  EXPECT_EQ(plan->shifted_us, 10'000u);
  EXPECT_EQ(next_due_us(*plan), 12'000u);
  replay_submit_time(*plan, 12'000);
  replay_submit_time(*plan, 13'000);
  EXPECT_EQ(plan->resyncs, 1u);
  // The stalled frame's spacing error is counted once; the others kept the plan.
  EXPECT_EQ(plan->max_error_us, 10'000u);
  EXPECT_DOUBLE_EQ(plan->mean_error_us, 10'000.0 / 3);
  EXPECT_EQ(plan->error_samples.ordered(), (std::vector<uint64_t>{10'000, 0, 0}));
}

TEST(ReplayTiming, ALateAcceptanceWithinHalfTheGapKeepsTheSchedule) {
  auto plan = build_frame_replay(one_item(), {log_of({at(0, 1), at(1000, 2), at(2000, 3)})});
  ASSERT_THAT(plan, Succeeds());
  replay_submit_time(*plan, 400);
  EXPECT_EQ(plan->resyncs, 0u);
  EXPECT_EQ(plan->late_us, 400u);
  EXPECT_EQ(next_due_us(*plan), 1000u);
}

TEST(ReplayStart, TargetChannelsMustTakeTheFrames) {
  Bench bench({{.number = 1, .fd = false}, {.number = 2, .silent = true}});
  Frame fd = at(0, 1);
  fd.fd = true;
  fd.data = Payload(std::vector<uint8_t>(12, 0));
  struct Case {
    const char* what;
    std::vector<Frame> frames;
    const char* error;
  };
  const Case cases[] = {
      {"unconnected", {at(0, 1, 3)}, "回灌目标通道未连接"},
      {"silent", {at(0, 1, 2)}, "CAN 2 为监听模式或未启用 FD"},
      {"fd on classic", {fd}, "CAN 1 为监听模式或未启用 FD"},
      {"fine", {at(0, 1, 1)}, nullptr},
  };
  for (const Case& c : cases) {
    auto plan = build_frame_replay(one_item(), {log_of(c.frames)});
    ASSERT_THAT(plan, Succeeds()) << c.what;
    EXPECT_THAT(bench::start_replay(bench.state, std::move(*plan), bench.state.generation),
                c.error ? FailsWith(c.error) : Succeeds())
        << c.what;
  }
  auto again = build_frame_replay(one_item(), {log_of({at(0, 1, 1)})});
  EXPECT_THAT(bench::start_replay(bench.state, std::move(*again), bench.state.generation),
              FailsWith("请先结束回灌或测试"));
}

// A replay of 100 frames at time 0 on channel 1, started and stepped once with a budget of 32.
void start_hundred_and_step(Bench& bench) {
  std::vector<Frame> frames;
  for (uint64_t i = 0; i < 100; ++i) frames.push_back(at(0, 1));
  auto plan = build_frame_replay(one_item(), {log_of(frames)});
  ASSERT_THAT(plan, Succeeds());
  ASSERT_THAT(bench::start_replay(bench.state, std::move(*plan), bench.state.generation),
              Succeeds());
  bench.state.job_budget = 32;
  ASSERT_THAT(bench::step_bench_jobs(bench.state), Succeeds());
}

TEST(ReplayStart, TheTickSendsEightPerStep) {
  Bench bench;
  start_hundred_and_step(bench);
  if (HasFatalFailure()) return;
  EXPECT_EQ(bench.dev(1).sent.size(), 8u);
  // A quiet pass steps the jobs before and after its reads.
  ASSERT_THAT(bench::tick_bench(bench.state), Succeeds());
  EXPECT_EQ(bench.dev(1).sent.size(), 8u + 16u);
  EXPECT_EQ(bench.state.replay->sent, 24u);
  EXPECT_EQ(bench::next_bench_deadline(bench.state), bench::bench_instant(bench.state, 0));
  bench::stop_bench_jobs(bench.state, "停止全部台架任务");
  EXPECT_EQ(bench.state.replay->error, "停止全部台架任务");
  EXPECT_EQ(bench::next_bench_deadline(bench.state), std::nullopt);
}

// The device fails while frames are still due: the bench disconnects and the replay stops there.
TEST(ReplayStart, ADeviceSendErrorMidwayStopsTheReplayWithTheBench) {
  Bench bench;
  start_hundred_and_step(bench);
  if (HasFatalFailure()) return;
  ASSERT_EQ(bench.state.replay->sent, 8u);
  bench.dev(1).send_error = "CAN 1 · 写入失败";
  bench::tick_or_disconnect(bench.state);
  EXPECT_TRUE(bench.state.channels.empty());
  EXPECT_EQ(bench.state.last_error, "CAN 1 · 写入失败");
  ASSERT_TRUE(bench.state.replay);
  EXPECT_FALSE(bench.state.replay->active);
  EXPECT_EQ(bench.state.replay->error, "台架断开");
  EXPECT_EQ(bench.state.replay->sent, 8u);
  EXPECT_EQ(bench.dev(1).sent.size(), 8u);
  EXPECT_EQ(bench::next_bench_deadline(bench.state), std::nullopt);
}

}  // namespace
}  // namespace kv::replay
