/*
 * Admits transmit jobs to the engine and takes them out of service. start_job runs check_task
 * first and changes the engine only after it has passed, so a refused task leaves the job list and
 * the wire as they were. What the checks produce (payload bytes, compiled formula, rule signal)
 * travels in a Checked value and is moved into the new job. stop_jobs marks jobs inactive without
 * erasing them; they stay listed until start_job replaces one of the same name and channel.
 */
#include "engine/jobs.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/text.h"
#include "db/codec.h"
#include "engine/capture.h"
#include "engine/motor.h"
#include "formats/contexts.h"
#include "records/frame_check.h"
#include "records/hex.h"

namespace kv::engine {
namespace {

constexpr uint32_t kMaxPeriod = 600'000;
constexpr uint32_t kMaxCount = 1'000'000;
constexpr uint32_t kMaxDelay = 600'000;
constexpr uint32_t kMaxTimeout = 600'000;

const Key kMotorReport{1, 0x181, false};

// Without a wire, a lane for the channel or a controller of that name, there is no error state to
// hold against the task, so the answer is false. A transmit error count of 255 still passes; 256
// blocks.
bool bus_off(const Engine& e, uint16_t channel, std::string_view name) {
  if (!e.wire) return false;
  auto lane = e.wire->lanes.find(channel);
  if (lane == e.wire->lanes.end()) return false;
  const Controller* c = find_controller(lane->second, name);
  return c && c->counters.tec >= 256;
}

// An active job that the new task may not run beside.
bool conflicts(const Engine& e, const Task& task, bool restricted) {
  const bool bitwise = e.wire && e.wire->timing.bitwise();
  for (const Job& j : e.jobs) {
    if (!j.active) continue;
    const Task& other = j.task;
    // A restricted task is compared with the active jobs of all channels, so a name in use on
    // another channel refuses it too.
    if (!restricted && other.key.channel != task.key.channel) continue;
    const bool same_kind = other.remote.has_value() == task.remote.has_value();
    if (other.name == task.name) return true;
    // With bitwise timing, a data frame and a remote frame may share a key; two jobs of the same
    // kind conflict in either case.
    if (other.key == task.key && (!bitwise || same_kind)) return true;
  }
  return false;
}

struct Checked {
  Payload payload;
  std::optional<CompiledFormula> compiled;
  std::optional<Message> rule_message;
  size_t rule_signal = 0;
};

Result<Checked> check_task(const Engine& e, const Task& task, bool from_scenario, bool restricted,
                           uint16_t allowed_channel, const Db* db) {
  const bool virtual_mode = e.mode == Mode::Virtual;
  if (e.mode == Mode::Offline || e.mode == Mode::Monitor) return fail("离线或监听模式禁止发送");
  if (task.node && !from_scenario) return fail("节点只能随仿真启动");
  if (e.motor && task.key == kMotorReport) return fail("MCU 正在上报 0x181");
  if (bus_off(e, task.key.channel, task.name)) return fail("节点处于 Bus-Off，请等待恢复或复位");
  if (trim_white_space(task.name).empty() || (restricted && task.key.channel != allowed_channel))
    return fail("任务名称或目标通道无效");
  if (task.remote) {
    if (!virtual_mode || *task.remote > 8 || task.fd || !trim_white_space(task.data).empty() ||
        task.compute)
      return fail("远程帧仅用于虚拟经典 CAN，DLC 应为 0–8，不带数据或计算");
  } else {
    if (task.node && !virtual_mode) return fail("虚拟节点不能绑定硬件");
    if (task.fd && !e.fd) return fail("目标未启用 CAN FD");
  }
  if (task.period < 1 || task.period > kMaxPeriod || task.count < 1 || task.count > kMaxCount ||
      task.delay > kMaxDelay)
    return fail("周期、延迟或次数越界");
  if (task.trigger) {
    KV_CHECK(check_key(*task.trigger));
    if (*task.trigger == task.key) {
      // A trigger equal to the task's own key is accepted in one case: a virtual node's classic
      // data frame without a rule, which can then answer a remote request for its ID.
      const bool answers_requests =
          virtual_mode && task.node && !task.remote && !task.fd && !task.rule;
      if (!answers_requests) return fail("触发 ID 冲突");
    } else if (restricted && task.trigger->channel != allowed_channel) {
      return fail("触发 ID 冲突");
    }
  }
  Checked out;
  out.payload = KV_TRY(parse_hex(task.data));
  Frame frame;
  frame.key = task.key;
  frame.fd = task.fd;
  frame.brs = task.fd;
  frame.set_remote(task.remote);
  frame.dir = Dir::Tx;
  frame.data = out.payload;
  KV_CHECK(check_frame(frame));
  if (task.compute) {
    if (!(from_scenario && task.node && virtual_mode)) return fail("表达式仅用于虚拟节点");
    if (!db) return fail("仅场景可使用表达式");
    // A rule with a timeout takes `input` away from the formula even though the task has a
    // trigger.
    const bool input_available = task.trigger && (!task.rule || task.rule->timeout == 0);
    out.compiled = KV_TRY(
        formats::expression_error(compile_formula(*task.compute, *db, task.key, out.payload.size(),
                                                  e.variables, input_available),
                                  task.name));
  }
  if (task.rule) {
    const Rule& rule = *task.rule;
    if (!(from_scenario && db && task.node)) return fail("信号与超时规则仅用于虚拟仿真节点");
    if (!task.trigger) return fail("规则缺少触发 ID");
    // Timeout and delay fill the same single wait in start_job, so a task can carry one or the
    // other.
    if (rule.timeout != 0 && (rule.timeout > kMaxTimeout || task.delay != 0))
      return fail("超时必须在 1–600000 ms 内，不能叠加延迟");
    if (!rule.signal.empty()) {
      if (!std::isfinite(rule.min) || !std::isfinite(rule.max) || rule.min > rule.max)
        return fail("触发信号的范围无效");
      const Message* m = codec::find_message(std::span<const Message>(db->messages), *task.trigger);
      if (!m) return fail("找不到触发报文的 DBC");
      auto it = std::find_if(m->fields.begin(), m->fields.end(),
                             [&](const Signal& s) { return s.name == rule.signal; });
      if (it == m->fields.end()) return fail("找不到触发信号");
      // The message is copied and the signal kept as an index into its fields, so the job does not
      // depend on the lifetime of `db`.
      out.rule_message = *m;
      out.rule_signal = static_cast<size_t>(it - m->fields.begin());
    }
  }
  if (conflicts(e, task, restricted)) return fail("同名或同 ID 任务正在发送");
  return out;
}

}  // namespace

Result<void> start_job(Engine& e, Task task, bool from_scenario, bool restricted,
                       uint16_t allowed_channel, const Db* db) {
  Checked checked = KV_TRY(check_task(e, task, from_scenario, restricted, allowed_channel, db));
  std::erase_if(e.jobs, [&](const Job& j) {
    return !j.active && j.task.name == task.name && j.task.key.channel == task.key.channel;
  });
  if (e.wire) ensure_controller(*e.wire, task.key.channel, task.name);
  Job job;
  job.name = SharedText(task.name);
  job.source = SharedText(task.name);
  // No group: no text to share (and nothing to count for every frame on the wire).
  if (!task.group.empty()) job.group = SharedText(task.group);
  job.payload = std::move(checked.payload);
  job.scenario = from_scenario;
  job.compiled = std::move(checked.compiled);
  job.rule_message = std::move(checked.rule_message);
  job.rule_signal = checked.rule_signal;
  // A rule's timeout takes the place of the delay: at now = 2000 with a timeout of 500, the job is
  // due at 2500. A sum beyond 64 bits stays at UINT64_MAX instead of wrapping to a time already
  // past. Both values must be read before `task` is moved into the job.
  const uint64_t wait = task.rule && task.rule->timeout != 0 ? task.rule->timeout : task.delay;
  job.due_ms = e.now > UINT64_MAX - wait ? UINT64_MAX : e.now + wait;
  job.task = std::move(task);
  e.jobs.push_back(std::move(job));
  return {};
}

void stop_jobs(Engine& e, std::string_view scope, std::string_view name) {
  if (e.wire) stop_wire_sends(*e.wire, scope, name, ms_to_us(e.now));
  for (Job& j : e.jobs) {
    if (!scope_selects(scope, name, j.identity())) continue;
    // An inactive job no longer counts in conflicts, so its name and ID are free again at once.
    j.active = false;
    j.in_flight = false;
    j.pending.clear();
  }
  const bool whole_scene = scope != "name" && scope != "group";
  if (whole_scene) {
    e.motor.reset();
  } else if (e.motor && e.wire &&
             scope_selects(scope, name, kMotorSource, std::string_view(), true)) {
    // The status frame left the wire with the stop: the motor reports again at its next turn.
    e.motor->in_flight = false;
  }
  // Asked last, so that the answer reflects the jobs and the motor as the stop left them.
  if (!holds_pause(e)) e.paused = false;
}

}  // namespace kv::engine
