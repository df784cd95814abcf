#include "sequence/live_test.h"

#include <fmt/format.h>

#include <utility>
#include <variant>

#include "core/text.h"
#include "core/visit.h"
#include "records/frame_check.h"
#include "sequence/match.h"

namespace kv::live_test {
namespace {

constexpr uint32_t kLongestStepMs = 600'000;
constexpr uint64_t kLongestTestMs = 3'600'000;
constexpr size_t kLongestMark = 4096;

Result<void> check_step(const Step& step, const Db& db, uint64_t& total_ms) {
  using R = Result<void>;
  return visit_cases(step, Arms{[&](const steps::Send& s) -> R {
                                  KV_CHECK(check_frame(s.frame));
                                  if (s.frame.error) return fail("不能发送错误帧");
                                  return {};
                                },
                                [&](const steps::Wait& s) -> R {
                                  KV_CHECK(check_match(s.condition, db));
                                  if (s.timeout_ms < 1 || s.timeout_ms > kLongestStepMs)
                                    return fail("等待限时无效");
                                  total_ms += s.timeout_ms;
                                  return {};
                                },
                                [&](const steps::Delay& s) -> R {
                                  if (s.ms > kLongestStepMs) return fail("延迟过长");
                                  total_ms += s.ms;
                                  return {};
                                },
                                [&](const steps::Mark& s) -> R {
                                  if (s.text.size() > kLongestMark) return fail("标记过长");
                                  return {};
                                }});
}

// The current step is done at `at`: its row, then the next step (or the end of the plan).
void pass_step(LiveTest& t, uint64_t at, std::string detail, std::optional<uint64_t> evidence) {
  Report& r = t.report;
  r.rows.push_back(
      Row{t.step, t.step_start, at, std::string(kPassed), std::move(detail), evidence});
  ++t.step;
  t.step_start = at;
  r.end_us = at;
  if (t.step >= r.plan.steps.size()) r.status = kPassed;
}

// The evidence is full: the test cannot judge any further frame.
bool evidence_full(LiveTest& t, uint64_t at) {
  if (t.report.frames.size() < kMaxReportFrames) return false;
  set_live_status(t, at, kInsufficient, "证据缓存超过十万帧");
  return true;
}

// The current step's part in a tick: it hands out a frame to send or waits, which ends the tick,
// or it passes and the tick goes on with the next step.
struct Turn {
  bool next = false;
  std::optional<Frame> send;
};

Turn take_turn(LiveTest& t, const Step& step, uint64_t now) {
  return visit_cases(step, Arms{[&](const steps::Send& s) {
                                  Frame out = s.frame;
                                  out.source =
                                      SharedText(fmt::format("测试 · {}", t.report.plan.name));
                                  return Turn{false, std::move(out)};
                                },
                                [&](const steps::Wait& s) {
                                  if (now > t.step_start + uint64_t{s.timeout_ms} * 1000)
                                    set_live_status(t, now, kFailed, "等待响应超时或数据不匹配");
                                  return Turn{};
                                },
                                [&](const steps::Delay& s) {
                                  if (now < t.step_start + uint64_t{s.ms} * 1000) return Turn{};
                                  pass_step(t, now, "延迟完成", std::nullopt);
                                  return Turn{true, std::nullopt};
                                },
                                [&](const steps::Mark& s) {
                                  pass_step(t, now, s.text, std::nullopt);
                                  return Turn{true, std::nullopt};
                                }});
}

}  // namespace

Result<LiveTest> start_live_test(Plan plan, const Db& db, uint64_t now) {
  if (trim_white_space(plan.name).empty() || plan.steps.empty() ||
      plan.steps.size() > kMaxReportRows)
    return fail("测试名称或步骤数量无效");
  uint64_t total_ms = 0;
  for (const Step& step : plan.steps) KV_CHECK(check_step(step, db, total_ms));
  if (total_ms > kLongestTestMs) return fail("单个测试最长一小时");

  LiveTest t;
  t.report.version = kReportVersion;
  t.report.devices = json::Value::array();
  t.report.plan = std::move(plan);
  t.report.db = db;
  t.report.start_us = now;
  t.report.end_us = now;
  t.report.status = kRunning;
  t.step_start = now;
  return t;
}

std::optional<Frame> tick_live_test(LiveTest& t, uint64_t now) {
  for (size_t handled = 0;
       t.running() && t.step < t.report.plan.steps.size() && handled < kStepsPerTick; ++handled) {
    Turn turn = take_turn(t, t.report.plan.steps[t.step], now);
    if (!turn.next) return std::move(turn.send);
  }
  return std::nullopt;
}

Result<void> note_sent(LiveTest& t, Frame frame) {
  if (!t.running() || t.step >= t.report.plan.steps.size() ||
      !std::holds_alternative<steps::Send>(t.report.plan.steps[t.step]))
    return fail("测试发送状态已变化");
  const uint64_t at = frame.us;
  if (evidence_full(t, at)) return {};
  t.report.frames.push_back(std::move(frame));
  pass_step(t, at, "驱动接受发送（不代表对端接收）", t.report.frames.size() - 1);
  return {};
}

void note_received(LiveTest& t, Frame frame) {
  if (!t.running()) return;
  const uint64_t at = frame.us;
  if (evidence_full(t, at)) return;
  t.report.frames.push_back(std::move(frame));
  if (t.step >= t.report.plan.steps.size()) return;
  const auto* wait = std::get_if<steps::Wait>(&t.report.plan.steps[t.step]);
  if (!wait || at < t.step_start || at > t.step_start + uint64_t{wait->timeout_ms} * 1000) return;
  if (!match_frame(wait->condition, t.report.frames.back(), t.report.db)) return;
  pass_step(t, at, fmt::format("匹配响应 · {} μs", at - t.step_start), t.report.frames.size() - 1);
}

void set_live_status(LiveTest& t, uint64_t now, std::string_view status, std::string detail) {
  if (!t.running()) return;
  t.report.rows.push_back(
      Row{t.step, t.step_start, now, std::string(status), std::move(detail), std::nullopt});
  t.report.status = status;
  t.report.end_us = now;
}

}  // namespace kv::live_test
