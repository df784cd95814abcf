#include "sequence/motor_test.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <span>
#include <vector>

#include "db/codec.h"
#include "engine/advance.h"
#include "engine/engine.h"
#include "engine/jobs.h"
#include "engine/motor.h"
#include "engine/scene.h"

namespace kv::sequence {
namespace {

constexpr uint64_t kSteadyBand = 50;  // rpm around the target
constexpr uint64_t kSteadyHold = 50;  // ms in the band
constexpr uint64_t kLatestSteady = 300;
constexpr uint64_t kCheckUntil = 350;  // ms at which the command task stops at the latest
constexpr uint64_t kObserve = 1000;    // ms observed after the deadline or the stop

struct State {
  explicit State(const Case& c) : test_case(c) {}
  const Case& test_case;
  formats::Log evidence;
  Signal status_signal;
  uint64_t status_len = 0;
  uint64_t ms = 0;
  std::optional<uint64_t> arrival, response, steady, candidate;
};

// Judges every frame of a regular millisecond on its way into the evidence.
class MotorJudge final : public engine::FrameSink {
 public:
  explicit MotorJudge(State& s) : s_(s) {}

  Result<void> deliver(const Frame& f) override {
    auto& ev = s_.evidence;
    if (f.dir != Dir::Rx) return keep(f);
    for (const Mark& m : ev.events)
      if (m.end >= 0 && m.us <= f.us && static_cast<int64_t>(f.us) <= m.end) return {};
    const bool candidate = f.key == engine::kMotorReportKey && !f.error &&
                           f.data.size() == s_.status_len && !ev.frames.empty() &&
                           f.us >= ev.frames.front().us;
    if (!candidate) return keep(f);
    const double value = KV_TRY(codec::decode_value(s_.status_signal, f.data.span()));
    const Signal& sig = s_.status_signal;
    if ((sig.min && value < *sig.min) || (sig.max && value > *sig.max)) return keep(f);
    if (!s_.arrival) {
      s_.arrival = (f.us - ev.frames.front().us) / 1000;
      s_.response = ev.frames.size();
    }
    const uint32_t deadline = s_.test_case.deadline;
    if (s_.ms < kCheckUntil + 1 && *s_.arrival <= deadline && !s_.steady) {
      if (std::fabs(value - s_.test_case.config.target) <= double(kSteadyBand)) {
        if (!s_.candidate) s_.candidate = s_.ms;
        const uint64_t start = *s_.candidate;
        if (start <= kLatestSteady && s_.ms - start >= kSteadyHold) s_.steady = start;
      } else {
        s_.candidate.reset();
      }
    }
    return keep(f);
  }

 private:
  Result<void> keep(const Frame& f) {
    formats::push_frame(s_.evidence, f);
    return {};
  }
  State& s_;
};

// The make-up millisecond's frames go in unjudged.
class Unjudged final : public engine::FrameSink {
 public:
  explicit Unjudged(formats::Log& log) : log_(log) {}
  Result<void> deliver(const Frame& f) override {
    formats::push_frame(log_, f);
    return {};
  }

