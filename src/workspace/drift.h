// The clock drift of every compared log against the current log: the straight line that maps a
// compared log's times onto the current log's, fitted through the moments at which the traced
// signal makes the same change of value in both logs, each such change occurring only once.
//
// A change (an edge) is identified by its values before and after, compared bit for bit; a robust
// first stage (median of pairwise slopes over at most 96 matches, median intercept, a tolerance
// that grows with the span) picks the inliers, and the reported line is their least-squares line.
#pragma once

#include <cstdint>
#include <span>

#include "core/error.h"
#include "json/value.h"
#include "records/workspace.h"
#include "workspace/overlay.h"

namespace kv::workspace {

// The fitted line of one compared log: reference = `reference` + `delta` + (t − `source`) ×
// `scale`.
struct DriftFit {
  uint64_t source = 0;     // the compared log's time of the median match
  uint64_t reference = 0;  // the current log's time of the median match
  double delta = 0;        // µs
  double scale = 1;
  double ppm = 0;
  double rms = 0;        // µs
  uint64_t used = 0;     // inliers
  uint64_t matched = 0;  // matches
};

// The fit of `compared` against `reference`, both samples in time order. Texts:
//   "唯一跳变不足 4 组，请换用变化更丰富的信号", "匹配时间跨度不足 100 ms", "跳变时刻重复",
//   "匹配不稳定，无法可靠估计漂移", "校正系数超出 ±2%，请检查日志".
Result<DriftFit> fit_drift(std::span<const Point> reference, std::span<const Point> compared);

// The reply of a fit: null for the current log, then per compared log its fit object
// {delta, matched, ppm, reference, rms, scale, source, used} or {error}. Never fails as a whole;
// the compared logs are fitted in parallel against one edge map of the reference.
json::Value estimate_drift(std::span<const OverlaySource> sources);

}  // namespace kv::workspace
