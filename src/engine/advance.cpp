#include "engine/advance.h"

#include <fmt/format.h>

#include <span>

#include "engine/capture.h"
#include "engine/jobs.h"
#include "engine/motor.h"
#include "engine/scene.h"
#include "engine/wire/step.h"
#include "formats/log.h"

namespace kv::engine {

Result<void> EvidenceSink::deliver(const Frame& frame) {
  if (log_.frames.size() >= kEvidenceFrames) return fail("用例超过 10 万帧");
  if (frame.dir == Dir::Rx) {
    for (const Mark& m : log_.events) {
      if (m.end == -1) continue;
      if (m.us <= frame.us && static_cast<int64_t>(frame.us) <= m.end) return {};
    }
  }
  formats::push_frame(log_, frame);
  return {};
}

namespace {

enum class Pass { First, Second };

struct Millisecond {
  Engine& e;
  uint64_t t;
  uint64_t t_us;
  bool nodes_only;
  FrameSink& sink;
  std::vector<Mark>& events;

  void event(uint64_t us, std::string text) { events.push_back(formats::new_mark(text, us)); }

  void set_variable(const Job& j, std::optional<double> value) {
    if (!value || !j.compiled) return;
    auto it = e.variables.find(j.compiled->variable);
    if (it != e.variables.end()) it->second = *value;
  }

  // The first in-flight job that sent this frame. An in-flight job is active, and no two active
  // jobs share a name on one channel, so the job the frame was queued by is that one while it
  // still stands at its place.
  Job* sender_of(const Frame& f, uint32_t hint) {
    const auto sent = [&](const Job& j) {
      return j.in_flight && j.task.key == f.key &&
             (j.source.shares_with(f.source) || j.name == f.source);
    };
    if (hint < e.jobs.size() && sent(e.jobs[hint])) return &e.jobs[hint];
    for (Job& j : e.jobs)
      if (sent(j)) return &j;
    return nullptr;
  }

  // Frames seen on the bus in this millisecond can only fire jobs that were active with a
  // trigger when it began: no job starts or gains a trigger within it.
  void observe(const Frame& f) { observe_frame(e, f, e.triggered); }

  Result<void> settle(Transmission& d) {
    auto kept = sink.hand_over(d.frame);
    if (!kept) {
      stop_jobs(e, "all", "");
      return std::unexpected(std::move(kept).error());
    }
    const Frame& f = **kept;
    if (d.overloads > 0)
      event(f.us, fmt::format("vCAN {} · 过载帧 × {}", f.key.channel, d.overloads));
    if (d.fault != Fault::None) {
      const unsigned attempt = unsigned{d.attempt} + 1;
      if (Job* j = sender_of(f, d.job_hint)) {
        j->last_error = fmt::format("{} μs · {} · 第 {} 次尝试{}", f.us, fault_label(d.fault),
                                    attempt, d.requeued ? "" : " · 重发耗尽");
        if (!d.requeued) {
          j->in_flight = false;
          j->active = false;
          j->pending.clear();
        }
      }
      event(f.us, fmt::format("vCAN {} · 0x{:X} · {} · 第 {} 次尝试 · {}", f.key.channel, f.key.id,
                              fault_label(d.fault), attempt, d.requeued ? "重新仲裁" : "重发耗尽"));
      if (d.motor && !d.requeued && e.motor) e.motor->in_flight = false;
      return {};
    }
    if (!d.motor) {
      Job* j = sender_of(f, d.job_hint);
      if (!j) return fail("时序任务已丢失");
      set_variable(*j, d.formula);
      j->in_flight = false;
      ++j->sent;
      const uint64_t ms = f.us / 1000;
      if (j->last) j->interval = ms - std::min(ms, *j->last);
      else j->interval.reset();
      if (!j->first) j->first = ms;
      j->last = ms;
      j->active = j->sent < j->task.count;
    } else if (e.motor) {
      ++e.motor->reports;
      e.motor->in_flight = false;
    }
    observe(f);
    return {};
  }

  Result<void> wire_phase() {
    Wire& w = *e.wire;
    e.delivered.clear();
    KV_CHECK(wire_step(w, t_us, false, e.delivered));
    drain_wire_events(w, events);
    for (Transmission& d : e.delivered) KV_CHECK(settle(d));
    e.delivered.clear();
    return {};
  }

  bool skipped(const Job& j, Pass pass) const {
    if (j.in_flight || !j.active) return true;
    if (!e.wire && e.scene_start && j.scenario && j.last == t) return true;
    if (nodes_only && !j.task.node) return true;
    return pass == Pass::Second &&
           (!j.scenario || !j.task.trigger || j.task.delay != 0 || j.rule_job());
  }

  // One pass over the jobs that exist now; false when a formula error ended the millisecond.
  Result<bool> job_phase(Pass pass) {
    const size_t n = e.jobs.size();
    for (size_t i = 0; i < n; ++i) {
      Job& j = e.jobs[i];
      if (skipped(j, pass)) continue;
      std::optional<double> input;
      if (j.rule_job()) {
        if (j.timed_out || t <= j.due_ms) continue;
        j.timed_out = true;
        event(t_us, fmt::format("{} · 接收超时", j.task.name));
      } else if (j.periodic()) {
        if (t < j.due_ms) continue;
      } else {
        if (j.pending.empty() || j.pending.front().due > t) continue;
        input = j.pending.front().input;
        j.pending.pop_front();
      }
      if (!KV_TRY(send(i, input))) return false;
    }
    return true;
  }

