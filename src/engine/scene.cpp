/*
 * Scenes are built on a copy of the engine and committed in one move. Afterwards `observe_frame`
 * passes each frame first to the motor and then, if it may reach jobs, to `react`, which queues a
 * firing or pushes back a watchdog deadline. Jobs find their wire controller by job name, so a
 * node in Bus-Off does not react. The wire queries at the end read the lanes that `control.cpp`
 * maintains.
 */
#include "engine/scene.h"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>

#include "db/codec.h"
#include "engine/jobs.h"
#include "engine/motor.h"

namespace kv::engine {
namespace {

bool active_named(const Engine& e, std::string_view name) {
  return std::any_of(e.jobs.begin(), e.jobs.end(),
                     [&](const Job& j) { return j.active && j.task.name == name; });
}

bool active_on(const Engine& e, const Key& key) {
  return std::any_of(e.jobs.begin(), e.jobs.end(),
                     [&](const Job& j) { return j.active && j.task.key == key; });
}

// Without a wire, a lane for the job's channel or a controller under the job's name, the job
// counts as able to send.
bool sender_bus_off(const Engine& e, const Job& j) {
  if (!e.wire) return false;
  auto lane = e.wire->lanes.find(j.task.key.channel);
  if (lane == e.wire->lanes.end()) return false;
  const Controller* c = find_controller(lane->second, j.name.view());
  return c && c->counters.tec > 255;
}

// The value a rule's signal gives, when the frame fires the rule at all.
std::optional<double> rule_value(const Job& j, const Frame& f) {
  const Message& m = *j.rule_message;
  // A frame of another length does not fire the rule, so the decoding below always sees a full
  // message.
  if (f.data.size() != m.len) return std::nullopt;
  const Signal& s = m.fields[j.rule_signal];
  auto active = codec::mux_active(m, s, f.data.span());
  if (!active || !*active) return std::nullopt;
  auto v = codec::decode_value(s, f.data.span());
  if (!v) return std::nullopt;
  const Rule& r = *j.task.rule;
  if (*v < r.min || *v > r.max) return std::nullopt;
  return *v;
}

}  // namespace

Result<void> start_simulation(Engine& e, const Db& db, const std::optional<Config>& config,
                              std::span<const Task> templates,
                              const std::optional<Timing>& timing) {
  if (e.mode != Mode::Virtual || (config && e.channel != 1) || e.motor || scene_job_active(e))
    return fail("请先停止旧场景，并切换到虚拟总线");
  const bool any_node =
      std::any_of(templates.begin(), templates.end(), [](const Task& t) { return t.node; });
  if (!config && !any_node) return fail("请先添加节点模板");
  // Other jobs may keep running through a plain start, but not when a wire model would be added or
  // removed under them.
  if (any_job_active(e) && (timing || e.wire)) return fail("请先停止其他任务再启动时序仿真");

  Engine copy = e;
  if (timing) copy.wire = KV_TRY(new_wire(*timing, copy.now));
  else copy.wire.reset();
  std::erase_if(copy.jobs, [](const Job& j) { return j.scenario; });
  copy.scene_start = copy.now;
  copy.variables.clear();
  copy.formula_error.reset();
  // All node variables are registered before the first job starts, so `start_job` sees the full
  // set whatever the template order.
  for (const Task& t : templates)
    if (t.node && t.compute) KV_CHECK(register_variable(*t.compute, copy.variables));
  if (config) {
    if (active_on(copy, kMotorReportKey)) return fail("已有 0x181 任务");
    auto [motor, command] = KV_TRY(motor_preset(db, *config, copy.now));
    if (copy.wire) ensure_controller(*copy.wire, 1, kMotorSource);
    copy.motor = std::move(motor);
    KV_CHECK(start_job(copy, std::move(command), true, true, copy.channel, nullptr));
  }
  for (const Task& t : templates) {
    if (!t.node) continue;
    // Checked against the copy, so jobs added earlier in this loop count as well as those that
    // kept running.
    if (active_named(copy, t.name)) return fail(fmt::format("节点名称重复 · {}", t.name));
    KV_CHECK(start_job(copy, t, true, false, 0, &db));
  }
  e = std::move(copy);
  return {};
}

namespace {

// A motor command: a data frame of the command message's length on 0x180 of channel 1.
void observe_command(Engine& e, const Frame& f) {
  if (!e.motor || f.key != kMotorCommandKey || f.data.size() != e.motor->cmd_len || f.remote())
    return;
  Motor& m = *e.motor;
  auto v = codec::decode_value(m.command, f.data.span());
  // A value outside 0 to 8000 changes neither the target nor `last`, so it does not count as a
  // fresh command.
  if (v && *v >= 0 && *v <= 8000) {
    m.target = static_cast<int32_t>(std::lround(*v));
    m.last = f.us / 1000;
    m.timeout = false;
  }
}

// The reaction of one job to a frame: a firing, or the feeding of its watchdog.
void react(const Engine& e, Job& j, const Frame& f) {
  if (!j.active || !j.task.trigger || *j.task.trigger != f.key) return;
  if (sender_bus_off(e, j)) return;
  // A job triggered by its own key answers only a remote request for exactly its payload length;
  // its own data frames would otherwise fire it again. With a different trigger key, remote frames
  // are ignored.
  if (f.key != j.task.key) {
    if (f.remote()) return;
  } else if (!f.remote() || *f.remote() != j.payload.size()) {
    return;
  }
  std::optional<double> input;
  if (!f.data.empty()) input = f.data[0];
  if (j.rule_message) {
    input = rule_value(j, f);
    if (!input) return;
  }
  if (j.rule_job()) {
    const uint64_t timeout = j.task.rule->timeout;
    // The deadline saturates at the largest value instead of wrapping into the past.
    j.due_ms = e.now > UINT64_MAX - timeout ? UINT64_MAX : e.now + timeout;
    j.timed_out = false;
    return;
  }
  // Waiting firings count against the remaining ones: with `count` 5 and `sent` 3, at most two can
  // be pending.
  if (j.pending.size() < uint64_t{j.task.count} - j.sent) {
    const uint64_t delay = j.task.delay;
    j.pending.push_back({e.now > UINT64_MAX - delay ? UINT64_MAX : e.now + delay, input});
  }
}

bool reaches_jobs(const Engine& e, const Frame& f) {
  return !f.error && (e.mode == Mode::Virtual || f.dir == Dir::Rx);
}

}  // namespace

void observe_frame(Engine& e, const Frame& f) {
  if (f.error) return;
  observe_command(e, f);
  if (!reaches_jobs(e, f)) return;
  for (Job& j : e.jobs) react(e, j, f);
}

void observe_frame(Engine& e, const Frame& f, std::span<const uint32_t> candidates) {
  if (f.error) return;
  observe_command(e, f);
  if (!reaches_jobs(e, f)) return;
  // `react` checks activity and trigger again, so a surplus candidate does no harm, while an
  // omitted one loses its reaction.
  for (uint32_t i : candidates)
    if (i < e.jobs.size()) react(e, e.jobs[i], f);
}

bool wire_busy(const Wire& w) {
  if (!w.timing.bitwise() || !w.timing.detail().recover) return false;
  for (const auto& [channel, lane] : w.lanes)
    for (const Controller& c : lane.controllers)
      if (c.counters.tec > 255) return true;
  return false;
}

void drain_wire_events(Wire& w, std::vector<Mark>& events) {
  for (auto& [channel, lane] : w.lanes) {
    for (LaneEvent& ev : lane.events) {
      Mark m;
      m.us = ev.us;
      m.end = -1;
      m.name = fmt::format("vCAN {} · {}", channel, ev.text);
      events.push_back(std::move(m));
    }
    // Emptying the lane keeps the next call from reporting the same events again.
    lane.events.clear();
  }
}

}  // namespace kv::engine
