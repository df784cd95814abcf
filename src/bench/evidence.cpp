#include "bench/evidence.h"

#include <algorithm>
#include <limits>

namespace kv::bench {

Result<void> toggle_bench_recording(BenchState& b, const std::optional<std::string>& path) {
  if (!path) {
    engine::stop_recording(b.recorder);
    return {};
  }
  if (b.channels.empty()) return fail("请先连接台架");
  return engine::start_recording(b.recorder, *path);
}

formats::Log bench_capture_snapshot(const BenchCapture& c) {
  formats::Log log;
  log.name = std::string(kSnapshotName);
  const size_t skip = static_cast<size_t>(c.dropped % kChunk);
  log.frames.reserve(kChunk * c.chunks.size() + c.current.size() - skip);
  log.events = c.events;
  for (size_t i = 0; i < c.chunks.size(); ++i) {
    const std::vector<Frame>& chunk = *c.chunks[i];
    for (size_t k = i == 0 ? skip : 0; k < chunk.size(); ++k) formats::push_frame(log, chunk[k]);
  }
  for (const Frame& f : c.current) formats::push_frame(log, f);
  if (c.dropped > 0) log.events.push_back(dropped_frames_mark(c.dropped, log));
  return log;
}

Mark dropped_frames_mark(uint64_t dropped, const formats::Log& log, uint64_t dropped_marks) {
  Mark m;
  m.us = 0;
  const uint64_t first = log.frames.empty() ? 0 : log.frames.front().us;
  m.end = static_cast<int64_t>(
      std::min<uint64_t>(first, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
  m.name = "内存滚动缓存已移除 " + std::to_string(dropped) + " 帧";
  if (dropped_marks > 0) m.name += "、" + std::to_string(dropped_marks) + " 个事件";
  m.name += "，完整数据请查看记录文件";
  return m;
}

live_test::Report bench_report_json(const LiveTest& test) { return test.report; }

}  // namespace kv::bench
