#include "workspace/drift.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "workspace/parallel.h"

namespace kv::workspace {

namespace {

// A change of the signal's value: its identity (the two values' bit patterns) and its time.
struct Edge {
  uint64_t before = 0;
  uint64_t after = 0;
  uint64_t time = 0;
  bool unique = true;
};

// The edges of one series by identity: the first occurrence's time, and whether it occurs only
// once. An open-addressing table, built in one pass; each slot holds an edge's position and a
// part of its hash, so a probe reads an edge only when the hashes agree.
class EdgeMap {
 public:
  explicit EdgeMap(std::span<const Point> points) {
    const size_t pairs = points.size() > 1 ? points.size() - 1 : 0;
    size_t capacity = 16;
    while (capacity < pairs + pairs / 2) capacity *= 2;
    slots_.assign(capacity, kEmpty);
    mask_ = capacity - 1;
    edges_.reserve(pairs);
    for (size_t k = 1; k < points.size(); ++k) {
      const Point& prev = points[k - 1];
      const Point& next = points[k];
      if (prev.us >= next.us || prev.value == next.value || next.gap) continue;
      const uint64_t a = std::bit_cast<uint64_t>(prev.value);
      const uint64_t b = std::bit_cast<uint64_t>(next.value);
      const uint64_t h = hash(a, b);
      uint64_t& slot = slots_[position(a, b, h)];
      if (slot == kEmpty) {
        slot = (h & kTagMask) | edges_.size();
        edges_.push_back(Edge{a, b, next.us, true});
      } else {
        edges_[slot & kIndexMask].unique = false;
      }
    }
  }

  // The time of the identity when it occurs exactly once.
  std::optional<uint64_t> unique_time(uint64_t before, uint64_t after) const {
    const uint64_t slot = slots_[position(before, after, hash(before, after))];
    if (slot == kEmpty) return std::nullopt;
    const Edge& e = edges_[slot & kIndexMask];
    if (!e.unique) return std::nullopt;
    return e.time;
  }

  const std::vector<Edge>& edges() const { return edges_; }

 private:
  // A slot: the hash's upper 24 bits above the edge's position (40 bits).
  static constexpr uint64_t kEmpty = UINT64_MAX;
  static constexpr uint64_t kIndexMask = (uint64_t{1} << 40) - 1;
  static constexpr uint64_t kTagMask = ~kIndexMask;

  static uint64_t hash(uint64_t a, uint64_t b) {
    uint64_t h = a * 0x9E3779B97F4A7C15ull ^ std::rotl(b * 0xC2B2AE3D27D4EB4Full, 31);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
  }

  // The slot of the identity: its own, or the empty one where it belongs.
  size_t position(uint64_t a, uint64_t b, uint64_t h) const {
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const uint64_t slot = slots_[i];
      if (slot == kEmpty) return i;
      if ((slot & kTagMask) != (h & kTagMask)) continue;
      const Edge& e = edges_[slot & kIndexMask];
      if (e.before == a && e.after == b) return i;
    }
  }

