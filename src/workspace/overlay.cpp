#include "workspace/overlay.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

#include "core/parallel.h"
#include "db/codec.h"
#include "records/workspace_forms.h"
#include "workspace/library.h"
#include "workspace/project_v1.h"

namespace kv::workspace {

namespace {

__extension__ typedef unsigned __int128 U128;

constexpr uint64_t kEveryFrame = std::numeric_limits<uint64_t>::max();

// The project logs being read at one time. Each import already spreads over the cores, so more
// at once gain little time while every one adds a whole log's frames to the peak.
constexpr size_t kLogsReadAtOnce = 3;

// ---- opening ----

// The signal of one source: the trace's key on the source's channel, and the database's own
// definition of the signal there unless the trace is made up.
Result<Trace> resolve_trace(const Trace& asked, uint16_t channel, const Db& db) {
  Trace trace = asked;
  trace.key.channel = channel;
  KV_CHECK(check_stored_key(trace.key));
  if (trace.temporary) return trace;
  const Message* message = codec::find_message(db.messages, trace.key);
  const Signal* found = nullptr;
  if (message) {
    for (const Signal& s : message->fields) {
      if (s.name == asked.field.name) {
        found = &s;
        break;
      }
    }
  }
  if (!found)
    return fail(fmt::format("CAN {} 缺少信号 {}，可改用原始字节", channel, asked.field.name));
  if (found->unit != asked.field.unit) return fail("不同通道的信号单位不一致");
  trace.field = *found;
  return trace;
}

// The selected frame a project log's stored view names.
std::optional<uint64_t> stored_seq(const Source& source) {
  const json::Value& v = json::member(source.view, "seq");
  if (v.is_uint()) return v.as_uint();
  return std::nullopt;
}

// Everything a source keeps of its log.
Result<OverlaySource> take_source(const formats::Log& log, const Trace& trace, const Db& db,
                                  std::optional<uint64_t> index, std::optional<uint64_t> seq) {
  OverlaySource src;
  src.index = index;
  src.seq = seq;
  KV_CHECK(signal_value(src.series, log, trace, kEveryFrame, db));
  src.series.points.shrink_to_fit();
  for (const Mark& m : log.events)
    if (m.end != -1) src.gaps.push_back(m);
  src.ranges = RangeMarks(src.gaps);
  if (log.out_of_order) {
    // The samples were sorted by time: a gap can now fall between neighbours that were apart.
    auto& p = src.series.points;
    for (size_t k = 1; k < p.size(); ++k)
      if (src.ranges.between(p[k - 1].us, p[k].us)) p[k].gap = true;
  }
  if (seq && *seq < log.frames.size() && log.frames[*seq].original())
    src.anchor = log.frames[*seq].us;
  return src;
}

// The progress of an opening: every source owns an equal share of the whole; an import fills its
// share as it goes, a finished source fills it completely. Reports go out one at a time, so the
// whole never decreases.
class SharedProgress {
 public:
  static constexpr uint64_t kShare = uint64_t{1} << 20;

  SharedProgress(const formats::Progress& outer, size_t n)
      : outer_(outer), done_(n, 0), stopped_(n, 0), first_failure_(n) {}

  // The import reporter of source j. Once an earlier source has failed, the later ones stop:
  // their outcome is never looked at.
  formats::Progress reporter(size_t j) {
    return [this, j](uint64_t total, uint64_t done, std::span<const Frame> frames) {
      if (j > first_failure_.load()) return false;
      std::lock_guard lock(mutex_);
      const uint64_t part =
          total == 0 || done >= total ? kShare : static_cast<uint64_t>(U128(done) * kShare / total);
      done_[j] = std::max(done_[j], part);
      if (report(frames)) return true;
      stopped_[j] = 1;
      return false;
    };
  }

  // Source j is complete; false when the caller asks to stop.
  bool finish(size_t j) {
    std::lock_guard lock(mutex_);
    done_[j] = kShare;
    return report({});
  }

  void failed(size_t j) {
    size_t seen = first_failure_.load();
    while (j < seen && !first_failure_.compare_exchange_weak(seen, j)) {
    }
  }

  // Whether the caller's stop ended source j's import.
  bool stopped(size_t j) {
    std::lock_guard lock(mutex_);
    return stopped_[j] != 0;
  }

 private:
  bool report(std::span<const Frame> frames) {
    if (!outer_) return true;
    uint64_t sum = 0;
    for (uint64_t d : done_) sum += d;
    return outer_(kShare * done_.size(), sum, frames);
  }

