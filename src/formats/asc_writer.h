// The system's own ASC dialect, as written: absolute hexadecimal time stamps, one frame per line,
// and three comment lines of its own (marks, frame notes with the original time and source, and
// error notes with an error frame's full identity). Examples of the lines:
//
//   base hex  timestamps absolute
//   no internal events logged
//   // KV 0 -1 5ZCv5Yqo                          a point mark "启动" at 0
//   // KV_FRAME 2500000 b3RoZXIuYXNj             original time and source "other.asc"
//   // KV_ERROR W3siY2hhbm5lbCI6...              Base64 of the error record
//   2.500000 1 180 Tx d 8 00 00 00 00 00 00 00 00
//   1.500000 CANFD 1 Rx 123 1 0 9 12 00 01 02 03 04 05 06 07 08 09 0A 0B
//   0.500000 1 123 Rx r 8
//   2.000000 2 ErrorFrame
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/sink.h"
#include "formats/log.h"
#include "records/db.h"
#include "records/frame.h"

namespace kv::formats {

inline constexpr std::string_view kAscHeader1 = "base hex  timestamps absolute";
inline constexpr std::string_view kAscHeader2 = "no internal events logged";
// The demo log's name: its frames need no note when exported.
inline constexpr std::string_view kDemoLogName = "motor_run.asc";

// Writes the frames of `log` with `us` in [from, to]: the ASC dialect without `messages`, the
// frame CSV with the message list of a signal database. Result: the first failure (a write
// failure of the sink, or "CAN 数据长度非法").
Result<void> write_frames(const Log& log, ByteSink& sink, uint64_t from, uint64_t to,
                          const std::vector<Message>* messages = nullptr);

// One recorded frame: its frame note (always), its error note when due and its line.
Result<void> write_frame_line(const Frame& frame, ByteSink& sink);
// One mark line, never with an anchor.
Result<void> write_mark_line(const Mark& mark, ByteSink& sink);

// A point mark at `us` named `name`.
Mark new_mark(std::string_view name, uint64_t us);

// The error record of an error note: [{"channel":1,"id":291,"extended":false},"Rx",false,false,[1,2]]
std::string write_error_record(const Key& key, Dir dir, bool fd, bool brs,
                               std::span<const uint8_t> payload);

// The whole log as ASC dialect text (no window, no database); fails only with "CAN 数据长度非法".
Result<std::string> log_to_text(const Log& log);

}  // namespace kv::formats
