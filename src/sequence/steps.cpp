#include "sequence/steps.h"

#include <fmt/format.h>

#include <utility>

#include <set>

#include "core/text.h"
#include "core/visit.h"
#include "db/codec.h"
#include "engine/advance.h"
#include "engine/jobs.h"
#include "engine/motor.h"
#include "engine/wire/probe.h"
#include "records/frame_check.h"
#include "records/hex.h"
#include "sequence/channels.h"
#include "sequence/judge.h"

namespace kv::sequence {
namespace {

Mark point_mark(uint64_t ms, std::string name) {
  return Mark{ms * 1000, -1, {}, {}, std::move(name)};
}

Result<void> check_deadline(uint64_t deadline) {
  if (deadline > kLongestCaseMs) return fail("单个用例最多 600 秒");
  return {};
}

void stop_plan_sends(PlanContext& ctx) { engine::stop_jobs(ctx.engine, "group", kPlanTxGroup); }

Result<std::string> probe_step(PlanContext& ctx, const steps::Probe& s, ResultRow& row) {
  if (ctx.engine.motor || engine::any_job_active(ctx.engine))
    return fail("逐位测试前请先停止活动任务，使用无电机初始化");
  engine::ProbeRun run = KV_TRY(engine::run_probe(s.probe, ctx.now()));
  if (run.frames.empty()) return fail("位流测试未完成");
  const uint64_t end = (run.frames.back().us + 999) / 1000;
  if (end > kLongestCaseMs ||
      ctx.evidence.frames.size() + run.frames.size() > engine::kEvidenceFrames)
    return fail("用例超过时长或帧数上限");
  pace(ctx.control, end);
  if (ctx.control.cancelled()) {
    ctx.cancelled = true;
    return fail(kCancelledText);
  }
  ctx.engine.now = end;
  const size_t base = ctx.evidence.frames.size();
  if (run.proof.selected < run.frames.size()) row.seq = base + run.proof.selected;
  for (Frame& f : run.frames) formats::push_frame(ctx.evidence, std::move(f));
  ctx.cursor = ctx.evidence.frames.size();
  ctx.barriers.clear();
  row.proof = run.proof;
  if (!run.proof.passed) return fail(run.proof.summary);
  return run.proof.summary;
}

Result<std::string> init_step(PlanContext& ctx, const steps::Init& s, size_t index) {
  if (index != 0) return fail("初始化只能在第一步执行");
  if (!s.motor) return std::string("虚拟通道已复位");
  KV_CHECK(engine::init_motor(ctx.engine, ctx.db, *s.motor));
  return std::string("电机复位 · 0 rpm");
}

Result<std::string> task_step(PlanContext& ctx, const Task& step_task, const std::string& signal,
                              double value, bool send, ResultRow& row) {
  Task task = step_task;
  task.group = send ? kPlanTxGroup : kPlanRxGroup;
  if (send) {
    task.trigger.reset();
    task.delay = 0;
  }
  if (!signal.empty()) {
    const Message* msg = codec::find_message(std::as_const(ctx.db.messages), task.key);
    if (!msg) return fail("未找到 DBC 报文");
    Payload bytes = KV_TRY(parse_hex(task.data));
    std::vector<uint8_t> data(bytes.span().begin(), bytes.span().end());
    KV_CHECK(codec::encode_signal(*msg, signal, data, value));
    task.data = hex_bytes(data);
  }
  if (ctx.engine.mode != Mode::Virtual) return fail("同步测试仅支持虚拟通道");
  const Key key = task.key;
  const std::string name = task.name;
  const std::string data_text = task.data;
  const uint32_t delay = task.delay;
  KV_CHECK(engine::start_job(ctx.engine, std::move(task), step_task.node, false, 0, nullptr));
  if (!send) return fmt::format("CAN {} · {} · 延迟 {} ms", key.channel, name, delay);

  const size_t from = ctx.evidence.frames.size();
  KV_CHECK(plan_tick(ctx, ctx.now(), false));
  const auto& frames = ctx.evidence.frames;
  std::optional<size_t> sent;
  for (size_t i = from; i < frames.size() && !sent; ++i)
    if (frames[i].dir == Dir::Tx && frames[i].key == key) sent = i;
  if (!sent) return fail("首次发送失败");
  row.seq = *sent;
  ctx.current = *sent;
  if (!ctx.previous_send) {
    ctx.cursor = *sent + 1;
    ctx.barriers.clear();
  }
  ctx.barriers[key.channel] = *sent;
  return fmt::format("CAN {} · Tx 0x{:X} · {}", key.channel, key.id, data_text);
}

std::string channel_list(const std::set<uint16_t>& channels) {
  std::string out = "{";
  bool first = true;
  for (uint16_t c : channels) {
    if (!first) out += ", ";
    out += std::to_string(c);
    first = false;
  }
  return out + "}";
}

Result<std::string> sync_step(PlanContext& ctx, const steps::Sync& s, ResultRow& row) {
  if (s.targets.size() < 2 || s.targets.size() > 16) return fail("同步等待需要 2–16 路响应");
  std::set<uint16_t> pending;
  for (const Target& t : s.targets) {
    KV_CHECK(check_key(t.key));
    if (!pending.insert(t.key.channel).second) return fail("同步通道不能重复");
    if (!t.signal.empty()) {
      const Message* msg = codec::find_message(std::as_const(ctx.db.messages), t.key);
      if (!msg) return fail("未找到同步报文");
      KV_CHECK(codec::find_signal(*msg, t.signal));
    }
  }
  const uint64_t start = ctx.now();
  const uint64_t deadline = start + s.timeout;
  KV_CHECK(check_deadline(deadline));
  row.until = deadline;
  const auto& frames = ctx.evidence.frames;
  for (uint64_t t = start; t <= deadline + 1000; ++t) {
    if (t == deadline + 1) {
      stop_plan_sends(ctx);
      ctx.evidence.events.push_back(point_mark(deadline, "同步等待超时 · 已停止发送"));
    }
    KV_CHECK(plan_tick(ctx, t, t == deadline));
    while (ctx.cursor < frames.size() && !pending.empty()) {
      const size_t i = ctx.cursor++;
      const Frame& f = frames[i];
      if (auto b = ctx.barriers.find(f.key.channel); b != ctx.barriers.end() && i <= b->second)
        continue;
      if (!pending.contains(f.key.channel)) continue;
      for (const Target& target : s.targets) {
        if (!target_matches(target, ctx.db.messages, f)) continue;
        pending.erase(f.key.channel);
        row.matches.push_back(i);
        row.seq = i;
        ctx.current = i;
        break;
      }
    }
    if (pending.empty() && t <= deadline) {
      KV_CHECK(gap_in_window(ctx, start, t));
      const uint64_t measured = sync_skew_ms(frames[row.matches.front()].us, frames[*row.seq].us);
      if (measured > s.skew)
        return fail(fmt::format("首帧偏差 {} ms，允许 {} ms", measured, s.skew));
      if (t == deadline) KV_CHECK(plan_tick(ctx, deadline, false));
      return fmt::format("{} 路就绪 · 偏差 {} / {} ms", s.targets.size(), measured, s.skew);
    }
  }
  KV_CHECK(gap_in_window(ctx, start, deadline));
  if (!pending.empty())
    return fail(fmt::format("通道 {} 未响应 · 限时 {} ms", channel_list(pending), s.timeout));
  const uint64_t last_ms = frames[*row.seq].us / 1000;
  return fail(fmt::format("同步限时 {} ms，最后响应迟到 {} ms", s.timeout,
                          last_ms > deadline ? last_ms - deadline : 0));
}

Result<std::string> gap_step(PlanContext& ctx, const steps::Gap& s) {
  if (s.ms == 0) return fail("缺口时长必须大于零");
  const uint64_t from = ctx.now() + s.after;
  KV_CHECK(check_deadline(from));
  if (uint64_t{s.after} + s.ms > UINT32_MAX) return fail("缺口超出范围");
  const uint64_t end = from + s.ms;
  KV_CHECK(check_deadline(end));
  ctx.evidence.events.push_back(
      Mark{from * 1000, static_cast<int64_t>(end * 1000 - 1), {}, {}, "模拟接收缺口"});
  return fmt::format("接收缺口 [{}, {}) ms", from, end);
}

Result<std::string> wait_step(PlanContext& ctx, const steps::Wait& s, ResultRow& row) {
  if (!s.signal.empty()) {
    const Message* msg = codec::find_message(std::as_const(ctx.db.messages), s.key);
    if (!msg) return fail("未找到报文定义");
    KV_CHECK(codec::find_signal(*msg, s.signal));
  }
  KV_CHECK(check_key(s.key));
  const uint64_t start = ctx.now();
  const uint64_t deadline = start + s.timeout;
  KV_CHECK(check_deadline(deadline));
  row.until = deadline;
  for (uint64_t t = start; t <= deadline + 1000; ++t) {
    if (t == deadline + 1) {
      stop_plan_sends(ctx);
      ctx.evidence.events.push_back(point_mark(deadline, "等待超时 · 已停止发送"));
    }
    KV_CHECK(plan_tick(ctx, t, t == deadline));
    if (row.seq) continue;
    const auto taken = next_response(ctx, s.key, s.fd, s.signal);
    if (!taken) continue;
    row.seq = *taken;
    ctx.current = *taken;
    if (t > deadline) continue;
    KV_CHECK(gap_in_window(ctx, start, t));
    if (t == deadline) KV_CHECK(plan_tick(ctx, deadline, false));
    return fmt::format("CAN {} · Rx 0x{:X} · {} / {} ms", s.key.channel, s.key.id, t - start,
                       s.timeout);
  }
  KV_CHECK(gap_in_window(ctx, start, deadline));
  if (!row.seq) return fail(fmt::format("限时 {} ms，继续观察 1 秒未收到有效响应", s.timeout));
  const uint64_t arrived = ctx.evidence.frames[*row.seq].us / 1000;
  const uint64_t measured = arrived > start ? arrived - start : 0;
  return fail(fmt::format("限时 {} ms，实测 {} ms，超出 {} ms", s.timeout, measured,
                          measured > s.timeout ? measured - s.timeout : 0));
}

Result<std::string> delay_step(PlanContext& ctx, const steps::Delay& s) {
  const uint64_t start = ctx.now();
  KV_CHECK(check_deadline(start + s.ms));
  for (uint64_t t = start + 1; t <= start + s.ms; ++t) KV_CHECK(plan_tick(ctx, t, false));
  ctx.cursor = ctx.evidence.frames.size();
  return fmt::format("延时 {} ms", s.ms);
}

Result<std::string> check_step(PlanContext& ctx, const steps::Check& s, ResultRow& row) {
  if (!ctx.current || *ctx.current >= ctx.evidence.frames.size()) return fail("请先发送或等待一帧");
  row.seq = *ctx.current;
  return check_step_frame(ctx.db.messages, ctx.evidence.frames[*ctx.current], s.signal, s.min,
                          s.max, s.data);
}

Result<std::string> hold_step(PlanContext& ctx, const steps::Hold& s, ResultRow& row) {
  KV_CHECK(check_key(s.key));
  if (!(s.min <= s.max) || s.timeout < s.ms) return fail("稳态条件无效");
  const uint64_t start = ctx.now();
  const uint64_t deadline = start + s.timeout;
  KV_CHECK(check_deadline(deadline));
  row.until = deadline;
  const Message* msg = codec::find_message(std::as_const(ctx.db.messages), s.key);
  if (!msg) return fail("未找到报文定义");
  KV_CHECK(codec::find_signal(*msg, s.signal));
  std::string last = "未收到有效信号";
  bool in_band = false;
  uint64_t since = 0;
  for (uint64_t t = start;; ++t) {
    if (t > deadline)
      return fail(fmt::format("未保持 {}–{} 达 {} ms · {}", value_text(s.min), value_text(s.max),
                              s.ms, last));
    KV_CHECK(plan_tick(ctx, t, false));
    if (const Mark* m = range_mark_in(ctx.evidence.events, t * 1000, t * 1000)) {
      ctx.missing = true;
      return fail(gap_text(*m));
    }
    while (const auto r = next_response(ctx, s.key, std::nullopt, s.signal)) {
      row.seq = *r;
      SignalReading reading =
          KV_TRY(read_signal(ctx.db.messages, ctx.evidence.frames[*r], s.signal));
      last = std::move(reading.text);
      if (reading.value < s.min || reading.value > s.max) {
        in_band = false;
        continue;
      }
      if (!in_band) {
        since = t;
        in_band = true;
      }
      if (t - since >= s.ms) {
        ctx.current = *r;
        return fmt::format("{} · 保持 {} ms", last, t - since);
      }
    }
  }
}

Result<std::string> mark_step(PlanContext& ctx, const steps::Mark& s, ResultRow& row) {
  if (trim_white_space(s.text).empty()) return fail("标记不能为空");
  ctx.evidence.events.push_back(point_mark(ctx.now(), s.text));
  row.seq = ctx.current;
  return s.text;
}

Result<std::string> stop_step(PlanContext& ctx, const steps::Stop& s) {
  if (s.name.empty()) {
    stop_plan_sends(ctx);
    return std::string("本用例发送已停止");
  }
  for (const engine::Job& j : ctx.engine.jobs) {
    if (j.task.name != s.name) continue;
    engine::stop_jobs(ctx.engine, "name", s.name);
    return fmt::format("已停止 {}", s.name);
  }
  return fail(fmt::format("未找到任务 {}", s.name));
}

}  // namespace

Result<std::string> run_step(PlanContext& ctx, const Step& step, size_t index, ResultRow& row) {
  using R = Result<std::string>;
  return visit_cases(step, Arms{[&](const steps::Probe& s) -> R { return probe_step(ctx, s, row); },
                                [&](const steps::Init& s) -> R { return init_step(ctx, s, index); },
                                [&](const steps::Send& s) -> R {
                                  return task_step(ctx, s.task, s.signal, s.value, true, row);
                                },
                                [&](const steps::Reply& s) -> R {
                                  return task_step(ctx, s.task, s.signal, s.value, false, row);
                                },
                                [&](const steps::Sync& s) -> R { return sync_step(ctx, s, row); },
                                [&](const steps::Gap& s) -> R { return gap_step(ctx, s); },
                                [&](const steps::Wait& s) -> R { return wait_step(ctx, s, row); },
                                [&](const steps::Delay& s) -> R { return delay_step(ctx, s); },
                                [&](const steps::Check& s) -> R { return check_step(ctx, s, row); },
                                [&](const steps::Hold& s) -> R { return hold_step(ctx, s, row); },
                                [&](const steps::Mark& s) -> R { return mark_step(ctx, s, row); },
                                [&](const steps::Stop& s) -> R { return stop_step(ctx, s); }});
}

}  // namespace kv::sequence