  std::vector<Edge> edges_;
  std::vector<uint64_t> slots_;
  size_t mask_ = 0;
};

constexpr double kMinSpanUs = 100'000;
// Edges looked up by one thread at least.
constexpr size_t kMatchRange = size_t{1} << 16;
constexpr size_t kMaxThinned = 96;

// The value of rank k (from 0) among `values`, by selection.
double rank(std::vector<double>& values, size_t k) {
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
  return values[k];
}

using Match = std::pair<uint64_t, uint64_t>;  // (compared time, reference time)

// The matches in the order of the compared log's edges, looked up in `threads` ranges at once.
std::vector<Match> match_edges(const EdgeMap& reference, const EdgeMap& compared, size_t threads) {
  const auto& edges = compared.edges();
  const size_t ranges = std::max<size_t>(1, std::min(threads, edges.size() / kMatchRange));
  std::vector<std::vector<Match>> found(ranges);
  run_each(
      ranges,
      [&](size_t r) {
        for (size_t i = edges.size() * r / ranges; i < edges.size() * (r + 1) / ranges; ++i) {
          const Edge& e = edges[i];
          if (!e.unique) continue;
          if (auto y = reference.unique_time(e.before, e.after)) found[r].emplace_back(e.time, *y);
        }
      },
      threads);
  std::vector<Match> matches = std::move(found[0]);
  for (size_t r = 1; r < ranges; ++r)
    matches.insert(matches.end(), found[r].begin(), found[r].end());
  return matches;
}

Result<DriftFit> fit_maps(const EdgeMap& reference, const EdgeMap& compared, size_t threads) {
  std::vector<Match> matches = match_edges(reference, compared, threads);
  const size_t v = matches.size();
  if (v < 4) return fail("唯一跳变不足 4 组，请换用变化更丰富的信号");
  // The compared log's edges come in time order, so the matches usually are sorted already.
  if (!std::is_sorted(matches.begin(), matches.end())) std::sort(matches.begin(), matches.end());
  const auto [x0, y0] = matches[v / 2];
  std::vector<double> dx(v), dy(v);
  for (size_t i = 0; i < v; ++i) {
    // Differences taken exactly on the integers, then made floats.
    dx[i] = static_cast<double>(static_cast<int64_t>(matches[i].first - x0));
    dy[i] = static_cast<double>(static_cast<int64_t>(matches[i].second - y0));
  }
  const double span = dx[v - 1] - dx[0];
  if (span < kMinSpanUs) return fail("匹配时间跨度不足 100 ms");

  const size_t step = (v + kMaxThinned - 1) / kMaxThinned;
  std::vector<size_t> taken;
  for (size_t i = 0; i < v; i += step) taken.push_back(i);
  std::vector<double> slopes;
  slopes.reserve(taken.size() * (taken.size() - 1) / 2);
  for (size_t a = 0; a < taken.size(); ++a) {
    for (size_t b = a + 1; b < taken.size(); ++b) {
      const size_t p = taken[a], q = taken[b];
      if (dx[q] > dx[p]) slopes.push_back((dy[q] - dy[p]) / (dx[q] - dx[p]));
    }
  }
  if (slopes.empty()) return fail("跳变时刻重复");
  const double s = rank(slopes, slopes.size() / 2);
  std::vector<double> intercepts(v);
  for (size_t i = 0; i < v; ++i) intercepts[i] = dy[i] - s * dx[i];
  const double b = rank(intercepts, v / 2);
  const double tolerance = std::clamp(0.00002 * span, 50.0, 2000.0);

  std::vector<size_t> inliers;
  for (size_t i = 0; i < v; ++i)
    if (std::fabs(dy[i] - s * dx[i] - b) <= tolerance) inliers.push_back(i);
  const size_t u = inliers.size();
  if (u < 4 || 10 * u < 7 * v || dx[inliers.back()] - dx[inliers.front()] < kMinSpanUs)
    return fail("匹配不稳定，无法可靠估计漂移");

  double mx = 0, my = 0;
  for (size_t i : inliers) {
    mx += dx[i];
    my += dy[i];
  }
  mx /= static_cast<double>(u);
  my /= static_cast<double>(u);
  double sxy = 0, sxx = 0;
  for (size_t i : inliers) {
    sxy += (dx[i] - mx) * (dy[i] - my);
    sxx += (dx[i] - mx) * (dx[i] - mx);
  }
  const double scale = sxy / sxx;
  if (!(scale >= 0.98 && scale <= 1.02)) return fail("校正系数超出 ±2%，请检查日志");
  double squares = 0;
  for (size_t i : inliers) {
    const double r = (dy[i] - my) - scale * (dx[i] - mx);
    squares += r * r;
  }
  DriftFit fit;
  fit.source = x0;
  fit.reference = y0;
  fit.delta = my - scale * mx;
  fit.scale = scale;
  fit.ppm = (1 / scale - 1) * 1'000'000;
  fit.rms = std::sqrt(squares / static_cast<double>(u));
  fit.used = u;
  fit.matched = v;
  return fit;
}

json::Value fit_json(const Result<DriftFit>& r) {
  json::Value out = json::Value::object();
  if (!r) {
    out["error"] = json::Value(r.error().joined());
    return out;
  }
  out["delta"] = json::Value(r->delta);
  out["matched"] = json::Value(r->matched);
  out["ppm"] = json::Value(r->ppm);
  out["reference"] = json::Value(r->reference);
  out["rms"] = json::Value(r->rms);
  out["scale"] = json::Value(r->scale);
  out["source"] = json::Value(r->source);
  out["used"] = json::Value(r->used);
  return out;
}

}  // namespace

Result<DriftFit> fit_drift(std::span<const Point> reference, std::span<const Point> compared) {
  return fit_maps(EdgeMap(reference), EdgeMap(compared), worker_count(SIZE_MAX));
}

json::Value estimate_drift(std::span<const OverlaySource> sources) {
  json::Array out;
  if (sources.empty()) return json::Value(std::move(out));
  std::vector<std::optional<EdgeMap>> maps(sources.size());
  run_each(sources.size(), [&](size_t i) { maps[i].emplace(sources[i].series.points); });
  std::vector<json::Value> fits(sources.size());
  // The logs are fitted side by side; the cores left over look up each log's edges.
  const size_t compared = sources.size() - 1;
  const size_t threads =
      std::max<size_t>(1, worker_count(SIZE_MAX) / std::max<size_t>(compared, 1));
  run_each(compared,
           [&](size_t i) { fits[i + 1] = fit_json(fit_maps(*maps[0], *maps[i + 1], threads)); });
  out.push_back(json::Value());
  for (size_t i = 1; i < sources.size(); ++i) out.push_back(std::move(fits[i]));
  return json::Value(std::move(out));
}

}  // namespace kv::workspace
