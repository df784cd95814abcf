// The engine millisecond: when jobs send, how deliveries on the wire settle them, failures of
// attempts, formulas and sinks, the motor scene, and stops while frames are on the wire.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/jobs.h"
#include "engine/motor.h"
#include "engine/scene.h"
#include "engine_support.h"
#include "formats/log.h"
#include "wire_support.h"

namespace kv::engine {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// At 500 kbit/s a nominal bit takes 2 µs, so a short classic frame needs little more than 0.1 ms.
// A frame queued in one millisecond is therefore delivered before the next one begins, which the
// expected counts below rely on.
const Timing kTimed{500, 2000, 0, 0, std::nullopt};

// Starts the templates as scene jobs. Without a timing there is no wire and a frame counts as
// delivered when it is built; with one it is queued first and settles its job at the delivery.
Engine scene(std::vector<Task> templates, std::optional<Timing> timing = std::nullopt,
             std::optional<Config> motor = std::nullopt) {
  Engine e = virtual_engine();
  EXPECT_THAT(start_simulation(e, motor_db(), motor, templates, timing), Succeeds());
  return e;
}

TEST(Advance, PeriodicJobSendsAtItsDueTimesUpToItsCount) {
  Engine e = virtual_engine();
  ASSERT_THAT(start_job(e, task("P", 0x100, "01", 10, 3), false, true, 1, nullptr), Succeeds());
  const Traffic r = run_to(e, 40);
  // The first frame goes out at 1 and the next ones every 10 ms. The run lasts until 40, so a
  // fourth would show at 31 if the count of 3 did not end the job.
  EXPECT_THAT(r.times_of("P"), ElementsAre(1, 11, 21));
  const Job& j = job_named(e, "P");
  EXPECT_FALSE(j.active);
  EXPECT_EQ(j.sent, 3u);
  EXPECT_EQ(j.first, 1u);
  EXPECT_EQ(j.last, 21u);
  EXPECT_EQ(j.interval, 10u);
  const Frame& f = r.frames[0];
  EXPECT_EQ(f.dir, Dir::Tx);
  EXPECT_EQ(f.original(), 1000u);
  EXPECT_EQ(f.data, (Payload{0x01}));
}

TEST(Advance, TriggeredJobSendsOneFiringPerMillisecond) {
  Engine e = virtual_engine();
  Task t = task("T", 0x100);
  t.trigger = Key{1, 0x50, false};
  ASSERT_THAT(start_job(e, t, false, true, 1, nullptr), Succeeds());
  // Both firings are due at 5, but a job sends one per millisecond, so the second waits until 6
  // and is not dropped.
  e.jobs[0].pending = {{5, std::nullopt}, {5, std::nullopt}};
  EXPECT_THAT(run_to(e, 10).times_of("T"), ElementsAre(5, 6));
}

TEST(Advance, RuleTimeOutSendsOnceAfterItsDueTimeUntilFedAgain) {
  const Db db = motor_db();
  Engine e = virtual_engine();
  Task w = node("W", 0x100, 0x180);
  // The time-out is 50 ms. Started at 0, the job is due at 50 and sends in the millisecond after
  // that, at 51; then it stays silent until a frame with the key it listens to arrives.
  w.rule = Rule{"", 0, 0, 50};
  ASSERT_THAT(start_job(e, w, true, false, 0, &db), Succeeds());
  Traffic r = run_to(e, 120);
  EXPECT_THAT(r.times_of("W"), ElementsAre(51));
  EXPECT_THAT(r.event_names(), ElementsAre("W · 接收超时"));
  EXPECT_EQ(r.events[0].us, 51'000u);
  Frame fed;
  fed.key = Key{1, 0x180, false};
  fed.dir = Dir::Rx;
  observe_frame(e, fed);  // at 120: due 170
  EXPECT_THAT(run_to(e, 200).times_of("W"), ElementsAre(171));
}

TEST(Advance, PausedLeavesEverythingAlone) {
  Engine e = virtual_engine();
  ASSERT_THAT(start_job(e, task("P", 0x100), false, true, 1, nullptr), Succeeds());
  e.paused = true;
  std::vector<Frame> frames;
  std::vector<Mark> events;
  FrameList sink(frames);
  // A paused engine reports success, yet neither the clock nor a job moves, although P would
  // otherwise send at 1.
  ASSERT_THAT(advance(e, 5, false, sink, events), Succeeds());
  EXPECT_EQ(e.now, 0u);
  EXPECT_TRUE(frames.empty());
}

TEST(Advance, OnTheWireStatisticsMoveAtTheDelivery) {
  Engine e = scene({node("A", 0x100)}, kTimed);
  Job& a = e.jobs[0];
  // Two frames are needed, since an interval exists only between two deliveries.
  a.task.count = 2;
  Traffic r = run_to(e, 1);  // queued at 1, on the bus until 1.1xx ms
  EXPECT_TRUE(r.frames.empty());
  EXPECT_TRUE(e.jobs[0].in_flight);
  EXPECT_EQ(e.jobs[0].sent, 0u);
  EXPECT_FALSE(e.jobs[0].first);
  r = run_to(e, 2);
  ASSERT_EQ(r.frames.size(), 1u);
  EXPECT_GT(r.frames[0].us, 1000u);
  EXPECT_LT(r.frames[0].us, 2000u);
  EXPECT_EQ(e.jobs[0].sent, 1u);
  EXPECT_EQ(e.jobs[0].first, 1u);    // the delivery's millisecond, truncated
  EXPECT_TRUE(e.jobs[0].in_flight);  // its second frame was queued at 2
  r = run_to(e, 5);
  EXPECT_EQ(e.jobs[0].sent, 2u);
  // The deliveries fall into milliseconds 1 and 2, so the interval is 1. It comes from the
  // deliveries, not from the times of queueing.
  EXPECT_EQ(e.jobs[0].interval, 1u);
  EXPECT_FALSE(e.jobs[0].active);
  EXPECT_FALSE(e.jobs[0].in_flight);
}

TEST(Advance, FailedAttemptsRetransmitOrGiveUp) {
  // The same bit error is injected with three retransmissions allowed and with none, which
  // separates a failed attempt from a failed job.
  for (uint8_t retries : {3, 0}) {
    Engine e = scene({node("A", 0x100)}, bit_timing(detail(Fault::Bit, 1, retries)));
    e.jobs[0].task.count = 1;
    const Traffic r = run_to(e, 6);
    // The streamed text is evaluated only when the assertion fails, so the error is not
    // dereferenced while it is empty.
    ASSERT_FALSE(r.error) << r.error->joined();
    const Job& a = e.jobs[0];
    ASSERT_TRUE(a.last_error);
    ASSERT_FALSE(r.frames.empty());
    EXPECT_TRUE(r.frames[0].error);
    if (retries) {
      EXPECT_THAT(*a.last_error, ::testing::EndsWith("位错误 · 第 1 次尝试"));
      EXPECT_EQ(a.sent, 1u);  // the retransmission got through
      EXPECT_THAT(r.event_names(),
                  ::testing::Contains("vCAN 1 · 0x100 · 位错误 · 第 1 次尝试 · 重新仲裁"));
    } else {
      EXPECT_THAT(*a.last_error, ::testing::EndsWith("位错误 · 第 1 次尝试 · 重发耗尽"));
      // With no attempt left the job must be released from the wire as well as stopped; sent stays
      // 0 because it counts frames that got through.
      EXPECT_FALSE(a.active);
      EXPECT_FALSE(a.in_flight);
      EXPECT_EQ(a.sent, 0u);
      EXPECT_THAT(r.event_names(),
                  ::testing::Contains("vCAN 1 · 0x100 · 位错误 · 第 1 次尝试 · 重发耗尽"));
    }
    EXPECT_THAT(*a.last_error, HasSubstr(std::to_string(r.frames[0].us) + " μs · "));
  }
}

TEST(Advance, AFormulaErrorStopsTheSceneAndEndsTheMillisecondQuietly) {
  Task bad = node("bad", 0x100);
  // The divisor ms-3 is zero in millisecond 3 alone; before that the formula gives 1, so the scene
  // runs normally for two milliseconds.
  bad.compute = Formula{"", 0, "1+0/(ms-3)", "", 0};
  Engine e = scene({bad, node("later", 0x200)});
  ASSERT_THAT(start_job(e, task("user", 0x300, "01", 1), false, true, 1, nullptr), Succeeds());
  const Traffic r = run_to(e, 6);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(e.formula_error, "bad · 表达式错误 · 除零或数值溢出");
  EXPECT_THAT(r.event_names(), ElementsAre("bad · 表达式错误 · 除零或数值溢出"));
  EXPECT_EQ(r.events[0].us, 3000u);
  EXPECT_THAT(r.times_of("later"), ElementsAre(1, 2));  // skipped in the failing millisecond
  // The user job loses millisecond 3 as well, because the failure ends that millisecond for all
  // jobs, but it is not part of the scene and goes on at 4.
  EXPECT_THAT(r.times_of("user"), ElementsAre(1, 2, 4, 5, 6));
  EXPECT_FALSE(job_named(e, "bad").active);
  EXPECT_FALSE(job_named(e, "later").active);
  EXPECT_TRUE(job_named(e, "user").active);
}

TEST(Advance, AFormulaWritesItsSharedVariableAtTheDelivery) {
  Task counter = node("counter", 0x100);
  counter.compute = Formula{"n", 0, "n+1", "", 0};
  Task reader = node("reader", 0x200);
  reader.compute = Formula{"", 0, "n", "", 1};
  for (const std::optional<Timing>& timing : {std::optional<Timing>(), std::optional(kTimed)}) {
    // The counter stands before the reader. Without a wire its first frame is delivered at once,
    // so the reader already sees 1. On the wire the reader's frame queued at 1 holds 0, the one
    // queued at 2 holds 1, and the one queued at 3 is undelivered when the run ends.
    Engine e = scene({counter, reader}, timing);
    const Traffic r = run_to(e, 3);
    ASSERT_FALSE(r.error);
    std::vector<uint8_t> read;
    for (const Frame& f : r.frames)
      if (f.source == "reader") read.push_back(f.data[1]);
    // Without a wire a frame is delivered when built; on the wire one millisecond later.
    if (!timing) EXPECT_THAT(read, ElementsAre(1, 2, 3));
    else EXPECT_THAT(read, ElementsAre(0, 1));
  }
}

TEST(Advance, ASceneNodeAnswersInTheSameMillisecondWithoutAWire) {
  Task ping = node("ping", 0x100);
  ping.period = 5;
  Task pong = node("pong", 0x200, 0x100);
  Task late = node("late", 0x300, 0x100);
  late.delay = 1;
  // The answer comes before its trigger in the job list: only a second pass can send it.
  Engine e = scene({pong, ping, late});
  const Traffic r = run_to(e, 6);
  EXPECT_THAT(r.times_of("ping"), ElementsAre(1, 6));
  EXPECT_THAT(r.times_of("pong"), ElementsAre(1, 6));
  // The second ping at 6 makes late due at 7, after the end of the run, so only the first answer
  // shows.
  EXPECT_THAT(r.times_of("late"), ElementsAre(2));
}

TEST(Advance, AFailingSinkStopsEveryJob) {
  class Refusing : public FrameSink {
   public:
    Result<void> deliver(const Frame&) override { return fail("设备拒绝"); }
  };
  Engine e = virtual_engine();
  ASSERT_THAT(start_job(e, task("A", 0x100), false, true, 1, nullptr), Succeeds());
  ASSERT_THAT(start_job(e, task("B", 0x200), false, true, 1, nullptr), Succeeds());
  Refusing sink;
  std::vector<Mark> events;
  // The refusal of A's frame ends the call with the sink's own error; B is stopped too, although
  // its frame was not the one refused.
  EXPECT_THAT(advance(e, 1, false, sink, events), FailsWith("设备拒绝"));
  EXPECT_EQ(e.jobs[0].last_error, "设备拒绝");
  EXPECT_FALSE(e.jobs[0].active || e.jobs[1].active);
}

TEST(Advance, TheMotorSceneWithoutAWire) {
  Engine e = scene({}, std::nullopt, Config{1500, 100, 10, 100, 0, false, false});
  const Traffic r = run_to(e, 200);
  ASSERT_FALSE(r.error);
  EXPECT_EQ(e.motor->speed, 1500);
  EXPECT_EQ(e.motor->reports, 21u);  // at 1 (the first is due at the start), then every 10 ms
  EXPECT_EQ(r.times_of("MCU · 状态上报").front(), 1u);
  // Sent at 1 and then every 10 ms, the twentieth command falls at 1 + 19 x 10 = 191, the value
  // the motor keeps in last.
  EXPECT_EQ(r.times_of("VCU · 目标转速").size(), 20u);
  EXPECT_EQ(e.motor->last, 191u);
}

TEST(Advance, TheMotorSceneOnAWire) {
  Engine e = scene({}, kTimed, Config{1500, 100, 10, 100, 0, false, false});
  const Traffic r = run_to(e, 200);
  ASSERT_FALSE(r.error) << r.error->joined();
  EXPECT_EQ(e.motor->speed, 1500);
  EXPECT_EQ(e.motor->reports, 20u);  // the report queued at 200 is still on the wire
  EXPECT_TRUE(e.motor->in_flight);
}

TEST(Advance, AnIdleMillisecondEndsBeforeTheWire) {
  Engine e = scene({node("A", 0x100)}, kTimed);
  e.jobs[0].task.count = 1;
  ASSERT_FALSE(run_to(e, 5).error);
  ASSERT_FALSE(e.jobs[0].active);
  // The copy is taken after the only frame has been delivered. The comparison below is exact on
  // purpose: a load computed again over idle time could differ.
  const double load = e.wire->lanes.at(1).figures.load;
  ASSERT_GT(load, 0);
  ASSERT_FALSE(run_to(e, 50).error);
  EXPECT_EQ(e.now, 50u);
  EXPECT_EQ(e.wire->lanes.at(1).figures.load, load);  // never recomputed
}

TEST(Advance, StopsLeaveNoFrameOnTheWireWithoutItsJob) {
  for (const char* scope : {"name", "group", "scenario", "all"}) {
    Task a = node("A", 0x100);
    a.group = "g";
    Engine e = scene({a, node("B", 0x200)}, kTimed);
    ASSERT_FALSE(run_to(e, 1).error);
    // Both frames have to be on the wire at the time of the stop, or the test would not reach the
    // case it is about.
    ASSERT_TRUE(e.jobs[0].in_flight && e.jobs[1].in_flight);
    stop_jobs(e, scope, std::string_view(scope) == "name" ? "A" : "g");
    ASSERT_FALSE(e.jobs[0].active);
    // A frame left behind would be delivered during this run and fail for want of its job, as in
    // ADeliveryWithoutItsJobIsAnError. No error thus shows that the stop took the frame off the
    // wire.
    const Traffic r = run_to(e, 10);
    EXPECT_FALSE(r.error) << scope << ": " << r.error->joined();
    EXPECT_EQ(e.jobs[0].sent, 0u) << scope;
    // A replacement of the stopped job starts afresh.
    ASSERT_THAT(start_job(e, node("A", 0x100), true, false, 0, nullptr), Succeeds());
    EXPECT_FALSE(run_to(e, 20).error) << scope;
  }
}

TEST(Advance, StoppingTheMotorsFrameByNameLetsItReportAgain) {
  Engine e = scene({}, kTimed, Config{1500, 100, 10, 100, 0, false, false});
  ASSERT_FALSE(run_to(e, 10).error);
  ASSERT_TRUE(e.motor->in_flight);
  // The report queued at 10 is withdrawn. The motor's own in_flight flag has to be cleared with
  // it, since no delivery will come to do so.
  stop_jobs(e, "name", "MCU · 状态上报");
  EXPECT_FALSE(e.motor->in_flight);
  ASSERT_FALSE(run_to(e, 40).error);
  EXPECT_EQ(e.motor->reports, 3u);  // those of 1, 20 and 30; the one of 40 is on the wire
}

TEST(Advance, ADeliveryWithoutItsJobIsAnError) {
  Engine e = scene({node("A", 0x100)}, kTimed);
  // The frame goes straight into the wire's queue, so no job bears the sender's name when it is
  // delivered.
  testing::enqueue(*e.wire, FrameSpec{.id = 0x300, .sender = "ghost", .ready_us = 0});
  const Traffic r = run_to(e, 3);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->joined(), "时序任务已丢失");
}

TEST(Advance, AWireNeedsTheVirtualMode) {
  Engine e = scene({node("A", 0x100)}, kTimed);
  // The mode changes only after the scene has started with its wire, so the refusal comes from
  // advancing and not from the start.
  e.mode = Mode::Hardware;
  const Traffic r = run_to(e, 1);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->joined(), "时序仿真仅可用于虚拟通道");
}

TEST(EvidenceSink, KeepsAtMostOneHundredThousandFramesAndDropsGaps) {
  formats::Log log;
  Mark gap = formats::new_mark("缺口", 10);
  gap.end = 20;
  log.events.push_back(gap);
  EvidenceSink sink(log);
  Frame f;
  f.key = Key{1, 1, false};
  // The gap includes both its ends: 10 and 20 are dropped, 5 and 21 are kept.
  for (uint64_t us : {5, 10, 20, 21}) {
    f.us = us;
    ASSERT_THAT(sink.deliver(f), Succeeds());
  }
  EXPECT_EQ(log.frames.size(), 2u);  // 10 and 20 fell into the gap
  f.dir = Dir::Tx;
  f.us = 15;
  ASSERT_THAT(sink.deliver(f), Succeeds());  // sent frames are kept
  EXPECT_EQ(log.frames.size(), 3u);
  // This fills the log exactly to its limit. The received frame that follows lies at 15, inside
  // the gap, so the limit must be tested before the gap.
  log.frames.resize(kEvidenceFrames);
  f.dir = Dir::Rx;
  EXPECT_THAT(sink.deliver(f), FailsWith("用例超过 10 万帧"));  // even inside the gap
}

}  // namespace
}  // namespace kv::engine
