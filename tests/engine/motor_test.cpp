// The motor demo and the scene: the preset's checks, the MCU's ramp, time-out and reports, the
// commands it accepts, the start of a scene and the frame reactions of the jobs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/codec.h"
#include "engine/jobs.h"
#include "engine/motor.h"
#include "engine/scene.h"
#include "engine_support.h"
#include "support/case_name.h"
#include "wire_support.h"

namespace kv::engine {
namespace {

using namespace testing;

// The defaults pass the preset's checks, so a case can spell out just the arguments up to the one
// it varies. The two trailing flags start false, and tests that need them set `mute` or
// `interrupt` by name.
Config config(int32_t target = 1500, int32_t step = 100, uint32_t period = 10,
              uint32_t timeout = 100, uint32_t first = 0) {
  return Config{target, step, period, timeout, first, false, false};
}

TEST(MotorPreset, RangesInOrderThenTheSignals) {
  struct Case {
    Config c;
    const char* expected;
  };
  // The accepted rows sit on the limits: 8000 for target and step, 10,000 for the period and
  // time-out, 60,000 for the first report. The refused rows lie just outside a limit.
  const Case cases[] = {
      {config(8000, 8000), nullptr},
      {config(8001), "电机参数超出范围"},
      {config(-1), "电机参数超出范围"},
      {config(1500, 0), "电机参数超出范围"},
      {config(1500, 100, 0), "电机参数超出范围"},
      {config(1500, 100, 10, 10'001), "电机参数超出范围"},
      {config(1500, 100, 10, 100, 60'001), "电机参数超出范围"},
      {config(1500, 100, 10'000, 10'000, 60'000), nullptr},
  };
  const Db db = motor_db();
  for (const Case& c : cases) {
    auto r = motor_preset(db, c.c, 0);
    EXPECT_THAT(r, c.expected ? FailsWith(c.expected) : Succeeds()) << c.c.target;
  }
  // An empty database and one loaded for channel 2 fail alike, since the motor's messages are
  // looked up on channel 1. A present message without TargetSpeed gives a different text that
  // names the signal.
  EXPECT_THAT(motor_preset(Db{}, config(), 0), FailsWith("请加载 CAN 1 电机 DBC"));
  EXPECT_THAT(
      motor_preset(db_of("VERSION \"\"\nBO_ 384 C: 8 V\n SG_ Other : 0|8@1+ (1,0) [0|1] \"\" V\n"),
                   config(), 0),
      FailsWith("缺少 CAN 1 · TargetSpeed"));
  EXPECT_THAT(motor_preset(db_of(kMotorDbc, 2), config(), 0), FailsWith("请加载 CAN 1 电机 DBC"));
  // Level depends on the multiplexor and Mode is the multiplexor itself. Neither is accepted as a
  // plain signal, so the motor never has to deal with a selector.
  EXPECT_THAT(motor_signal(motor_db().messages, 0x300, "Level"),
              FailsWith("电机预设需要普通信号，请用步骤编排测试复用信号"));
  EXPECT_THAT(motor_signal(motor_db().messages, 0x300, "Mode"),
              FailsWith("电机预设需要普通信号，请用步骤编排测试复用信号"));
}

// From the start at 7, the first speed update is due at 7 + 20 = 27 and the first report at 7 + 50
// = 57. The command task keeps its own period of 10 ms, whatever the configured period is.
TEST(MotorPreset, TheCommandTaskAndTheFirstTimes) {
  auto p = motor_preset(motor_db(), config(1500, 100, 20, 100, 50), 7);
  ASSERT_TRUE(p);
  const auto& [m, t] = *p;
  EXPECT_EQ(t.name, "VCU · 目标转速");
  EXPECT_EQ(t.group, "电机台架");
  EXPECT_EQ(t.key, (Key{1, 0x180, false}));
  EXPECT_EQ(t.data, "05 DC 00 00 00 00 00 00");  // 1500 big-endian from bit 7
  EXPECT_EQ(t.period, 10u);
  EXPECT_EQ(t.count, 1'000'000u);
  EXPECT_FALSE(t.fd);
  EXPECT_EQ(m.next, 27u);
  EXPECT_EQ(m.feedback, 57u);
  EXPECT_EQ(m.cmd_len, 8u);
  Config c = config();
  // With `interrupt` the command task ends after 10 sends instead of a million, so the commands
  // cease and the MCU's time-out can take effect.
  c.interrupt = true;
  EXPECT_EQ(motor_preset(motor_db(), c, 0)->second.count, 10u);
}

// A motor that took a command of `target` at millisecond `at`.
Motor commanded(Config c, int32_t target, uint64_t at) {
  // Setting the target and the time of the last command directly skips observe_frame, so the steps
  // can be tested without frames. The preset starts at 0, which puts the first update at one
  // period.
  Motor m = motor_preset(motor_db(), c, 0)->first;
  m.target = target;
  m.last = at;
  return m;
}

// Updates at 10, 20 and so on to 150 make 15 steps of 100, which reach 1500. The limit of 10,000
// ms keeps the time-out out of this test.
TEST(MotorStep, RampsTowardsTheTarget) {
  Motor m = commanded(config(1500, 100, 10, 10'000), 1500, 0);
  std::vector<Mark> events;
  for (uint64_t t = 0; t <= 150; ++t) ASSERT_TRUE(motor_step(m, t, events));
  EXPECT_EQ(m.speed, 1500);
  EXPECT_EQ(m.updates, 15u);  // at 10, 20 ... 150
  // The remaining distance of 50 is less than one step, so the speed lands on 1450 instead of
  // overshooting to 1400.
  m.target = 1450;
  ASSERT_TRUE(motor_step(m, 160, events));
  EXPECT_EQ(m.speed, 1450);
  EXPECT_TRUE(events.empty());
}

// The limit must be exceeded, not just reached: with the last command at 200 and a limit of 100,
// millisecond 300 is still in time and 301 is late.
TEST(MotorStep, TimeOutFiresAfterTheLimitAndTheSpeedFalls) {
  Motor m = commanded(config(1500, 100, 10, 100), 300, 200);
  m.speed = 300;
  // Places the updates at 310 and 320. The speed thus stays at 300 until the time-out sets the
  // target to 0, then falls to 200 and 100.
  m.next = 310;
  std::vector<Mark> events;
  for (uint64_t t = 200; t <= 300; ++t) ASSERT_TRUE(motor_step(m, t, events));
  EXPECT_FALSE(m.timeout);
  ASSERT_TRUE(motor_step(m, 301, events));
  EXPECT_TRUE(m.timeout);
  EXPECT_EQ(m.target, 0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "MCU · 指令超时");
  EXPECT_EQ(events[0].us, 301'000u);
  for (uint64_t t = 302; t <= 320; ++t) ASSERT_TRUE(motor_step(m, t, events));
  EXPECT_EQ(m.speed, 100);  // two updates of 100 down
  // The time-out is latched in `timeout`, so the later steps do not add the event again.
  EXPECT_EQ(events.size(), 1u);
}

// The first report comes at 5 and the next ones a period of 10 later. A report carries the speed
// as it stands after the same step.
TEST(MotorStep, ReportsUnlessMutedOrOnTheWire) {
  Motor m = commanded(config(1500, 100, 10, 10'000, 5), 1500, 0);
  std::vector<Mark> events;
  std::vector<uint64_t> reports;
  for (uint64_t t = 0; t <= 40; ++t) {
    auto f = motor_step(m, t, events);
    ASSERT_TRUE(f);
    if (*f) {
      reports.push_back(t);
      EXPECT_EQ((*f)->key, (Key{1, 0x181, false}));
      EXPECT_EQ((*f)->dir, Dir::Rx);
      EXPECT_EQ((*f)->us, t * 1000);
      EXPECT_EQ((*f)->source, "MCU · 状态上报");
      EXPECT_EQ(codec::decode_value(m.feedback_signal, (*f)->data.span()).value(), m.speed);
    }
    // Set after the step of 25, so that report still goes out. The one due at 35 is withheld,
    // because a second report must not start while the previous one is on the wire.
    if (t == 25) m.in_flight = true;  // the report of 35 finds the previous one on the wire
  }
  EXPECT_EQ(reports, (std::vector<uint64_t>{5, 15, 25}));
  Config muted = config();
  muted.mute = true;
  Motor q = commanded(muted, 1500, 0);
  for (uint64_t t = 0; t <= 100; ++t) EXPECT_FALSE(*motor_step(q, t, events));
  // A muted motor leaves its report time where it was instead of advancing it.
  EXPECT_EQ(q.feedback, 0u);
}

TEST(ObserveFrame, CommandsAreRangeCheckedBeforeRounding) {
  // A signed command signal in tenths of an rpm.
  const Db db = db_of(R"(VERSION ""
BO_ 384 Motor_Command: 8 VCU
 SG_ TargetSpeed : 7|32@0- (0.1,0) [-100|9000] "rpm" MCU
BO_ 385 Motor_Status: 8 MCU
 SG_ MotorSpeed : 0|16@1+ (1,0) [0|8000] "rpm" VCU
)");
  struct Case {
    double value;
    std::optional<int32_t> target;  // none: ignored
  };
  // The range 0 to 8000 applies to the decoded value itself. 7999.6 is inside and rounds to 8000,
  // while 8000.4 and -0.4 are ignored although rounding would bring them into range. 1234.5 rounds
  // away from zero to 1235.
  const Case cases[] = {
      {7999.6, 8000}, {0.4, 0}, {8000.4, std::nullopt}, {-0.4, std::nullopt}, {1234.5, 1235}};
  for (const Case& c : cases) {
    Engine e = virtual_engine();
    e.motor = motor_preset(db, config(), 0)->first;
    // A value that none of the cases produces, so an ignored command can be told from one that was
    // accepted.
    e.motor->target = 77;
    Frame f;
    f.key = Key{1, 0x180, false};
    // 12,345 microseconds fall within millisecond 12, the time an accepted command records.
    f.us = 12'345;
    f.dir = Dir::Tx;
    f.data.resize(8);
    ASSERT_TRUE(
        codec::encode_value(e.motor->command, std::span<uint8_t>(f.data.data(), 8), c.value));
    observe_frame(e, f);
    EXPECT_EQ(e.motor->target, c.target.value_or(77)) << c.value;
    // An ignored command does not renew the time of the last command, so a stream of values out of
    // range cannot hold off the time-out.
    EXPECT_EQ(e.motor->last, c.target ? std::optional<uint64_t>(12) : std::nullopt) << c.value;
  }
}

// The jobs keep the order of the list: 0 answers a foreign frame, 1 answers remote requests for
// its own key, 2 fires within a signal range and 3 watches for silence.
TEST(ObserveFrame, FiringsOfTriggeredJobs) {
  const Db db = motor_db();
  Engine e = virtual_engine();
  Task answer = node("answer", 0x200, 0x100);
  answer.count = 3;
  answer.delay = 4;
  // The three data bytes matter: a remote request must ask for DLC 3 to fire this node.
  Task own = node("own", 0x300, 0x300, "01 02 03");
  Task ranged = node("ranged", 0x400, 0x180);
  ranged.rule = Rule{"TargetSpeed", 1000, 2000, 0};
  Task watchdog = node("watchdog", 0x500, 0x180);
  watchdog.rule = Rule{"", 0, 0, 50};
  for (const Task& t : {answer, own, ranged, watchdog})
    ASSERT_THAT(start_job(e, t, true, false, 0, &db), Succeeds());
  // Sent and queued firings count together against `count`. With 3 allowed and 1 sent, four frames
  // can queue just two.
  e.jobs[0].sent = 1;
  EXPECT_EQ(e.jobs[3].due_ms, 50u);
  // Set by hand so that the test can see a frame of 0x180 clear it.
  e.jobs[3].timed_out = true;
  e.now = 10;
  const auto frame = [](uint32_t id, std::vector<uint8_t> data, std::optional<uint8_t> rtr = {}) {
    Frame f;
    f.key = Key{1, id, false};
    f.data = Payload(std::span<const uint8_t>(data));
    f.set_remote(rtr);
    return f;
  };
  for (int i = 0; i < 4; ++i) observe_frame(e, frame(0x100, {7, 8}));
  ASSERT_EQ(e.jobs[0].pending.size(), 2u);  // count 3, one sent
  // 10 + 4 gives the due time 14. Without a signal rule the input is the first data byte, here 7.
  EXPECT_EQ(e.jobs[0].pending.front().due, 14u);
  EXPECT_EQ(e.jobs[0].pending.front().input, 7.0);
  observe_frame(e, frame(0x100, {}, 2));  // a remote request does not fire a foreign trigger
  EXPECT_EQ(e.jobs[0].pending.size(), 2u);

  observe_frame(e, frame(0x300, {}, 2));  // DLC 2 is not the node's length
  EXPECT_TRUE(e.jobs[1].pending.empty());
  observe_frame(e, frame(0x300, {1, 2, 3}));  // data on its own key never fires it
  EXPECT_TRUE(e.jobs[1].pending.empty());
  observe_frame(e, frame(0x300, {}, 3));
  ASSERT_EQ(e.jobs[1].pending.size(), 1u);
  EXPECT_FALSE(e.jobs[1].pending.front().input);

  // 0x03E7 is 999, one below the rule's lower bound of 1000.
  observe_frame(e, frame(0x180, {0x03, 0xE7, 0, 0, 0, 0, 0, 0}));  // 999: out of range
  EXPECT_TRUE(e.jobs[2].pending.empty());
  // The value would be 1500 and in range, but four bytes do not match the eight of the message, so
  // the signal is not evaluated.
  observe_frame(e, frame(0x180, {0x05, 0xDC, 0, 0}));  // wrong length
  EXPECT_TRUE(e.jobs[2].pending.empty());
  observe_frame(e, frame(0x180, {0x05, 0xDC, 0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(e.jobs[2].pending.size(), 1u);
  // With a signal rule the input is the decoded signal value, 1500, and not the first data byte,
  // 5.
  EXPECT_EQ(e.jobs[2].pending.front().input, 1500.0);

  // The watchdog is fed by every frame of its trigger, nothing is queued.
  EXPECT_TRUE(e.jobs[3].pending.empty());
  EXPECT_FALSE(e.jobs[3].timed_out);
  // The due time moves from 50 to 10 + 50 = 60, counted from the engine's time at the frame.
  EXPECT_EQ(e.jobs[3].due_ms, 60u);

  Frame error = frame(0x100, {1});
  error.error = true;
  observe_frame(e, error);
  EXPECT_EQ(e.jobs[0].pending.size(), 2u);
}

// On hardware the engine's own transmitted frames must not fire a job; the same frame marked as
// received does. In virtual mode, by contrast, a transmitted frame acts as a motor command in the
// rounding test above.
TEST(ObserveFrame, OutsideVirtualOnlyReceivedFramesFire) {
  Engine e = connected_engine(Mode::Hardware, 1, false);
  Task t = task("answer", 0x200);
  t.trigger = Key{1, 0x100, false};
  ASSERT_THAT(start_job(e, t, false, true, 1, nullptr), Succeeds());
  Frame f;
  f.key = Key{1, 0x100, false};
  f.data = Payload{1};
  f.dir = Dir::Tx;
  observe_frame(e, f);
  EXPECT_TRUE(e.jobs[0].pending.empty());
  f.dir = Dir::Rx;
  observe_frame(e, f);
  EXPECT_EQ(e.jobs[0].pending.size(), 1u);
}

// `setup` brings the engine into its state before the start, `motor` adds the demo's
// configuration, and a null `expected` marks a scene that must start.
struct SceneCase {
  const char* what;
  std::function<void(Engine&)> setup;
  bool motor;
  std::vector<Task> templates;
  std::optional<Timing> timing;
  const char* expected;
};

// The formula reads the variable that it writes and starts from 1. Two such nodes differ in name
// and identifier, leaving the shared variable as their conflict.
Task shared_writer(std::string name, uint32_t id) {
  Task t = node(std::move(name), id);
  t.compute = Formula{"speed", 1, "speed+1", "", 0};
  return t;
}

// A job started as part of a scene blocks a new scene outright, while a user's job blocks it just
// when a timing is requested or when it occupies the motor's 0x181. In the last row the template
// without the node flag is passed over, which is why one node suffices there.
const SceneCase kScenes[] = {
    {"monitor mode",
     [](Engine& e) { e.mode = Mode::Monitor; },
     false,
     {node("n", 0x10)},
     std::nullopt,
     "请先停止旧场景，并切换到虚拟总线"},
    {"motor off channel 1",
     [](Engine& e) { e.channel = 2; },
     true,
     {},
     std::nullopt,
     "请先停止旧场景，并切换到虚拟总线"},
    {"a scene job still active",
     [](Engine& e) { ASSERT_TRUE(start_job(e, task("s", 0x10), true, true, 1, nullptr)); },
     false,
     {node("n", 0x11)},
     std::nullopt,
     "请先停止旧场景，并切换到虚拟总线"},
    {"no node template",
     [](Engine&) {},
     false,
     {task("plain", 0x10)},
     std::nullopt,
     "请先添加节点模板"},
    {"timing beside a running job",
     [](Engine& e) { ASSERT_TRUE(start_job(e, task("u", 0x10), false, true, 1, nullptr)); },
     false,
     {node("n", 0x11)},
     Timing{500, 2000, 0, 0, std::nullopt},
     "请先停止其他任务再启动时序仿真"},
    {"bad timing",
     [](Engine&) {},
     false,
     {node("n", 0x11)},
     Timing{5, 2000, 0, 0, std::nullopt},
     "请检查仲裁速率、数据速率、传播时延及填充比例"},
    {"two writers of one variable",
     [](Engine&) {},
     false,
     {shared_writer("a", 0x10), shared_writer("b", 0x11)},
     std::nullopt,
     "共享变量只能由一个节点写入 · speed"},
    {"a job on 0x181 beside the motor",
     [](Engine& e) { ASSERT_TRUE(start_job(e, task("u", 0x181), false, true, 1, nullptr)); },
     true,
     {},
     std::nullopt,
     "已有 0x181 任务"},
    {"duplicate node name",
     [](Engine&) {},
     false,
     {node("n", 0x10), node("n", 0x11)},
     std::nullopt,
     "节点名称重复 · n"},
    {"a node that fails its check",
     [](Engine&) {},
     false,
     {node("n", 0x10, std::nullopt, "0")},
     std::nullopt,
     "HEX 请按完整字节输入"},
    {"motor and nodes on a timed wire",
     [](Engine&) {},
     true,
     {node("n", 0x10), task("ignored", 0x11)},
     Timing{500, 2000, 0, 0, std::nullopt},
     nullptr},
};

class StartSimulation : public ::testing::TestWithParam<SceneCase> {};

// A refused start must leave the engine's status equal to what it was, including in cases where
// the failure shows up only when a node is checked.
TEST_P(StartSimulation, BuildsOnACopy) {
  const SceneCase& c = GetParam();
  const Db db = motor_db();
  Engine e = virtual_engine();
  e.now = 30;
  // A leftover from an earlier scene; a successful start has to clear it, as variables belong to
  // one scene.
  e.variables["old"] = 1;
  c.setup(e);
  // Taken after `setup`, so that the jobs and modes a case prepares are not mistaken for effects
  // of the failed start.
  const EngineStatus before = engine_status(e);
  const std::optional<Config> motor = c.motor ? std::optional(config()) : std::nullopt;
  const Result<void> r = start_simulation(e, db, motor, c.templates, c.timing);
  if (c.expected) {
    EXPECT_THAT(r, FailsWith(c.expected));
    EXPECT_EQ(engine_status(e), before);
    return;
  }
  ASSERT_THAT(r, Succeeds());
  EXPECT_EQ(e.scene_start, 30u);
  EXPECT_TRUE(e.variables.empty());
  EXPECT_TRUE(e.motor);
  ASSERT_TRUE(e.wire);
  std::vector<std::string> names;
  for (const Job& j : e.jobs) names.push_back(j.task.name);
  // The motor's command task comes before the nodes, and the plain template "ignored" produces no
  // job.
  EXPECT_EQ(names, (std::vector<std::string>{"VCU · 目标转速", "n"}));
  EXPECT_TRUE(e.jobs[1].task.node);
  EXPECT_TRUE(e.jobs[0].scenario && e.jobs[1].scenario);
}

INSTANTIATE_TEST_SUITE_P(Table, StartSimulation, ::testing::ValuesIn(kScenes),
                         test::NameFromWhat());

// A counter of 256 puts the node in bus-off. The wire counts as busy when recovery is enabled,
// since something is still going to happen; without recovery there is nothing to wait for.
TEST(WireQueries, BusyOnlyWhileABusOffNodeRecovers) {
  Wire timed = testing::wire_of(Timing{500, 2000, 0, 0, std::nullopt});
  EXPECT_FALSE(wire_busy(timed));
  for (bool recover : {true, false}) {
    Wire w = testing::wire_of(bit_timing(detail(Fault::Bit, 1, 3, recover)));
    ensure_controller(w, 1, "A");
    EXPECT_FALSE(wire_busy(w));
    testing::controller(w, "A").counters.tec = 256;
    EXPECT_EQ(wire_busy(w), recover);
  }
}

// Lane 3 is created first and holds the earlier event, at 5 against 9, yet channel 1 comes out
// first: the order follows the channel number, not time or creation. Draining prefixes the name
// with the channel, keeps the time and empties the lane, so a second drain does not repeat the
// event.
TEST(WireQueries, EventsMoveInChannelOrder) {
  Wire w = testing::wire_of(bit_timing(detail(Fault::Bit)));
  ensure_controller(w, 3, "A");
  ensure_controller(w, 1, "B");
  w.lanes.at(3).events.push_back({5, "x"});
  w.lanes.at(1).events.push_back({9, "y"});
  std::vector<Mark> events;
  drain_wire_events(w, events);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "vCAN 1 · y");
  EXPECT_EQ(events[1].name, "vCAN 3 · x");
  EXPECT_EQ(events[1].us, 5u);
  EXPECT_EQ(events[1].end, -1);
  EXPECT_TRUE(w.lanes.at(1).events.empty());
}

}  // namespace
}  // namespace kv::engine