  // Builds and sends one frame of the job (the `index`-th); false when its formula failed.
  Result<bool> send(size_t index, std::optional<double> input) {
    Job& j = e.jobs[index];
    Frame f;
    f.key = j.task.key;
    f.us = t_us;
    f.set_original(t_us);
    f.dir = j.task.node ? Dir::Rx : Dir::Tx;
    f.fd = j.task.fd;
    f.brs = j.task.fd;
    f.set_remote(j.task.remote);
    f.data = j.payload;
    f.source = j.source;
    std::optional<double> value;
    if (j.compiled) {
      const uint64_t ms = e.scene_start ? t - std::min(t, *e.scene_start) : t;
      auto r = evaluate_formula(*j.compiled, e.variables, ms, uint64_t{j.sent} + 1, input,
                                std::span<uint8_t>(f.data.data(), f.data.size()));
      if (!r) {
        const std::string text =
            fmt::format("{} · 表达式错误 · {}", j.task.name, r.error().joined(": "));
        e.formula_error = text;
        event(t_us, text);
        stop_jobs(e, "scenario", "");
        return false;
      }
      value = *r;
    }
    j.due_ms = t > UINT64_MAX - j.task.period ? UINT64_MAX : t + j.task.period;
    if (e.wire) {
      j.in_flight = true;
      Transmission tx;
      tx.frame = std::move(f);
      tx.job = j.identity();
      tx.formula = value;
      tx.job_hint = static_cast<uint32_t>(index);
      tx.ready_us = t_us;
      wire_enqueue(*e.wire, std::move(tx));
      return true;
    }
    auto kept = sink.hand_over(f);
    if (!kept) {
      j.last_error = kept.error().joined(": ");
      stop_jobs(e, "all", "");
      return std::unexpected(std::move(kept).error());
    }
    set_variable(j, value);
    ++j.sent;
    if (j.last) j.interval = t - std::min(t, *j.last);
    else j.interval.reset();
    if (!j.first) j.first = t;
    j.last = t;
    j.active = j.sent < j.task.count;
    observe(**kept);
    return true;
  }

  Result<void> motor_phase() {
    std::optional<Frame> report = KV_TRY(motor_step(*e.motor, t, events));
    if (!report) return {};
    if (e.wire) {
      auto lane = e.wire->lanes.find(1);
      if (lane != e.wire->lanes.end()) {
        const Controller* c = find_controller(lane->second, report->source.view());
        if (c && c->counters.tec > 255) return {};
      }
      e.motor->in_flight = true;
      Transmission tx;
      tx.job = JobIdentity{report->source, SharedText(), true};
      tx.frame = std::move(*report);
      tx.motor = true;
      tx.ready_us = t_us;
      wire_enqueue(*e.wire, std::move(tx));
      return {};
    }
    const Frame* kept = KV_TRY(sink.hand_over(*report));
    ++e.motor->reports;
    observe(*kept);
    return {};
  }

  // Without a wire, while a scene runs: a node job fired in this millisecond may answer in it.
  bool answer_due() const {
    for (const Job& j : e.jobs) {
      if (j.active && j.scenario && j.task.node && j.last != t && j.task.delay == 0 &&
          !j.pending.empty() && j.pending.front().due <= t)
        return true;
    }
    return false;
  }

  Result<void> run() {
    if (e.paused) return {};
    e.now = t;
    if (e.mode != Mode::Virtual && e.mode != Mode::Hardware) return {};
    bool active = false;
    e.triggered.clear();
    for (size_t i = 0; i < e.jobs.size(); ++i) {
      const Job& j = e.jobs[i];
      if (!j.active) continue;
      active = true;
      if (j.task.trigger) e.triggered.push_back(static_cast<uint32_t>(i));
    }
    if (e.wire) {
      if (!wire_busy(*e.wire) && !e.motor && !active) return {};
      if (e.mode != Mode::Virtual) return fail("时序仿真仅可用于虚拟通道");
      KV_CHECK(wire_phase());
    }
    if (!KV_TRY(job_phase(Pass::First))) return {};
    if (e.mode == Mode::Virtual && e.motor) KV_CHECK(motor_phase());
    if (e.wire) {
      e.delivered.clear();
      KV_CHECK(wire_step(*e.wire, t_us, true, e.delivered));
      // An attempt takes at least one bit time, so nothing started at t is delivered at t.
      KV_INVARIANT(e.delivered.empty());
      return {};
    }
    // Every round sends at least one answer, and a job answers once per millisecond.
    for (size_t round = 0; e.scene_start && answer_due(); ++round) {
      KV_INVARIANT(round <= e.jobs.size());
      if (!KV_TRY(job_phase(Pass::Second))) return {};
    }
    return {};
  }
};

}  // namespace

Result<void> advance(Engine& e, uint64_t t, bool nodes_only, FrameSink& sink,
                     std::vector<Mark>& events) {
  return Millisecond{e, t, ms_to_us(t), nodes_only, sink, events}.run();
}

}  // namespace kv::engine