 private:
  formats::Log& log_;
};

uint64_t progress_index(const State& s) {
  const uint32_t deadline = s.test_case.deadline;
  if (s.ms >= kCheckUntil || s.steady) return 4;
  if (s.ms >= deadline && !s.arrival) return 4;
  if (!s.arrival) return 2;
  if (*s.arrival > deadline) return 4;
  return 3;
}

}  // namespace

Result<MotorRun> run_virtual_test(const Db& db, Case test_case, const RunControl& control) {
  control.report(0, 0, nullptr);
  engine::Engine e = engine::connected_engine(Mode::Virtual, 1, true);
  const uint32_t deadline = test_case.deadline;
  if (deadline < 1 || deadline > 300) return fail("限时需在 1–300 ms");
  KV_CHECK(engine::start_simulation(e, db, test_case.config, {}, std::nullopt));
  KV_INVARIANT(e.motor.has_value() && !e.jobs.empty());

  State s(test_case);
  s.status_signal = e.motor->feedback_signal;
  s.status_len = e.motor->len;
  if (test_case.gap) s.evidence.events.push_back(Mark{5000, 35000, {}, {}, "采集缺口"});
  s.evidence.events.push_back(Mark{uint64_t{deadline} * 1000, -1, {}, {}, "响应截止"});
  control.report(1, 0, nullptr);
  uint64_t end = uint64_t{deadline} + kObserve;
  uint64_t shown = 1;
  bool cancelled = false;

  for (s.ms = 0; s.ms <= end; ++s.ms) {
    const uint64_t ms = s.ms;
    if (ms != 0) {
      if (ms % 10 == 0) {
        control.store_time(ms);
        control.pause(std::chrono::milliseconds(5));
      }
      if (control.cancelled()) {
        end = ms;
        cancelled = true;
        break;
      }
    }
    engine::Job& command = e.jobs.front();
    bool held_back = false;
    if (ms == deadline && !s.arrival && command.due_ms == ms) {
      command.due_ms = ms + 1;
      held_back = true;
    }
    {
      MotorJudge judge(s);
      std::vector<Mark> events;
      KV_CHECK(engine::advance(e, ms, false, judge, events));
      for (Mark& m : events) {
        m.end = -1;
        s.evidence.events.push_back(std::move(m));
      }
    }
    if (held_back && s.arrival) {
      e.jobs.front().due_ms = ms;
      Unjudged straight(s.evidence);
      std::vector<Mark> dropped;
      KV_CHECK(engine::advance(e, ms, false, straight, dropped));
    }
    if (const uint64_t index = progress_index(s); index != shown) {
      control.report(index, ms, nullptr);
      shown = index;
    }
    if (ms == deadline && !s.arrival) engine::stop_jobs(e, "name", engine::kCommandTask);
    if ((ms == kCheckUntil || s.steady) && s.arrival && *s.arrival <= deadline &&
        e.jobs.front().active) {
      engine::stop_jobs(e, "name", engine::kCommandTask);
      end = ms + kObserve;
    }
  }

  engine::stop_jobs(e, "all", "");
  if (s.evidence.frames.empty()) return fail("用例已取消，未发送请求");
  s.evidence.events.push_back(Mark{end * 1000, -1, {}, {}, "采集结束"});

  const uint64_t limit = s.arrival && *s.arrival < deadline ? *s.arrival : deadline;
  bool insufficient = false;
  for (const Mark& m : s.evidence.events)
    if (m.end >= 0 && m.us <= limit * 1000) insufficient = true;
  const bool in_time = s.arrival && *s.arrival <= deadline;

  Outcome o;
  o.passed = in_time && s.steady && !cancelled && !insufficient;
  std::string step3, step4;
  if (cancelled) {
    o.summary = "已取消", step3 = "取消", step4 = "跳过";
  } else if (insufficient) {
    o.summary = "证据不足 · 5–35 ms 采集缺口", step3 = "证据不足", step4 = "跳过";
  } else if (s.arrival && *s.arrival > deadline) {
    o.summary = fmt::format("响应超时 · 限时 {} ms，实测 {} ms，超出 {} ms", deadline, *s.arrival,
                            *s.arrival - deadline);
    step3 = "失败", step4 = "跳过";
  } else if (in_time && s.steady) {
    o.summary = fmt::format("通过 · 首帧 {} ms，{} ms 进入稳态并保持 50 ms", *s.arrival, *s.steady);
    step3 = "通过", step4 = "通过";
  } else if (in_time) {
    o.summary = "稳态检查失败", step3 = "通过", step4 = "失败";
  } else {
    o.summary = "未收到响应", step3 = "失败", step4 = "跳过";
  }
  o.steps = {"通过", "通过", step3, step4, "通过"};
  o.case_ = std::move(test_case);
  o.request = 0;
  o.response = s.response;
  o.arrival = s.arrival;
  o.steady = s.steady;
  o.end = end;
  o.cancelled = cancelled;
  return MotorRun{std::move(o), std::move(s.evidence)};
}

}  // namespace kv::sequence
