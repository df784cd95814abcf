// The bench tick on a manual clock: the read budget and round robin, the pending queue and the
// deadline, the capture window, the send path and its checks, stop-all and the fault disconnect.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "bench/bench.h"
#include "bench/evidence.h"
#include "bench/nodes.h"
#include "bench_fixture.h"
#include "sequence/live_test.h"
#include "support/case_name.h"
#include "support/fails_with.h"

namespace kv::bench {
namespace {

using kv::test::FailsWith;
using kv::test::Succeeds;
using testing::Bench;
using testing::ChannelSetup;
using testing::data_frame;

constexpr std::string_view kStopTail = " · 应用调度已停止；已交给控制器的报文无法保证撤回";

TEST(Tick, ReadsAtMost32FramesPerChannelAndAsksToRunAgain) {
  Bench bench;
  for (int i = 0; i < 40; ++i) bench.dev(1).inbox.push_back(data_frame(9, 0x100 + i));
  bench.advance_us(250);
  ASSERT_THAT(tick_bench(bench.state), Succeeds());
  EXPECT_EQ(bench.ch(1).received, 32u);
  EXPECT_EQ(bench.ch(1).full_batches, 1u);
  EXPECT_TRUE(bench.state.more_work);
  EXPECT_EQ(next_bench_deadline(bench.state), bench.clock->now());
  ASSERT_THAT(tick_bench(bench.state), Succeeds());
  EXPECT_EQ(bench.ch(1).received, 40u);
  EXPECT_EQ(bench.ch(1).full_batches, 1u);
  EXPECT_FALSE(bench.state.more_work);
  EXPECT_EQ(next_bench_deadline(bench.state), std::nullopt);
  // Every frame was stamped, owned by the logical channel and kept as received.
  ASSERT_EQ(bench.state.capture.kept(), 40u);
  const Frame& first = bench.state.capture.current.front();
  EXPECT_EQ(first.key.channel, 1u);
  EXPECT_EQ(first.dir, Dir::Rx);
  EXPECT_EQ(first.us, 250u);
}

TEST(Tick, ASlowHostServesEveryChannelInTurn) {
  Bench bench({{.number = 1}, {.number = 2}, {.number = 3}});
  for (uint16_t n = 1; n <= 3; ++n) {
    for (int i = 0; i < 100; ++i) bench.dev(n).inbox.push_back(data_frame(n, 0x10));
    bench.dev(n).on_receive = [&] { bench.advance_us(100); };
  }
  std::vector<uint64_t> after_first;
  for (int pass = 0; pass < 4; ++pass) {
    ASSERT_THAT(tick_bench(bench.state), Succeeds());
    EXPECT_TRUE(bench.state.more_work);
    if (pass == 0)
      for (uint16_t n = 1; n <= 3; ++n) after_first.push_back(bench.ch(n).received);
  }
  // The first pass ran out of time on channel 1; the next passes began with 2, then 3.
  EXPECT_GT(after_first[0], 0u);
  EXPECT_EQ(after_first[1], 0u);
  for (uint16_t n = 1; n <= 3; ++n) EXPECT_GT(bench.ch(n).received, 0u) << n;
  EXPECT_GT(bench.ch(1).max_poll_gap_us, 0u);
}

TEST(Tick, RatesAreFiguredOverHalfSecondWindows) {
  Bench bench;
  for (int i = 0; i < 10; ++i) bench.dev(1).inbox.push_back(data_frame(1, 0x10));
  ASSERT_THAT(tick_bench(bench.state), Succeeds());
  EXPECT_EQ(bench.ch(1).rx_fps, 0u);
  bench.advance_us(500'000);
  ASSERT_THAT(tick_bench(bench.state), Succeeds());
  EXPECT_EQ(bench.ch(1).rx_fps, 20u);  // 10 frames in 0.5 s
}

TEST(Pending, FramesLeaveByDueTimeThenQueueOrder) {
  Bench bench;
  enqueue_pending(bench.state, 5'000, data_frame(1, 0xA));
  enqueue_pending(bench.state, 1'000, data_frame(1, 0xB));
  enqueue_pending(bench.state, 1'000, data_frame(1, 0xC));
  bench.advance_us(1'000);
  ASSERT_THAT(tick_bench(bench.state), Succeeds());
  ASSERT_EQ(bench.dev(1).sent.size(), 2u);
  EXPECT_EQ(bench.dev(1).sent[0].key.id, 0xBu);
  EXPECT_EQ(bench.dev(1).sent[1].key.id, 0xCu);
  EXPECT_EQ(bench.dev(1).sent[0].dir, Dir::Tx);  // the device gets the frame as sent
  EXPECT_EQ(bench.state.pending.size(), 1u);
  EXPECT_EQ(next_bench_deadline(bench.state), bench_instant(bench.state, 5'000));
  // Sent frames are stamped when sent and kept as Tx.
  const Frame& kept = bench.state.capture.current.back();
  EXPECT_EQ(kept.dir, Dir::Tx);
  EXPECT_EQ(kept.us, 1'000u);
  EXPECT_EQ(bench.ch(1).sent, 2u);
}

TEST(Pending, DeadlinesPastTheClocksRangeSaturate) {
  Bench bench;
  EXPECT_EQ(bench_instant(bench.state, UINT64_MAX), Instant::max());
  enqueue_pending(bench.state, UINT64_MAX - 1, data_frame(1, 0xA));
  EXPECT_EQ(next_bench_deadline(bench.state), Instant::max());
  // Without channels there is no deadline, whatever is left over.
  bench.state.channels.clear();
  EXPECT_EQ(next_bench_deadline(bench.state), std::nullopt);
}

TEST(Capture, TheWindowSlidesByWholeChunks) {
  Bench bench;
  for (uint64_t i = 0; i < 200'100; ++i) {
    Frame f = data_frame(1, 0x100);
    f.us = i;
    ASSERT_THAT(capture_bench_frame(bench.state, f, true), Succeeds());
  }
  EXPECT_EQ(bench.state.capture.kept(), 200'000u);
  EXPECT_EQ(bench.state.capture.dropped, 100u);
  EXPECT_EQ(bench.state.capture.chunks.size(), 800u);
  log_bench_event(bench.state, "事件");
  const formats::Log log = bench_capture_snapshot(take_bench_capture(bench.state));
  ASSERT_EQ(log.frames.size(), 200'000u);
  EXPECT_EQ(log.frames.front().us, 100u);
  EXPECT_EQ(log.frames.back().us, 200'099u);
  ASSERT_EQ(log.events.size(), 2u);
  EXPECT_EQ(log.events[0].name, "事件");
  EXPECT_EQ(log.events[1].name, "内存滚动缓存已移除 100 帧，完整数据请查看记录文件");
  EXPECT_EQ(log.events[1].us, 0u);
  EXPECT_EQ(log.events[1].end, 100);
  // At 250 dropped the oldest chunk goes; the kept count stays.
  for (uint64_t i = 0; i < 150; ++i)
    ASSERT_THAT(capture_bench_frame(bench.state, data_frame(1, 0x100), true), Succeeds());
  EXPECT_EQ(bench.state.capture.dropped, 250u);
  EXPECT_EQ(bench.state.capture.chunks.size(), 800u);
  EXPECT_EQ(bench.state.capture.kept(), 200'000u);
}

struct SendCase {
  const char* what;
  Frame frame;
  const char* error;  // null: accepted
};

Frame with(Frame f, const std::function<void(Frame&)>& change) {
  change(f);
  return f;
}

class SendCheck : public ::testing::TestWithParam<SendCase> {};

TEST_P(SendCheck, FirstFailureWins) {
  Bench bench({{.number = 1},
               {.number = 2, .silent = true},
               {.number = 3, .fd = false},
               {.number = 4, .driver = "pcan"}});
  const SendCase& c = GetParam();
  EXPECT_THAT(check_bench_send(bench.state, c.frame), c.error ? FailsWith(c.error) : Succeeds());
}

const Frame kPlain = data_frame(1, 0x123, Payload{1, 2});

INSTANTIATE_TEST_SUITE_P(
    Bench, SendCheck,
    ::testing::Values(SendCase{"plain", kPlain, nullptr},
                      SendCase{"id out of range", with(kPlain, [](Frame& f) { f.key.id = 0x800; }),
                               "CAN ID 0x800 超出范围"},
                      SendCase{"error frame", with(kPlain, [](Frame& f) { f.error = true; }),
                               "不能发送错误帧或无效 BRS"},
                      SendCase{"brs without fd", with(kPlain, [](Frame& f) { f.brs = true; }),
                               "不能发送错误帧或无效 BRS"},
                      SendCase{"not connected", with(kPlain, [](Frame& f) { f.key.channel = 9; }),
                               "目标通道未连接"},
                      SendCase{"silent", with(kPlain, [](Frame& f) { f.key.channel = 2; }),
                               "监听通道禁止发送"},
                      SendCase{"fd on classic channel",
                               with(kPlain,
                                    [](Frame& f) {
                                      f.key.channel = 3;
                                      f.fd = true;
                                    }),
                               "目标通道未启用 CAN FD"},
                      SendCase{"remote on pcan",
                               with(kPlain,
                                    [](Frame& f) {
                                      f.key.channel = 4;
                                      f.data = {};
                                      f.set_remote(2);
                                    }),
                               "目标端口不支持该帧"},
                      SendCase{"remote on loopback",
                               with(kPlain,
                                    [](Frame& f) {
                                      f.data = {};
                                      f.set_remote(2);
                                    }),
                               nullptr}),
    kv::test::NameFromWhat());

TEST(Send, ARefusedFrameKeepsTheSession) {
  Bench bench({{.number = 1}, {.number = 2, .silent = true}});
  EXPECT_THAT(bench_send_frame(bench.state, data_frame(2, 0x10)), FailsWith("监听通道禁止发送"));
  EXPECT_EQ(bench.state.channels.size(), 2u);
  EXPECT_TRUE(bench.state.last_error.empty());
}

TEST(Send, ADeviceFailureDisconnectsEveryChannel) {
  Bench bench({{.number = 1}, {.number = 2}});
  bench.dev(1).send_error = "CAN 1 · 写入失败";
  log_bench_event(bench.state, kConnectedEvent);
  const uint64_t generation = bench.state.generation;
  EXPECT_THAT(bench_send_frame(bench.state, data_frame(1, 0x10)), FailsWith("CAN 1 · 写入失败"));
  EXPECT_TRUE(bench.state.channels.empty());
  EXPECT_EQ(bench.state.last_error, "CAN 1 · 写入失败");
  EXPECT_EQ(bench.state.generation, generation + 1);
  ASSERT_GE(bench.state.events.size(), 2u);
  EXPECT_EQ(bench.state.events[bench.state.events.size() - 2].name,
            "台架断开" + std::string(kStopTail));
  EXPECT_EQ(bench.state.events.back().name, "台架中断 · CAN 1 · 写入失败");
}

TEST(StopAll, ClearsOnlyChannelsThatCanSendAndEndsEveryJob) {
  Bench bench({{.number = 1}, {.number = 2, .silent = true}});
  enqueue_pending(bench.state, 10'000, data_frame(1, 0x10));
  replay::ReplayPlan plan;
  plan.active = true;
  bench.state.replay = std::move(plan);
  const uint64_t generation = bench.state.generation;
  stop_bench_jobs(bench.state, "停止全部台架任务");
  EXPECT_EQ(bench.state.generation, generation + 1);
  EXPECT_TRUE(bench.state.pending.empty());
  EXPECT_FALSE(bench.state.replay->active);
  EXPECT_EQ(bench.state.replay->error, "停止全部台架任务");
  EXPECT_EQ(bench.dev(1).clears, 1);
  EXPECT_EQ(bench.dev(2).clears, 0);
  EXPECT_EQ(bench.state.channels.size(), 2u);
  EXPECT_EQ(bench.state.events.back().name, "停止全部台架任务" + std::string(kStopTail));
}

TEST(FaultDisconnect, AReadErrorEndsTheSessionWithItsText) {
  Bench bench;
  bench.dev(1).receive_error = "读取失败";
  tick_or_disconnect(bench.state);
  EXPECT_TRUE(bench.state.channels.empty());
  EXPECT_EQ(bench.state.last_error, "读取失败");
  EXPECT_EQ(bench.state.events.back().name, "台架中断 · 读取失败");
}

TEST(FaultDisconnect, AFaultThrownInsideATickBecomesAnInternalError) {
  Bench bench;
  bench.dev(1).throws = true;
  tick_or_disconnect(bench.state);
  EXPECT_TRUE(bench.state.channels.empty());
  EXPECT_THAT(bench.state.last_error, ::testing::StartsWith("内部错误"));
  EXPECT_THAT(bench.state.last_error, ::testing::HasSubstr("adapter state broken"));
  // The next pass finds nothing to do.
  tick_or_disconnect(bench.state);
  EXPECT_EQ(next_bench_deadline(bench.state), std::nullopt);
}

TEST(Idle, RunningJobsAreNamed) {
  Bench bench;
  EXPECT_THAT(check_bench_idle(bench.state), Succeeds());
  replay::ReplayPlan plan;
  bench.state.replay = plan;
  EXPECT_THAT(check_bench_idle(bench.state), FailsWith("请先结束回灌或测试"));
  bench.state.replay->active = false;
  EXPECT_THAT(check_bench_idle(bench.state), Succeeds());
  DiagRequest request;
  request.tx = Key{1, 0x7E0, false};
  request.rx = Key{1, 0x7E8, false};
  request.data = {0x22, 0xF1, 0x90};
  request.timeout_ms = 100;
  auto t = diagnostics::start_transaction(request, 0);
  ASSERT_TRUE(t);
  bench.state.transaction = std::move(*t);
  EXPECT_THAT(check_bench_idle(bench.state), FailsWith("请先结束诊断事务"));
}

TEST(Percentile95, NearestRank) {
  struct Case {
    std::vector<uint64_t> values;
    uint64_t expected;
  };
  std::vector<uint64_t> to20, to10;
  for (uint64_t i = 20; i >= 1; --i) to20.push_back(i);
  for (uint64_t i = 1; i <= 10; ++i) to10.push_back(i);
  const Case cases[] = {{{}, 0}, {{5}, 5}, {to20, 19}, {to10, 10}};
  for (const Case& c : cases) EXPECT_EQ(percentile_95(c.values), c.expected);
}

TEST(Nodes, APeriodicNodeSendsItsCountAtItsPeriodAndLeaves) {
  Bench bench;
  Node n;
  n.name = "ECU";
  n.frame = data_frame(1, 0x321, Payload{7});
  n.delay_ms = 0;
  n.period_ms = 100;
  n.count = 3;
  ASSERT_THAT(set_bench_nodes(bench.state, {n}, Db{}, bench.state.generation), Succeeds());
  for (int i = 0; i < 40; ++i) {
    ASSERT_THAT(tick_bench(bench.state), Succeeds());
    bench.advance_us(10'000);
  }
  ASSERT_EQ(bench.dev(1).sent.size(), 3u);
  EXPECT_EQ(bench.dev(1).sent[0].source, "节点 · ECU");
  const auto& kept = bench.state.capture.current;
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[1].us - kept[0].us, 100'000u);
  EXPECT_EQ(kept[2].us - kept[1].us, 100'000u);
  EXPECT_TRUE(bench.state.nodes.empty());
}

TEST(Nodes, RuleChecks) {
  Bench bench({{.number = 1}, {.number = 2, .silent = true}});
  Node ok;
  ok.name = "ECU";
  ok.frame = data_frame(1, 0x321);
  ok.period_ms = 1;
  ok.count = 1;
  struct Case {
    const char* what;
    std::function<void(std::vector<Node>&)> change;
    const char* error;
  };
  const Case cases[] = {
      {"128 rules",
       [&](std::vector<Node>& l) {
         l = std::vector<Node>(128, ok);
         for (size_t i = 0; i < l.size(); ++i) l[i].name = "N" + std::to_string(i);
       },
       nullptr},
      {"129 rules", [&](std::vector<Node>& l) { l = std::vector<Node>(129, ok); },
       "最多 128 个节点规则"},
      {"twice ECU",
       [&](std::vector<Node>& l) {
         l = {ok, ok};
       },
       "节点名称不能为空或重复"},
      {"blank name", [](std::vector<Node>& l) { l[0].name = " \u3000"; }, "节点名称不能为空或重复"},
      {"silent frame", [](std::vector<Node>& l) { l[0].frame.key.channel = 2; },
       "监听通道禁止发送"},
      {"period 0", [](std::vector<Node>& l) { l[0].period_ms = 0; }, "节点次数或时序无效"},
      {"delay 600001", [](std::vector<Node>& l) { l[0].delay_ms = 600'001; }, "节点次数或时序无效"},
      {"delay 600000", [](std::vector<Node>& l) { l[0].delay_ms = 600'000; }, nullptr},
      {"count 0", [](std::vector<Node>& l) { l[0].count = 0; }, "节点次数或时序无效"},
      {"empty list", [](std::vector<Node>& l) { l.clear(); }, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<Node> list{ok};
    c.change(list);
    EXPECT_THAT(set_bench_nodes(bench.state, list, Db{}, bench.state.generation),
                c.error ? FailsWith(c.error) : Succeeds())
        << c.what;
  }
  EXPECT_THAT(set_bench_nodes(bench.state, {ok}, Db{}, bench.state.generation + 1),
              FailsWith(std::string(kSessionChanged)));
  enqueue_pending(bench.state, 0, data_frame(1, 0x1));
  EXPECT_THAT(set_bench_nodes(bench.state, {ok}, Db{}, bench.state.generation),
              FailsWith("请先等待待发队列清空或全停，再替换节点规则"));
}

TEST(Nodes, AFullPendingQueueDisconnects) {
  Bench bench;
  Node n;
  n.name = "ECU";
  n.frame = data_frame(1, 0x321);
  n.period_ms = 100;
  n.count = 1;
  ASSERT_THAT(set_bench_nodes(bench.state, {n}, Db{}, bench.state.generation), Succeeds());
  for (int i = 0; i < 4096; ++i) enqueue_pending(bench.state, UINT64_MAX, data_frame(1, 0x1));
  tick_or_disconnect(bench.state);
  EXPECT_TRUE(bench.state.channels.empty());
  EXPECT_EQ(bench.state.last_error, "节点待发队列已满");
}

Node responder() {
  Node n;
  n.name = "诊断应答";
  Match m;
  m.key = Key{1, 0x700, false};
  m.data = {0x03, 0x22};
  n.trigger = m;
  n.frame = data_frame(1, 0x708, Payload{0x62});
  n.delay_ms = 1;
  n.period_ms = 1;
  n.count = 1;
  return n;
}

TEST(Nodes, ATriggeredNodeAnswersOnceAfterItsDelay) {
  Bench bench;
  ASSERT_THAT(set_bench_nodes(bench.state, {responder()}, Db{}, bench.state.generation),
              Succeeds());
  bench.dev(1).inbox.push_back(data_frame(1, 0x700, Payload{0x03, 0x22, 0xF1}));
  bench.advance_us(100);
  ASSERT_THAT(tick_bench(bench.state), Succeeds());
  EXPECT_TRUE(bench.dev(1).sent.empty());
  EXPECT_EQ(next_bench_deadline(bench.state), bench_instant(bench.state, 1'100));
  EXPECT_TRUE(bench.state.nodes.empty());  // spent: its answer is queued
  bench.advance_us(1'000);
  ASSERT_THAT(tick_bench(bench.state), Succeeds());
  ASSERT_EQ(bench.dev(1).sent.size(), 1u);
  EXPECT_EQ(bench.dev(1).sent[0].key.id, 0x708u);
  EXPECT_EQ(bench.dev(1).sent[0].source, "节点 · 诊断应答");
  // A second request finds no rule left.
  bench.dev(1).inbox.push_back(data_frame(1, 0x700, Payload{0x03, 0x22}));
  bench.advance_us(5'000);
  ASSERT_THAT(tick_bench(bench.state), Succeeds());
  EXPECT_EQ(bench.dev(1).sent.size(), 1u);
}

TEST(Nodes, AMaskedTriggerMatchesItsRangeOnly) {
  Bench bench;
  Node n = responder();
  n.trigger->data = {0x10};
  n.trigger->mask = {0xF0};
  n.count = 100;
  ASSERT_THAT(set_bench_nodes(bench.state, {n}, Db{}, bench.state.generation), Succeeds());
  for (uint8_t first : {0x10, 0x1F, 0x20, 0x0F})
    bench.dev(1).inbox.push_back(data_frame(1, 0x700, Payload{first}));
  bench.dev(1).inbox.push_back(data_frame(1, 0x700));
  ASSERT_THAT(tick_bench(bench.state), Succeeds());
  EXPECT_EQ(bench.state.pending.size(), 2u);
  EXPECT_EQ(bench.state.nodes[0].remaining, 98u);
}

TEST(Nodes, TriggerRefusals) {
  Bench bench;
  Node unconnected = responder();
  unconnected.trigger->key.channel = 3;
  EXPECT_THAT(set_bench_nodes(bench.state, {unconnected}, Db{}, bench.state.generation),
              FailsWith("节点监听通道未连接"));
  Node mismatched = responder();
  mismatched.trigger->mask = {0xFF};
  EXPECT_THAT(set_bench_nodes(bench.state, {mismatched}, Db{}, bench.state.generation),
              FailsWith("掩码和匹配数据长度应一致"));
  Node period0 = responder();
  period0.period_ms = 0;
  EXPECT_THAT(set_bench_nodes(bench.state, {period0}, Db{}, bench.state.generation),
              FailsWith("节点次数或时序无效"));
  EXPECT_TRUE(bench.state.nodes.empty());
}

TEST(Nodes, AnAnswerIntoAFullQueueDisconnects) {
  Bench bench;
  ASSERT_THAT(set_bench_nodes(bench.state, {responder()}, Db{}, bench.state.generation),
              Succeeds());
  for (int i = 0; i < 4096; ++i) enqueue_pending(bench.state, UINT64_MAX, data_frame(1, 0x1));
  bench.dev(1).inbox.push_back(data_frame(1, 0x700, Payload{0x03, 0x22}));
  tick_or_disconnect(bench.state);
  EXPECT_TRUE(bench.state.channels.empty());
  EXPECT_EQ(bench.state.last_error, "节点待发队列已满");
}

live_test::Plan request_and_answer() {
  live_test::Plan plan;
  plan.name = "读 VIN";
  plan.steps.push_back(live_test::steps::Send{data_frame(1, 0x7E0, Payload{0x03, 0x22, 0xF1})});
  Match answer;
  answer.key = Key{1, 0x7E8, false};
  answer.data = {0x62};
  plan.steps.push_back(live_test::steps::Wait{answer, 100});
  plan.steps.push_back(live_test::steps::Mark{"完成"});
  return plan;
}

TEST(LiveTest, SendsItsFrameAndIsJudgedByWhatComesBack) {
  Bench bench;
  auto test = live_test::start_live_test(request_and_answer(), Db{}, bench.now());
  ASSERT_THAT(test, Succeeds());
  bench.state.live_test = std::move(*test);
  EXPECT_THAT(check_bench_idle(bench.state), FailsWith("请先结束回灌或测试"));
  bench.advance_us(10);
  ASSERT_THAT(tick_bench(bench.state), Succeeds());
  ASSERT_EQ(bench.dev(1).sent.size(), 1u);
  EXPECT_EQ(bench.dev(1).sent[0].source, "测试 · 读 VIN");
  bench.dev(1).inbox.push_back(data_frame(1, 0x7E8, Payload{0x62, 0xF1}));
  bench.advance_us(500);
  ASSERT_THAT(tick_bench(bench.state), Succeeds());
  const live_test::Report& r = bench.state.live_test->report;
  EXPECT_EQ(r.status, "passed");
  ASSERT_EQ(r.rows.size(), 3u);
  EXPECT_EQ(r.rows[1].detail, "匹配响应 · 500 μs");
  ASSERT_EQ(r.frames.size(), 2u);  // the frame as sent, the answer
  EXPECT_EQ(r.frames[0].dir, Dir::Tx);
  EXPECT_EQ(r.frames[1].key.id, 0x7E8u);
}

TEST(LiveTest, StopAndFaultEndItWithTheirStatus) {
  struct Case {
    const char* what;
    std::function<void(Bench&)> end;
    const char* status;
    const char* detail;
  };
  const Case cases[] = {
      {"stop", [](Bench& b) { stop_bench_jobs(b.state, "停止全部台架任务"); }, "cancelled",
       "停止全部台架任务"},
      {"fault", [](Bench& b) { disconnect_bench(b.state, "读取失败"); }, "insufficient",
       "读取失败"},
  };
  for (const Case& c : cases) {
    Bench bench;
    auto test = live_test::start_live_test(request_and_answer(), Db{}, bench.now());
    ASSERT_TRUE(test);
    bench.state.live_test = std::move(*test);
    ASSERT_THAT(tick_bench(bench.state), Succeeds());
    c.end(bench);
    const live_test::Report& r = bench.state.live_test->report;
    EXPECT_EQ(r.status, c.status) << c.what;
    ASSERT_FALSE(r.rows.empty()) << c.what;
    EXPECT_EQ(r.rows.back().detail, c.detail) << c.what;
    EXPECT_THAT(check_bench_idle(bench.state), Succeeds()) << c.what;
  }
}

TEST(Parker, AWakeBeforeTheParkIsNotLost) {
  Parker p;
  p.unpark();
  const auto t0 = std::chrono::steady_clock::now();
  p.park_for(std::chrono::seconds(20));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_EQ(p.parks(), 1u);
  // A wake from another thread ends a park early.
  auto woken = std::async(std::launch::async, [&] { p.park_for(std::chrono::seconds(20)); });
  while (p.parks() < 2) std::this_thread::yield();
  p.unpark();
  EXPECT_EQ(woken.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace kv::bench
