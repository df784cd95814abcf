// One loaded log: frames in the order read (never sorted), the marks that came with it, the name
// it was opened under, a per-key index and a time summary. Readers build it with push_frame;
// producers of frames and marks (devices, the engine, protocol encoders) make them with new_frame
// and new_mark.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/shared_text.h"
#include "records/frame.h"

namespace kv::formats {

// Most frames a log holds: positions in its index are 32 bits, 4 bytes a frame. Imports refuse a
// larger log ("日志超过 4294967295 帧"); producers that append frame by frame stay far below it
// (so many frames would take over 200 GB).
inline constexpr size_t kMaxLogFrames = UINT32_MAX;

struct Log {
  std::vector<Frame> frames;  // append order (the order of the source)
  std::vector<Mark> events;   // marks from the ASC dialect, or the reader's notes
  std::string name;           // path or display name; the default `source` of its frames
  std::map<Key, std::vector<uint32_t>> index;  // key -> ascending positions in `frames`
  uint64_t latest_us = 0;                      // greatest `us` appended so far
  bool out_of_order = false;                   // set once a frame older than latest_us was appended

  friend bool operator==(const Log&, const Log&) = default;
};

// Nothing, or "日志超过 4294967295 帧" when `frames` frames do not fit a log's index.
Result<void> check_log_frames(size_t frames);

// Reserves room for `n` frames; a room of hundreds of megabytes is asked for in huge pages, so
// that freeing it costs a few milliseconds however many frames it held.
void reserve_frames(Log& log, size_t n);

// Appends the frame, keeping index, latest_us and out_of_order right. Never fails, never checks.
void push_frame(Log& log, Frame frame);

// Appends the frame as push_frame does, but leaves the index to index_frames: readers that build
// a log in slices on many threads index it once at the end.
void push_frame_unindexed(Log& log, Frame frame);

// Moves every frame and mark of `part` to the end of `log`, in order, keeping latest_us and
// out_of_order as push_frame would; `part` keeps its room for reuse. The index is left to
// index_frames.
void push_log_unindexed(Log& log, Log& part);

// Empties `part` of frames, marks, index and times, keeping its lists' room, for the next slice.
void clear_for_reuse(Log& part);

// Builds the index of every frame anew, on up to `threads` threads (0: one per core).
void index_frames(Log& log, size_t threads = 0);

// Greatest of latest_us and every mark's us, cursor_b and positive end.
uint64_t log_end_us(const Log& log);

// A data frame with original == us, fd when longer than 8 bytes, its own copy of the source.
Frame new_frame(const Key& key, uint64_t us, Dir dir, Payload data, std::string_view source);
// The same sharing `source`: a producer of many frames keeps one text for all of them.
Frame new_frame(const Key& key, uint64_t us, Dir dir, Payload data, const SharedText& source);

// A point mark at `us` named `name`.
Mark new_mark(std::string_view name, uint64_t us);

}  // namespace kv::formats
