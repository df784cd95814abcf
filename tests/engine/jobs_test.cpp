// The gate of every transmit job: its checks in order (a refusal leaves the engine as it was),
// the conflicts with running jobs, the replacement of stopped jobs, and the stops by scope.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "engine/jobs.h"
#include "engine/motor.h"
#include "engine_support.h"
#include "support/case_name.h"
#include "wire_support.h"

namespace kv::engine {
namespace {

using namespace testing;

// How a case calls start_job.
enum class Caller { Send, Scene, Node };

// `setup` alters the engine and `change` alters a task that is valid by itself, so a row isolates
// one refusal or deliberately combines two to fix their order.
struct StartCase {
  const char* what;
  std::function<void(Engine&)> setup;
  std::function<void(Task&)> change;
  Caller caller;
  const char* expected;  // none: accepted
};

// Passes the gate unchanged, as a row's expected text should come from its own edit. The name T
// also matters to the bus-off row, whose controller carries the same name.
Task sample_task() { return task("T", 0x100); }

// Switches just the mode and leaves the channel and the FD setting as they were.
void hardware(Engine& e) { e.mode = Mode::Hardware; }
// Installs the motor's state alone; the command task in the second half of the preset is dropped,
// so no job of the motor can disturb the job counts. The ASSERT leaves this helper, not the test
// that called it.
void with_motor(Engine& e) {
  auto p = motor_preset(motor_db(), Config{1000, 100, 10, 100, 0, false, false}, 0);
  ASSERT_TRUE(p);
  e.motor = p->first;
}
void nothing(Engine&) {}
void keep(Task&) {}
void as_node(Task& t) { t.node = true; }

// Rows pass through the gate one at a time on a fresh engine. Where a row carries two faults, the
// expected text tells which check runs first, so reordering the checks in start_job can break rows
// whose single conditions still work.
const StartCase kStarts[] = {
    {"offline", [](Engine& e) { e.mode = Mode::Offline; }, keep, Caller::Send,
     "离线或监听模式禁止发送"},
    {"monitor", [](Engine& e) { e.mode = Mode::Monitor; }, keep, Caller::Send,
     "离线或监听模式禁止发送"},
    {"a node from the transmit view, before its bad period", nothing,
     [](Task& t) {
       // The node flag and period 0 are both refusable. The expected text is the one about nodes,
       // so the caller is checked before the period.
       t.node = true;
       t.period = 0;
     },
     Caller::Send, "节点只能随仿真启动"},
    {"0x181 while the motor runs", with_motor, [](Task& t) { t.key.id = 0x181; }, Caller::Send,
     "MCU 正在上报 0x181"},
    {"extended 0x181 while the motor runs", with_motor,
     [](Task& t) {
       // An extended identifier is a different key from the standard one with the same number, so
       // it does not clash with the motor's reports.
       t.key = {1, 0x181, true};
     },
     Caller::Send, nullptr},
    {"bus-off sender",
     [](Engine& e) {
       // A transmit error counter above 255 means bus-off in CAN. The controller is created under
       // the task's name, which makes it the sender that start_job looks at.
       e.wire = testing::wire_of(bit_timing(detail(Fault::Bit)));
       ensure_controller(*e.wire, 1, "T");
       testing::controller(*e.wire, "T").counters.tec = 256;
     },
     keep, Caller::Send, "节点处于 Bus-Off，请等待恢复或复位"},
    {"blank name", nothing, [](Task& t) { t.name = " \t"; }, Caller::Send,
     "任务名称或目标通道无效"},
    {"restricted to another channel", nothing, [](Task& t) { t.key.channel = 2; }, Caller::Send,
     "任务名称或目标通道无效"},
    {"remote frame on hardware", hardware,
     [](Task& t) {
       // DLC 2 with no data would be valid on a virtual channel, leaving the hardware mode as the
       // sole reason for the refusal.
       t.remote = 2;
       t.data = "";
     },
     Caller::Send, "远程帧仅用于虚拟经典 CAN，DLC 应为 0–8，不带数据或计算"},
    {"remote frame with data", nothing, [](Task& t) { t.remote = 2; }, Caller::Send,
     "远程帧仅用于虚拟经典 CAN，DLC 应为 0–8，不带数据或计算"},
    {"remote DLC 9", nothing,
     [](Task& t) {
       // Blank text counts as no data, as the DLC 8 row shows, so the DLC of 9 is what gets
       // refused.
       t.remote = 9;
       t.data = " ";
     },
     Caller::Send, "远程帧仅用于虚拟经典 CAN，DLC 应为 0–8，不带数据或计算"},
    {"remote DLC 8", nothing,
     [](Task& t) {
       t.remote = 8;
       t.data = " ";
     },
     Caller::Send, nullptr},
    {"node on hardware", hardware, as_node, Caller::Node, "虚拟节点不能绑定硬件"},
    {"FD on a classic channel", nothing, [](Task& t) { t.fd = true; }, Caller::Send,
     "目标未启用 CAN FD"},
    {"period 0", nothing, [](Task& t) { t.period = 0; }, Caller::Send, "周期、延迟或次数越界"},
    {"count 0", nothing, [](Task& t) { t.count = 0; }, Caller::Send, "周期、延迟或次数越界"},
    {"delay 600001", nothing, [](Task& t) { t.delay = 600'001; }, Caller::Send,
     "周期、延迟或次数越界"},
    {"delay 600000 and count 1000000", nothing,
     [](Task& t) {
       // Both values sit exactly on their upper limits, which are inclusive; the row above goes
       // one millisecond past the delay limit.
       t.delay = 600'000;
       t.count = 1'000'000;
     },
     Caller::Send, nullptr},
    {"trigger channel 0", nothing,
     [](Task& t) {
       t.trigger = Key{0, 1, false};
     },
     Caller::Send, "通道应在 1–256 之间"},
    {"trigger identifier", nothing,
     [](Task& t) {
       // Standard identifiers have 11 bits and end at 0x7FF, so 0x800 is the first value out of
       // range.
       t.trigger = Key{1, 0x800, false};
     },
     Caller::Send, "CAN ID 0x800 超出范围"},
    {"own key answers remote requests", nothing,
     [](Task& t) {
       // A node may be triggered by its own key on classic CAN, where a remote request and the
       // data frame that answers it share one identifier.
       t.node = true;
       t.trigger = t.key;
     },
     Caller::Node, nullptr},
    {"own key on FD", [](Engine& e) { e.fd = true; },
     [](Task& t) {
       // CAN FD has no remote frames, so a trigger on the node's own key could not stand for a
       // request. The setup enables FD on the engine so that the earlier check of the channel
       // passes.
       t.node = true;
       t.fd = true;
       t.trigger = t.key;
     },
     Caller::Node, "触发 ID 冲突"},
    {"own key from the transmit view", nothing, [](Task& t) { t.trigger = t.key; }, Caller::Send,
     "触发 ID 冲突"},
    {"restricted trigger on another channel", nothing,
     [](Task& t) {
       // The transmit view is bound to channel 1, and that restriction covers the trigger as well
       // as the task's own key.
       t.trigger = Key{2, 0x10, false};
     },
     Caller::Send, "触发 ID 冲突"},
    {"odd hex", nothing, [](Task& t) { t.data = "0"; }, Caller::Send, "HEX 请按完整字节输入"},
    {"bad hex", nothing, [](Task& t) { t.data = "GG"; }, Caller::Send, "无效 HEX"},
    {"nine bytes", nothing, [](Task& t) { t.data = "00 01 02 03 04 05 06 07 08"; }, Caller::Send,
     "CAN 数据长度非法"},
    {"twelve classic bytes", nothing, [](Task& t) { t.data = "000102030405060708090A0B"; },
     Caller::Send, "经典 CAN 不能超过 8 字节"},
    {"formula outside a node", nothing,
     [](Task& t) {
       // Caller::Scene passes no database, so this task lacks both the node flag and a database.
       // The missing node flag is reported first.
       t.compute = Formula{"", 0, "1", "", 0};
     },
     Caller::Scene, "表达式仅用于虚拟节点"},
    {"formula without a database", nothing,
     [](Task& t) {
       t.node = true;
       t.compute = Formula{"", 0, "1", "", 0};
     },
     Caller::Scene, "仅场景可使用表达式"},
    {"formula that does not compile", nothing,
     [](Task& t) {
       // The compiler's message arrives behind the task's name, so that a scene with several nodes
       // tells which one failed.
       t.node = true;
       t.compute = Formula{"", 0, "", "", 0};
     },
     Caller::Node, "T 表达式无效: 表达式不完整"},
    {"rule outside a node", nothing, [](Task& t) { t.rule = Rule{}; }, Caller::Scene,
     "信号与超时规则仅用于虚拟仿真节点"},
    {"rule without trigger", nothing,
     [](Task& t) {
       t.node = true;
       t.rule = Rule{};
     },
     Caller::Node, "规则缺少触发 ID"},
    {"time-out with a delay", nothing,
     [](Task& t) {
       // 5000 ms lies within the permitted range; the delay of 10 is what makes the rule invalid.
       t.node = true;
       t.trigger = Key{1, 0x180, false};
       t.rule = Rule{"", 0, 0, 5000};
       t.delay = 10;
     },
     Caller::Node, "超时必须在 1–600000 ms 内，不能叠加延迟"},
    {"inverted signal range", nothing,
     [](Task& t) {
       t.node = true;
       t.trigger = Key{1, 0x180, false};
       t.rule = Rule{"TargetSpeed", 10, 5, 0};
     },
     Caller::Node, "触发信号的范围无效"},
    {"trigger message not in the database", nothing,
     [](Task& t) {
       t.node = true;
       t.trigger = Key{1, 0x555, false};
       t.rule = Rule{"TargetSpeed", 0, 5, 0};
     },
     Caller::Node, "找不到触发报文的 DBC"},
    {"trigger signal not in the message", nothing,
     [](Task& t) {
       // MotorSpeed exists in the database, but in 0x181. The signal is looked up within the
       // trigger's message, 0x180, and so is not found.
       t.node = true;
       t.trigger = Key{1, 0x180, false};
       t.rule = Rule{"MotorSpeed", 0, 5, 0};
     },
     Caller::Node, "找不到触发信号"},
    {"signal rule", nothing,
     [](Task& t) {
       t.node = true;
       t.trigger = Key{1, 0x180, false};
       t.rule = Rule{"TargetSpeed", 0, 5, 0};
     },
     Caller::Node, nullptr},
};

class StartJob : public ::testing::TestWithParam<StartCase> {};

// After a refusal the test compares the number of jobs; after an acceptance it checks that one
// active job was appended at the end with the right scene flag.
TEST_P(StartJob, RefusesInOrderAndChangesNothing) {
  const StartCase& c = GetParam();
  const Db db = motor_db();
  Engine e = virtual_engine();
  // This job has to start before `setup` runs, because a setup that takes the engine offline would
  // make the gate refuse it too.
  ASSERT_THAT(start_job(e, task("other", 0x200), false, true, 1, nullptr), Succeeds());
  c.setup(e);
  Task t = sample_task();
  c.change(t);
  const size_t before = e.jobs.size();
  const bool scene = c.caller != Caller::Send;
  // Send means no scene, bound to channel 1 and without a database. Scene and Node both mean a
  // scene job free to use other channels; they differ in that Node supplies the database needed by
  // formulas and rules.
  const Result<void> r =
      start_job(e, t, scene, c.caller == Caller::Send, 1, c.caller == Caller::Node ? &db : nullptr);
  if (c.expected) {
    EXPECT_THAT(r, FailsWith(c.expected));
    EXPECT_EQ(e.jobs.size(), before);
  } else {
    ASSERT_THAT(r, Succeeds());
    ASSERT_EQ(e.jobs.size(), before + 1);
    EXPECT_TRUE(e.jobs.back().active);
    EXPECT_EQ(e.jobs.back().scenario, scene);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, StartJob, ::testing::ValuesIn(kStarts), test::NameFromWhat());

// `restricted` says how the second job is started: from the transmit view, bound to its channel,
// or as a scene's node. `bitwise` gives the engine a wire with bit-level timing, which changes
// what counts as the same key.
struct ConflictCase {
  const char* what;
  bool restricted;
  bool bitwise;
  Task running;
  Task next;
  bool refused;
};

Task on(Task t, uint16_t channel) {
  t.key.channel = channel;
  return t;
}
// The data must be emptied along with setting the DLC, since a remote frame with data is refused
// before conflicts matter.
Task remote(Task t) {
  t.remote = 2;
  t.data = "";
  return t;
}

// For a restricted start, names clash across channels; for a node, just within its own channel. An
// equal key clashes in both cases, except that in bit mode a remote frame and a data frame with
// the same key may run side by side.
const ConflictCase kConflicts[] = {
    {"restricted: same name on another channel", true, false, on(task("A", 1), 2), task("A", 2),
     true},
    {"restricted: same key", true, false, task("A", 1), task("B", 1), true},
    {"restricted: bit mode, same key, remote beside data", true, true, task("A", 1),
     remote(task("B", 1)), false},
    {"restricted: bit mode, same key and kind", true, true, task("A", 1), task("B", 1), true},
    {"node: same name on another channel", false, false, on(task("A", 1), 2), task("A", 2), false},
    {"node: same name on its channel", false, false, task("A", 1), task("A", 2), true},
    {"node: same key", false, false, task("A", 1), task("B", 1), true},
    {"node: bit mode, remote beside data", false, true, task("A", 1), remote(task("B", 1)), false},
    {"node: another key and name", false, false, task("A", 1), task("B", 2), false},
};

class Conflicts : public ::testing::TestWithParam<ConflictCase> {};

TEST_P(Conflicts, WithActiveJobsOnly) {
  const ConflictCase& c = GetParam();
  Engine e = virtual_engine();
  // The wire is attached before the first start, so both jobs pass through the gate under the same
  // rules.
  if (c.bitwise) e.wire = testing::wire_of(bit_timing(detail(Fault::None)));
  // The running job is a scene's node job so that it may sit on any channel.
  Task running = c.running;
  running.node = !c.restricted;
  ASSERT_THAT(start_job(e, running, true, false, 0, nullptr), Succeeds());
  Task next = c.next;
  next.node = !c.restricted;
  // Used both before and after the stop with identical arguments, so the change in outcome can
  // come just from the running job having ended.
  const auto start = [&] {
    return start_job(e, next, !c.restricted, c.restricted, next.key.channel, nullptr);
  };
  if (c.refused) {
    EXPECT_THAT(start(), FailsWith("同名或同 ID 任务正在发送"));
    stop_jobs(e, "all", "");
    EXPECT_THAT(start(), Succeeds());  // a stopped job conflicts with nothing
  } else {
    EXPECT_THAT(start(), Succeeds());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Conflicts, ::testing::ValuesIn(kConflicts), test::NameFromWhat());

// After the stop, starting A on channel 1 removes the old A of that channel and appends the new
// one. B keeps its place, and so does the A on channel 2, which gives the order B1, A2, A1.
TEST(StartJob, ReplacesAStoppedJobOfTheSameNameOnItsChannelOnly) {
  Engine e = virtual_engine();
  for (auto [name, channel, id] : {std::tuple{"A", 1, 0x10}, {"B", 1, 0x11}, {"A", 2, 0x12}})
    ASSERT_THAT(start_job(e, on(task(name, id), channel), true, false, 0, nullptr), Succeeds());
  stop_jobs(e, "all", "");
  ASSERT_THAT(start_job(e, task("A", 0x30), false, true, 1, nullptr), Succeeds());
  std::vector<std::pair<std::string, uint16_t>> jobs;
  for (const Job& j : e.jobs) jobs.emplace_back(j.task.name, j.task.key.channel);
  EXPECT_EQ(jobs, (std::vector<std::pair<std::string, uint16_t>>{{"B", 1}, {"A", 2}, {"A", 1}}));
  EXPECT_TRUE(e.jobs.back().active);
}

// The first due time counts from the engine's current millisecond: 40 + 25 = 65 for the delay and
// 40 + 5000 = 5040 for the time-out.
TEST(StartJob, FirstDueTimes) {
  const Db db = motor_db();
  Engine e = virtual_engine();
  e.now = 40;
  Task delayed = task("D", 0x10);
  delayed.delay = 25;
  ASSERT_THAT(start_job(e, delayed, false, true, 1, nullptr), Succeeds());
  Task watchdog = node("W", 0x11, 0x180);
  watchdog.rule = Rule{"", 0, 0, 5000};
  ASSERT_THAT(start_job(e, watchdog, true, false, 0, &db), Succeeds());
  EXPECT_EQ(job_named(e, "D").due_ms, 65u);
  EXPECT_EQ(job_named(e, "W").due_ms, 5040u);
  EXPECT_TRUE(job_named(e, "W").rule_job());
  // A rule without a time-out keeps the task's kind.
  Task ranged = node("R", 0x12, 0x180);
  // A range without a time-out leaves this a triggered job: it waits for frames of 0x180, so it is
  // neither a time-out job nor a periodic one.
  ranged.rule = Rule{"TargetSpeed", 0, 100, 0};
  ASSERT_THAT(start_job(e, ranged, true, false, 0, &db), Succeeds());
  EXPECT_FALSE(job_named(e, "R").rule_job());
  EXPECT_FALSE(job_named(e, "R").periodic());
  // (A rule always needs a trigger to start; as a record, a rule without time-out or trigger is
  // periodic.)
  Job plain;
  plain.task.rule = Rule{"", 0, 0, 0};
  EXPECT_TRUE(plain.periodic());
}

// An empty group name stops nothing, even though C has no group. The scene scope also removes the
// motor but spares A, and an unknown scope acts like "all".
TEST(StopJobs, ScopesAndTheMotor) {
  struct Case {
    const char* scope;
    const char* name;
    std::vector<bool> active;  // A (group g), B (group g, scene), C (scene)
    bool motor;
  };
  const Case cases[] = {
      {"name", "B", {true, false, true}, true},       {"name", "none", {true, true, true}, true},
      {"group", "g", {false, false, true}, true},     {"group", "", {true, true, true}, true},
      {"scenario", "", {true, false, false}, false},  {"all", "", {false, false, false}, false},
      {"whatever", "", {false, false, false}, false},
  };
  for (const Case& c : cases) {
    Engine e = virtual_engine();
    with_motor(e);
    Task a = task("A", 0x10), b = task("B", 0x11), cc = task("C", 0x12);
    a.group = b.group = "g";
    ASSERT_THAT(start_job(e, a, false, true, 1, nullptr), Succeeds());
    ASSERT_THAT(start_job(e, b, true, true, 1, nullptr), Succeeds());
    ASSERT_THAT(start_job(e, cc, true, true, 1, nullptr), Succeeds());
    // Index 1 is B, as the jobs were started in the order A, B, C. The queued firing must vanish
    // when B is stopped and survive when it is not.
    e.jobs[1].pending.push_back({5, std::nullopt});
    stop_jobs(e, c.scope, c.name);
    std::vector<bool> active;
    for (const Job& j : e.jobs) active.push_back(j.active);
    EXPECT_EQ(active, c.active) << c.scope << " " << c.name;
    EXPECT_EQ(e.motor.has_value(), c.motor) << c.scope;
    EXPECT_EQ(e.jobs[1].pending.empty(), !c.active[1]) << c.scope;
    EXPECT_EQ(e.jobs.size(), 3u);  // stopped jobs stay visible
  }
}

// U is not part of the scene, so stopping it leaves the pause in force while S is still active.
// Stopping S removes the last scene job and with it the pause.
TEST(StopJobs, ThePauseEndsWithTheLastSceneJob) {
  Engine e = virtual_engine();
  ASSERT_THAT(start_job(e, task("S", 0x10), true, true, 1, nullptr), Succeeds());
  ASSERT_THAT(start_job(e, task("U", 0x11), false, true, 1, nullptr), Succeeds());
  e.paused = true;
  stop_jobs(e, "name", "U");
  EXPECT_TRUE(e.paused);
  stop_jobs(e, "name", "S");
  EXPECT_FALSE(e.paused);
}

}  // namespace
}  // namespace kv::engine
