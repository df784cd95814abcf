// The bound of the live log: a connection's capture keeps its newest frames in the current log
// and drops the oldest once it holds more than its limit. Dropping happens in blocks (down to
// seven eighths of the limit), so that the log's vector moves once per block and not on every
// poll. Frame indices in the log are positions: after a drop of n frames, frame i is frame i - n,
// and `dropped` is the running offset by which the front-end moves the indices it holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bench/bench.h"
#include "formats/log.h"

namespace kv::app {

// The live log's window: its limit, what it has dropped so far and where its notice stands.
struct LiveWindow {
  size_t limit = 0;              // most frames kept; 0 for a log that is not a live capture
  uint64_t dropped = 0;          // frames dropped from the front so far
  uint64_t dropped_marks = 0;    // marks dropped so far
  std::optional<size_t> notice;  // position of the dropped-frames mark in the log's events
};

// The most marks a live log keeps besides its notice, as the bench's event ring keeps its events:
// a simulation can make one per frame, and every status reply carries them all.
inline constexpr size_t kLiveMarks = bench::kEventRing;

// When the log holds more than the window's limit, drops its oldest frames down to seven eighths
// of the limit: the per-key index and the frame anchors of its marks move with them (an anchor on
// a dropped frame is cleared), and the marks older than the first kept frame go with them. Then,
// limited or not by frames, the oldest marks past kLiveMarks go. The first drop adds one range mark
// from 0 to the first kept frame (bench::dropped_frames_mark, with the marks dropped counted after
// the frames); later drops update that mark in place. The recorder's file keeps every frame and
// mark. Answers how many frames this call dropped (0 when the log is within its limit or has no
// limit).
uint64_t bound_live_log(formats::Log& log, LiveWindow& window);

}  // namespace kv::app
