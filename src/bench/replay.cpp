#include "bench/replay.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "records/frame_check.h"

namespace kv::replay {

namespace {

constexpr uint64_t kMinPeriod = 100;
constexpr uint64_t kMaxPeriod = 60'000'000;
constexpr uint64_t kMaxTolerance = 60'000'000;
constexpr uint32_t kMaxCycles = 10'000;
constexpr uint32_t kMaxRepeats = 10'000;

bool add_over(uint64_t a, uint64_t b, uint64_t& out) { return __builtin_add_overflow(a, b, &out); }
bool mul_over(uint64_t a, uint64_t b, uint64_t& out) { return __builtin_mul_overflow(a, b, &out); }

uint64_t saturate_u64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

Result<void> check_config(const Config& c) {
  if (c.items.empty() || c.items.size() > kMaxItems) return fail("回灌序列需包含 1–32 个日志");
  if (c.tolerance_us > kMaxTolerance) return fail("超时停发阈值须为 0–60000000 μs");
  if (c.cycles < 1 || c.cycles > kMaxCycles || !std::isfinite(c.speed) || c.speed < 0.01 ||
      c.speed > 100)
    return fail("循环次数或倍速无效");
  auto period_ok = [](uint64_t v) { return v >= kMinPeriod && v <= kMaxPeriod; };
  if ((c.interval_us && !period_ok(*c.interval_us)) || !period_ok(c.gap_us))
    return fail("周期和序列间隔应为 100 μs–60 s");
  return {};
}

// Filter, sort, re-time, remap and check one item's frames in place.
Result<ReplayEntry> make_entry(const Config& c, const Item& item, std::vector<Frame> frames,
                               size_t& loaded, ReplayPlan& plan) {
  const std::unordered_set<uint32_t> ids(item.ids.begin(), item.ids.end());
  std::erase_if(frames, [&](const Frame& f) {
    return f.error || (item.tx_only && f.dir != Dir::Tx) ||
           (!ids.empty() && !ids.contains(f.key.id));
  });
  if (frames.empty()) return fail(item.path + " 筛选后没有有效帧");
  loaded += frames.size();
  if (loaded > kMaxLoadedFrames) return fail("一次回灌最多载入一百万帧");
  std::stable_sort(frames.begin(), frames.end(),
                   [](const Frame& a, const Frame& b) { return a.us < b.us; });
  const SharedText source("回灌 · " + item.path);
  const uint64_t t0 = frames.front().us;
  for (size_t i = 0; i < frames.size(); ++i) {
    Frame& f = frames[i];
    uint64_t rel = 0;
    if (c.interval_us) {
      if (mul_over(*c.interval_us, i, rel)) return fail("回灌时间溢出");
    } else {
      rel = saturate_u64(std::round(static_cast<double>(f.us - t0) / c.speed));
    }
    f.us = rel;
    if (auto m = item.channels.find(f.key.channel); m != item.channels.end())
      f.key.channel = m->second;
    KV_CHECK(check_frame(f));
    if (f.brs && !f.fd) return fail("回灌帧 BRS 标记无效");
    bool& fd = plan.target_channels[f.key.channel];
    fd = fd || f.fd;
    f.dir = Dir::Tx;
    f.source = source;
  }
  ReplayEntry e;
  if (add_over(frames.back().us, c.gap_us, e.span_us)) return fail("回灌时间溢出");
  e.repeats = item.repeats;
  e.frames = std::move(frames);
  return e;
}

}  // namespace

void SampleRing::push(uint64_t v) {
  if (values_.size() < kErrorSamples) {
    values_.push_back(v);
    return;
  }
  values_[head_] = v;
  head_ = (head_ + 1) % kErrorSamples;
}

std::vector<uint64_t> SampleRing::ordered() const {
  std::vector<uint64_t> out;
  out.reserve(values_.size());
  out.insert(out.end(), values_.begin() + static_cast<ptrdiff_t>(head_), values_.end());
  out.insert(out.end(), values_.begin(), values_.begin() + static_cast<ptrdiff_t>(head_));
  return out;
}

Result<ReplayPlan> build_plan(const Config& config, const ItemLoader& load) {
  KV_CHECK(check_config(config));
  ReplayPlan plan;
  plan.config = config;
  plan.config.items.clear();
  plan.tolerance_us = config.tolerance_us;
  size_t loaded = 0;
  uint64_t per_cycle = 0;
  for (size_t i = 0; i < config.items.size(); ++i) {
    const Item& item = config.items[i];
    if (item.repeats < 1 || item.repeats > kMaxRepeats) return fail("单文件循环次数须为 1–10000");
    std::vector<Frame> frames = KV_TRY(load(i, item));
    ReplayEntry e = KV_TRY(make_entry(config, item, std::move(frames), loaded, plan));
    uint64_t n = 0;
    if (mul_over(e.repeats, e.frames.size(), n) || add_over(per_cycle, n, per_cycle))
      return fail("回灌帧数溢出");
    plan.entries.push_back(std::move(e));
  }
  if (mul_over(per_cycle, config.cycles, plan.total)) return fail("回灌帧数溢出");
  if (plan.total > kMaxTotal) return fail("计划下发总量超过一亿帧");
  uint64_t pass = 0;
  for (const ReplayEntry& e : plan.entries) {
    uint64_t n = 0;
    if (mul_over(e.span_us, e.repeats, n) || add_over(pass, n, pass)) return fail("序列时间溢出");
  }
  if (mul_over(pass, config.cycles, plan.duration_us)) return fail("序列时间溢出");
  return plan;
}

Result<ReplayPlan> build_frame_replay(const Config& config, std::vector<formats::Log> logs) {
  if (logs.size() != config.items.size()) return fail("日志数量与回灌配置不一致");
  return build_plan(config, [&](size_t i, const Item&) -> Result<std::vector<Frame>> {
    if (i >= logs.size()) return fail("回灌日志缺失");
    return std::move(logs[i].frames);
  });
}

std::optional<uint64_t> next_due_us(const ReplayPlan& plan) {
  if (!plan.active || plan.item >= plan.entries.size()) return std::nullopt;
  const ReplayEntry& e = plan.entries[plan.item];
  if (plan.frame_index >= e.frames.size()) return std::nullopt;
  uint64_t due = 0;
  if (add_over(plan.base_us, e.frames[plan.frame_index].us, due))
    return std::numeric_limits<uint64_t>::max();
  return due;
}

namespace {

std::string late_text(std::string_view when, uint64_t late, uint64_t tolerance) {
  return std::string(when) + "延后 " + std::to_string(late) + " μs，超过 " +
         std::to_string(tolerance) + " μs，回灌已停止";
}

}  // namespace

std::optional<Frame> next_replay_frame(ReplayPlan& plan, uint64_t now) {
  const std::optional<uint64_t> due = next_due_us(plan);
  if (!due) return std::nullopt;
  const uint64_t late = now > *due ? now - *due : 0;
  if (plan.tolerance_us != 0 && late > plan.tolerance_us) {
    plan.late_us = std::max(plan.late_us, late);
    plan.error = late_text("提交前", late, plan.tolerance_us);
    plan.active = false;
    return std::nullopt;
  }
  if (now < *due) return std::nullopt;
  Frame f = plan.entries[plan.item].frames[plan.frame_index];
  f.us = *due;
  return f;
}

void replay_submit_time(ReplayPlan& plan, uint64_t accepted) {
  const std::optional<uint64_t> due_opt = next_due_us(plan);
  if (!due_opt) return;
  const uint64_t due = *due_opt;
  const uint64_t late = accepted > due ? accepted - due : 0;
  plan.late_us = std::max(plan.late_us, late);
  const uint64_t scheduled = due - std::min(due, plan.shifted_us);
  if (plan.previous) {
    const auto [prev_sched, prev_acc] = *plan.previous;
    const int64_t planned = static_cast<int64_t>(scheduled - prev_sched);
    const int64_t actual = accepted > prev_acc ? static_cast<int64_t>(accepted - prev_acc) : 0;
    const uint64_t error =
        planned > actual ? uint64_t(planned - actual) : static_cast<uint64_t>(actual - planned);
    plan.error_samples.push(error);
    plan.max_error_us = std::max(plan.max_error_us, error);
    plan.mean_error_us +=
        (static_cast<double>(error) - plan.mean_error_us) / static_cast<double>(plan.sent);
  }
  plan.previous = std::pair{scheduled, accepted};
  ++plan.sent;
  ++plan.frame_index;
  const ReplayEntry& e = plan.entries[plan.item];
  if (plan.frame_index >= e.frames.size()) {
    plan.frame_index = 0;
    plan.base_us += e.span_us;
    if (++plan.repeat >= e.repeats) {
      plan.repeat = 0;
      if (++plan.item >= plan.entries.size()) {
        plan.item = 0;
        if (++plan.cycle >= plan.config.cycles) plan.active = false;
      }
    }
  }
  if (plan.tolerance_us != 0 && late > plan.tolerance_us) {
    plan.error = late_text("驱动接受时", late, plan.tolerance_us);
    plan.active = false;
    return;
  }
  if (plan.tolerance_us != 0 || !plan.active) return;
  const std::optional<uint64_t> next = next_due_us(plan);
  if (!next || *next == due) return;
  const uint64_t half = *next > due ? (*next - due) / 2 : 0;
  if (late <= half) return;
  uint64_t moved = 0, end = 0;
  if (add_over(plan.base_us, late, moved) || add_over(moved, plan.duration_us, end)) {
    stop_replay(plan, "回灌延迟导致时间溢出");
    return;
  }
  plan.base_us = moved;
  plan.shifted_us += late;
  ++plan.resyncs;
}

void stop_replay(ReplayPlan& plan, std::string_view text) {
  if (!plan.active) return;
  plan.active = false;
  plan.error = std::string(text);
}

Stats cycle_stats(const ReplayPlan& plan) {
  Stats s;
  s.active = plan.active;
  s.sent = plan.sent;
  s.total = plan.total;
  s.item = plan.item;
  s.cycle = plan.cycle;
  s.late_us = plan.late_us;
  s.tolerance_us = plan.tolerance_us;
  s.shifted_us = plan.shifted_us;
  s.resyncs = plan.resyncs;
  s.max_error_us = plan.max_error_us;
  s.mean_error_us = plan.mean_error_us;
  s.error = plan.error;
  return s;
}

}  // namespace kv::replay