  const formats::Progress& outer_;
  std::mutex mutex_;
  std::vector<uint64_t> done_;
  std::vector<char> stopped_;
  std::atomic<size_t> first_failure_;
};

// ---- reading ----

// Signed window times against unsigned sample times, compared as numbers.
bool earlier(int64_t t, uint64_t us) { return t < 0 || static_cast<uint64_t>(t) < us; }
bool later(int64_t t, uint64_t us) { return t >= 0 && static_cast<uint64_t>(t) > us; }
uint64_t clamp_zero(int64_t t) { return t < 0 ? 0 : static_cast<uint64_t>(t); }

auto by_time = [](const Point& a, uint64_t t) { return a.us < t; };
auto time_before = [](uint64_t t, const Point& a) { return t < a.us; };

json::Value optional_json(std::optional<uint64_t> v) { return v ? json::Value(*v) : json::Value(); }

// {count, min, max, mean, partial} of the samples between the cursors, or null when none is.
json::Value range_json(const OverlaySource& src, int64_t cursor, int64_t b) {
  const auto& p = src.series.points;
  const int64_t lo = std::min(cursor, b), hi = std::max(cursor, b);
  if (hi < 0 || p.empty()) return json::Value();
  const auto from = std::lower_bound(p.begin(), p.end(), clamp_zero(lo), by_time);
  const auto to = std::upper_bound(p.begin(), p.end(), static_cast<uint64_t>(hi), time_before);
  if (from >= to) return json::Value();
  std::optional<double> mn, mx;
  double sum = 0;
  for (auto it = from; it != to; ++it) {
    sum += it->value;
    if (std::isnan(it->value)) continue;
    if (!mn || it->value < *mn) mn = it->value;
    if (!mx || it->value > *mx) mx = it->value;
  }
  const auto count = static_cast<uint64_t>(to - from);
  const bool uncovered = earlier(lo, p.front().us) || later(hi, p.back().us);
  json::Value out = json::Value::object();
  out["count"] = json::Value(count);
  out["min"] = mn ? json::Value(*mn) : json::Value();
  out["max"] = mx ? json::Value(*mx) : json::Value();
  out["mean"] = json::Value(sum / static_cast<double>(count));
  out["partial"] =
      json::Value(uncovered || src.ranges.between(clamp_zero(lo), static_cast<uint64_t>(hi)));
  return out;
}

// {us, value, seq, gap} of the sample at the cursor, or null when the cursor is outside them.
json::Value hit_json(const OverlaySource& src, const Window& w) {
  const auto& p = src.series.points;
  if (w.cursor < 0 || p.empty()) return json::Value();
  const auto cursor = static_cast<uint64_t>(w.cursor);
  if (cursor < p.front().us || cursor > p.back().us) return json::Value();
  const std::optional<uint64_t> preferred = w.focus ? w.focus : src.seq;
  const auto at = nearest_point(p, cursor, preferred);
  if (!at) return json::Value();
  const Point& s = p[*at];
  json::Value out = json::Value::object();
  out["us"] = json::Value(s.us);
  out["value"] = json::Value(s.value);
  out["seq"] = json::Value(s.seq);
  out["gap"] = json::Value(src.ranges.between(s.us, cursor));
  return out;
}

}  // namespace

Result<Request> read_overlay_request(const json::Value& arg) { return read_request_json(arg); }

Result<Overlay> open_overlay(const formats::Log& current, std::span<const Source> logs,
                             const Db& db, const Request& request,
                             const formats::Progress& progress) {
  const auto& refs = request.sources;
  const size_t n = refs.size();
  if (n < kMinOverlaySources || n > kMaxOverlaySources || refs.front().index)
    return fail("请选择当前日志和另外 1–7 份日志");
  if (request.token.empty()) return fail("缺少对比标识");

  // The checks that need no log, source by source; only the sources before the first failing one
  // are read, and that failure counts only once they all have been.
  std::vector<Trace> traces;
  std::optional<Error> refused;
  for (size_t j = 0; j < n; ++j) {
    const SourceRef& ref = refs[j];
    if (j > 0) {
      const bool again =
          !ref.index || std::any_of(refs.begin() + 1, refs.begin() + static_cast<std::ptrdiff_t>(j),
                                    [&](const SourceRef& r) { return r.index == ref.index; });
      if (again) {
        refused = Error("不可重复选择日志");
        break;
      }
    }
    auto trace = resolve_trace(request.trace, ref.channel, db);
    if (!trace) {
      refused = std::move(trace).error();
      break;
    }
    if (j > 0 && *ref.index >= logs.size()) {
      refused = Error("对比日志已移除");
      break;
    }
    traces.push_back(std::move(*trace));
  }
  const size_t ready = traces.size();

  SharedProgress shares(progress, n);
  std::vector<std::optional<Result<OverlaySource>>> results(ready);
  // The current log's samples and the project logs, concurrently, a few logs at a time.
  auto read_source = [&](size_t j) {
    if (j == 0) {
      results[0] = take_source(current, traces[0], db, std::nullopt, request.seq);
      return;
    }
    const Source& entry = logs[*refs[j].index];
    Result<OverlaySource> src = [&]() -> Result<OverlaySource> {
      // The log lives only until its samples are taken.
      const formats::Log log = KV_TRY(open_source(entry, shares.reporter(j)));
      return take_source(log, traces[j], db, refs[j].index, stored_seq(entry));
    }();
    if (!src) shares.failed(j);
    shares.finish(j);
    results[j] = std::move(src);
  };
  run_each(ready, read_source, kLogsReadAtOnce);

  Overlay overlay;
  overlay.token = request.token;
  for (size_t j = 0; j < ready; ++j) {
    Result<OverlaySource>& src = *results[j];
    if (!src) {
      if (shares.stopped(j)) return fail(std::string(kOverlayCancelled));
      return fail(std::move(src).error());
    }
    overlay.sources.push_back(std::move(*src));
    if (!shares.finish(j)) return fail(std::string(kOverlayCancelled));
  }
  if (refused) return fail(std::move(*refused));
  if (overlay.sources.front().series.points.empty())
    return fail("当前日志没有可用样本，请检查 ID、信号或字节");
  return overlay;
}

json::Value summarize_overlay(const Overlay& overlay) {
  json::Array out;
  for (const OverlaySource& src : overlay.sources) {
    const auto& p = src.series.points;
    json::Value entry = json::Value::object();
    entry["anchor"] = optional_json(src.anchor);
    entry["count"] = json::Value(static_cast<uint64_t>(p.size()));
    entry["first"] = p.empty() ? json::Value() : json::Value(p.front().us);
    entry["last"] = p.empty() ? json::Value() : json::Value(p.back().us);
    out.push_back(std::move(entry));
  }
  return json::Value(std::move(out));
}

Result<json::Value> read_overlay(const Overlay& overlay, std::span<const Window> windows,
                                 bool graph) {
  if (windows.size() != overlay.sources.size()) return fail("对比来源已变更");
  for (const Window& w : windows)
    if (w.to < w.from) return fail("时间窗口无效");
  std::vector<json::Value> entries(windows.size());
  auto read_one = [&](size_t j) {
    const OverlaySource& src = overlay.sources[j];
    const Window& w = windows[j];
    json::Value entry = json::Value::object();
    if (graph) {
      entry["points"] = w.to < 0 ? json::Value::array()
                                 : signal_points(src.series, clamp_zero(w.from),
                                                 static_cast<uint64_t>(w.to), kOverlayColumns);
    }
    if (w.b) {
      if (json::Value range = range_json(src, w.cursor, *w.b); !range.is_null())
        entry["range"] = std::move(range);
    }
    if (json::Value hit = hit_json(src, w); !hit.is_null()) entry["hit"] = std::move(hit);
    entries[j] = std::move(entry);
  };
  // Thinning whole series is the only large part of a read; the rest is a few binary searches.
  run_each(windows.size(), read_one, graph ? SIZE_MAX : 1);
  return json::Value(json::Array(std::make_move_iterator(entries.begin()),
                                 std::make_move_iterator(entries.end())));
}

Result<double> overlay_sample(const Overlay& overlay, uint64_t index, uint64_t seq,
                              const formats::Log& log, const Db& db) {
  const auto src = std::find_if(overlay.sources.begin(), overlay.sources.end(),
                                [&](const OverlaySource& s) { return s.index == index; });
  if (src == overlay.sources.end()) return fail("来源已变更");
  if (!src->series.trace) return fail("缺少对比信号");
  const auto& points = src->series.points;
  const auto sample =
      std::find_if(points.begin(), points.end(), [&](const Point& p) { return p.seq == seq; });
  if (sample == points.end()) return fail("对比样本不存在");

  // The frame must still give this sample exactly as the samples were taken.
  const Trace& trace = *src->series.trace;
  const Signal& signal = trace.field;
  auto changed = [] { return fail("日志已变化，请重新比较"); };
  if (seq >= log.frames.size()) return changed();
  const Frame& f = log.frames[seq];
  if (f.us != sample->us || f.key != trace.key || f.error || !f.original()) return changed();
  if (signal.mux) {
    const Message* message = codec::find_message(db.messages, trace.key);
    if (!message) return changed();
    auto active = codec::mux_active(*message, signal, f.data.span());
    if (!active || !*active) return changed();
  }
  auto value = codec::decode_value(signal, f.data.span());
  if (!value || *value != sample->value) return changed();
  return *value;
}

}  // namespace kv::workspace
