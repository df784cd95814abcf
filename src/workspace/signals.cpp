#include "workspace/signals.h"

#include <algorithm>
#include <cmath>

#include "db/codec.h"
#include "records/frame_forms.h"
#include "records/workspace_forms.h"

namespace kv::workspace {

namespace {

__extension__ typedef unsigned __int128 U128;

constexpr uint64_t kStaleUs = 100'000;

uint64_t distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

Result<void> signal_value(SignalSeries& series, const formats::Log& log, const Trace& trace,
                          uint64_t bound, const Db& db) {
  KV_CHECK(codec::check_signal(trace.field, 64));
  const auto it = log.index.find(trace.key);
  if (it == log.index.end()) {
    series = SignalSeries{};
    return {};
  }
  const std::vector<uint32_t>& indices = it->second;
  const uint64_t total = static_cast<uint64_t>(
      std::lower_bound(indices.begin(), indices.end(), bound) - indices.begin());
  const bool reuse = series.trace && series.trace->temporary == trace.temporary &&
                     series.trace->key == trace.key && series.trace->field == trace.field &&
                     total >= series.position;
  if (!reuse) series = SignalSeries{trace, {}, 0, false};

  const Message* message = codec::find_message(db.messages, trace.key);
  const Signal& signal = trace.field;
  const RangeMarks marks(log.events);
  const size_t before = series.points.size();
  for (uint64_t k = series.position; k < total; ++k) {
    const uint64_t seq = indices[k];
    const Frame& f = log.frames[seq];
    if (f.error || f.remote() || !f.original()) {
      series.pending_gap = true;
      continue;
    }
    if (signal.mux) {
      if (!message) continue;
      auto active = codec::mux_active(*message, signal, f.data.span());
      if (!active || !*active) continue;
    }
    // A raw value that does not fit the payload, or a physical value that is not finite.
    auto value = codec::decode_value(signal, f.data.span());
    if (!value || !std::isfinite(*value)) {
      series.pending_gap = true;
      continue;
    }
    const bool gap = series.pending_gap ||
                     (!series.points.empty() && marks.between(series.points.back().us, f.us));
    series.points.push_back(Point{f.us, *value, seq, gap});
    series.pending_gap = false;
  }
  series.position = total;
  if (log.out_of_order && series.points.size() != before)
    std::stable_sort(series.points.begin(), series.points.end(),
                     [](const Point& a, const Point& b) { return a.us < b.us; });
  return {};
}

json::Value signal_points(const SignalSeries& series, uint64_t from, uint64_t to, uint64_t width) {
  const auto& p = series.points;
  json::Array out;
  if (p.empty()) return json::Value(std::move(out));
  const uint64_t w = std::clamp<uint64_t>(width, 32, 4096);
  const uint64_t span = to > from ? to - from : 1;
  auto by_us = [](const Point& a, uint64_t t) { return a.us < t; };
  // From the last point before `from` to the first point after `to`.
  size_t first = static_cast<size_t>(std::lower_bound(p.begin(), p.end(), from, by_us) - p.begin());
  first = first == 0 ? 0 : first - 1;
  size_t last =
      static_cast<size_t>(std::upper_bound(p.begin(), p.end(), to,
                                           [](uint64_t t, const Point& a) { return t < a.us; }) -
                          p.begin());
  if (last == p.size()) last = p.size() - 1;
  if (first > last) return json::Value(std::move(out));

  auto offset = [&](const Point& pt) -> uint64_t { return pt.us > from ? pt.us - from : 0; };
  size_t i = first;
  while (i <= last) {
    const U128 col = static_cast<U128>(offset(p[i])) * w / span;
    // The points are in time order: the column's run ends at the first offset of the next one,
    // ceil((col + 1) * span / w), found with one division per column instead of one per point.
    const U128 next = ((col + 1) * span + w - 1) / w;
    size_t end = i + 1;
    while (end <= last && !p[end].gap && offset(p[end]) < next) ++end;
    // The run is [i, end): its first, lowest, highest and last point, in index order.
    std::optional<size_t> lo, hi;
    for (size_t k = i; k < end; ++k) {
      const double v = p[k].value;
      if (std::isnan(v)) continue;
      if (!lo || v < p[*lo].value) lo = k;
      if (!hi || v > p[*hi].value) hi = k;
    }
    size_t picks[4] = {i, lo.value_or(i), hi.value_or(i), end - 1};
    std::sort(std::begin(picks), std::end(picks));
    for (size_t k = 0; k < 4; ++k) {
      if (k > 0 && picks[k] == picks[k - 1]) continue;
      out.push_back(write_point_json(p[picks[k]]));
    }
    i = end;
  }
  return json::Value(std::move(out));
}

std::optional<size_t> nearest_point(std::span<const Point> points, uint64_t time,
                                    std::optional<uint64_t> preferred) {
  if (points.empty()) return std::nullopt;
  const size_t i =
      static_cast<size_t>(std::lower_bound(points.begin(), points.end(), time,
                                           [](const Point& a, uint64_t t) { return a.us < t; }) -
                          points.begin());
  size_t chosen = i < points.size() ? i : points.size() - 1;
  if (preferred) {
    for (size_t k = i; k < points.size() && points[k].us == time; ++k) {
      if (points[k].seq == *preferred) {
        chosen = k;
        break;
      }
    }
  }
  if (i > 0 && i - 1 != chosen) {
    // Compared in both directions: the earlier point lies at or before `time`.
    if (time - points[i - 1].us < distance(points[chosen].us, time)) chosen = i - 1;
  }
  return chosen;
}

json::Value range_stats(const SignalSeries& series, uint64_t time, uint64_t seq,
                        std::optional<uint64_t> b, std::span<const Mark> marks) {
  const auto& p = series.points;
  const auto chosen = nearest_point(p, time, seq);
  if (!chosen) return json::Value();
  const Point& c = p[*chosen];
  json::Object out;
  out["time"] = json::Value(c.us);
  out["value"] = json::Value(c.value);
  out["seq"] = json::Value(c.seq);
  const RangeMarks ranges(marks);
  out["stale"] = json::Value(distance(c.us, time) > kStaleUs || ranges.between(c.us, time));
  if (b) {
    const uint64_t lo_t = std::min(time, *b), hi_t = std::max(time, *b);
    const auto from = std::lower_bound(p.begin(), p.end(), lo_t,
                                       [](const Point& a, uint64_t t) { return a.us < t; });
    const auto to = std::upper_bound(p.begin(), p.end(), hi_t,
                                     [](uint64_t t, const Point& a) { return t < a.us; });
    if (from < to) {
      std::optional<double> mn, mx;
      double sum = 0;
      for (auto it = from; it != to; ++it) {
        const double v = it->value;
        sum += v;
        if (std::isnan(v)) continue;
        if (!mn || v < *mn) mn = v;
        if (!mx || v > *mx) mx = v;
      }
      const auto at_b = nearest_point(p, *b, std::nullopt);
      json::Object range;
      range["min"] = mn ? json::Value(*mn) : json::Value();
      range["max"] = mx ? json::Value(*mx) : json::Value();
      range["mean"] = json::Value(sum / static_cast<double>(to - from));
      range["delta"] = json::Value(p[*at_b].value - c.value);
      out["range"] = json::Value(std::move(range));
    }
  }
  return json::Value(std::move(out));
}

Result<json::Value> frame_sample(const FrameView& view, const formats::Log& log, const Db& db,
                                 uint64_t seq) {
  if (seq >= log.frames.size()) return fail("找不到原始帧");
  json::Value row = frame_row(view, log, db, seq);
  const Frame& f = log.frames[seq];
  row["frame"] = write_frame_json(f);
  json::Array values, active;
  const Message* m = codec::find_message(db.messages, f.key);
  if (m && !f.error && !f.remote()) {
    const codec::Decoded d = codec::decode_message(*m, f.data.span());
    for (size_t i = 0; i < d.values.size(); ++i) {
      values.push_back(d.values[i] ? json::Value(*d.values[i]) : json::Value());
      active.push_back(json::Value(static_cast<bool>(d.active[i])));
    }
  }
  row["values"] = json::Value(std::move(values));
  row["active"] = json::Value(std::move(active));
  return row;
}

}  // namespace kv::workspace
