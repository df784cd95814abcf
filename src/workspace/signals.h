// Signal values of the current log: the cached, time-ordered points of one plotted signal
// (decoded incrementally, so a growing log costs only its new frames), their thinning to the
// width of a plot (first, lowest, highest and last point per pixel column, breaks kept), the
// readout at the cursors, and the decoded detail of one frame.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/error.h"
#include "formats/log.h"
#include "json/value.h"
#include "records/db.h"
#include "records/workspace.h"
#include "workspace/view.h"

namespace kv::workspace {

struct SignalSeries {
  std::optional<Trace> trace;  // none: an empty cache
  std::vector<Point> points;   // in time order
  uint64_t position = 0;       // frames of the message (in the log's index) decoded so far
  bool pending_gap = false;    // a frame without a value was met since the last point
};

// Brings the cache up to date for the frames of the trace's message whose index is below
// `bound`. Fails only with the signal check's text (the cache is then untouched).
Result<void> signal_value(SignalSeries& series, const formats::Log& log, const Trace& trace,
                          uint64_t bound, const Db& db);

// The thinned points over [from, to] at `width` pixels (clamped to 32..4096), each
// [us, value, seq, gap].
json::Value signal_points(const SignalSeries& series, uint64_t from, uint64_t to, uint64_t width);

// The position of the point nearest to `time`: the first at or after it (the last point when
// none is), or the one before when that is strictly nearer; among points exactly at `time` the
// one of frame `preferred` wins. None for no points.
std::optional<size_t> nearest_point(std::span<const Point> points, uint64_t time,
                                    std::optional<uint64_t> preferred);

// {time, value, seq, stale[, range {min, max, mean, delta}]}, or null for an empty cache.
json::Value range_stats(const SignalSeries& series, uint64_t time, uint64_t seq,
                        std::optional<uint64_t> b, std::span<const Mark> marks);

// The row of frame `seq` with "frame", "values" and "active"; "找不到原始帧" past the log.
Result<json::Value> frame_sample(const FrameView& view, const formats::Log& log, const Db& db,
                                 uint64_t seq);

// The most curves one `series` request may ask for.
inline constexpr size_t kMaxTraces = 32;

}  // namespace kv::workspace
