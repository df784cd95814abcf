// What leaves the bench as evidence: its ASC recording (started and stopped here), the capture
// handed to the analysis view as a log, and the report of its live test.
#pragma once

#include <optional>
#include <string>

#include "bench/bench.h"
#include "core/error.h"
#include "formats/log.h"
#include "records/bench_report.h"

namespace kv::bench {

inline constexpr std::string_view kSnapshotName = "台架采集快照";

// With a path: "请先连接台架" without a channel, else the recorder's start. Without: stops the
// recording (never fails).
Result<void> toggle_bench_recording(BenchState& b, const std::optional<std::string>& path);
// The kept frames oldest first, all events, then the dropped-frames range mark when frames have
// left the window.
formats::Log bench_capture_snapshot(const BenchCapture& capture);
// The mark a rolling window of frames leaves when it has dropped `dropped` of its oldest: a range
// from 0 to the first kept frame of `log` (0 when it keeps none). A window that drops marks too
// counts them after the frames.
Mark dropped_frames_mark(uint64_t dropped, const formats::Log& log, uint64_t dropped_marks = 0);
// A copy of the live test as its report; the test goes on.
live_test::Report bench_report_json(const LiveTest& test);

}  // namespace kv::bench
