// The ASC and candump text reader: the line rules that read the system's ASC dialect, ASC logs of
// other tools with absolute hexadecimal time stamps and candump-style lines, mixed freely.
//
//   0.010000 1 180x Tx d 2 0A 0b        extended 0x180 on channel 1, Tx, at 10,000 us
//   1.5 CANFD 1 Rx 123 Engine 1 0 9 12 <12 bytes>   FD with BRS (a symbolic name may follow the id)
//   2.0 3 ErrorFrame                    error frame on channel 3, direction "?"
//   0.5 1 100 Rx R                      remote frame, DLC 0
//   (100.000000) can0 123#DEADBEEF      candump: channel 1, us from the first stamp, original kept
//   vcan2 18FEF100#R8                   extended remote, DLC 8, on channel 3, at the log's latest time
//   can0 1##1AABB                       FD frame, BRS, two bytes
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "core/shared_text.h"
#include "formats/byte_stream.h"
#include "formats/formats.h"
#include "formats/log.h"
#include "records/error_frame.h"
#include "records/frame.h"

namespace kv::formats {

// Longest text line any reader accepts, its line feed included.
inline constexpr size_t kMaxLine = 1'048'576;
inline constexpr std::string_view kLineTooLong = "日志行过长";

// The state of one text import besides the Log.
struct TextState {
  struct FrameNote {
    std::optional<uint64_t> original;
    SharedText source;
  };
  // The "// KV_ERROR " record, kept for the error frame line that follows it.
  using ErrorNote = ErrorFrameRecord;
  std::optional<FrameNote> frame_note;
  std::optional<ErrorNote> error_note;
  std::optional<uint64_t> capture_start;  // first candump stamp
  SharedText source;                      // the log's name, shared by its frames
};

// The next field of a frame line (separated by blank, tab, LF, FF, CR runs); "缺少字段" when none.
Result<std::string_view> next_field(std::string_view& cursor);
// "Rx", "Tx" or "?"; anything else "方向错误".
Result<Dir> parse_dir(std::string_view field);

// One frame line of either syntax (a "#" anywhere makes it a candump line).
Result<Frame> read_text_line(std::string_view text, std::optional<uint64_t>& capture_start,
                             uint64_t latest_us, const SharedText& source);

// The line rules for one trimmed line: headers, comments, marks, notes and frame lines.
Result<void> apply_text_line(std::string_view text, Log& log, TextState& state);

// A data frame with original == us, fd when longer than 8 bytes, its own copy of the source.
Frame new_frame(const Key& key, uint64_t us, Dir dir, Payload data, std::string_view source);

// The driver's text path: every line through the rules, progress every 4096 lines.
Result<Log> read_text(ByteStream& source, std::string_view name, const Progress& progress,
                      uint64_t total);

// Strips leading byte order marks, then Unicode white space at both ends.
std::string_view clean_line(std::string_view line);

}  // namespace kv::formats
