// The ASC text format, read and written. Read: the system's own ASC dialect, ASC logs of other
// tools with absolute hexadecimal time stamps and candump-style lines (formats/candump), mixed
// freely in one file. Written: the dialect, with three comment lines of its own (marks, frame
// notes with the original time and source, and error notes with an error frame's identity).
//
//   base hex  timestamps absolute
//   no internal events logged
//   // KV 0 -1 5ZCv5Yqo                          a point mark "启动" at 0
//   // KV 0 -1  5                                a mark without a name, cursor B at 5
//   // KV_FRAME 2500000 b3RoZXIuYXNj             original time and source "other.asc"
//   // KV_ERROR W3siY2hhbm5lbCI6...              Base64 of the error record
//   2.500000 1 180 Tx d 8 00 00 00 00 00 00 00 00
//   1.500000 CANFD 1 Rx 123 1 0 9 12 00 01 02 03 04 05 06 07 08 09 0A 0B 0 0 3000 0 0 0 0 0
//   1.600000 CANFD 1 Tx 124 0 0 0  0  0 0 1000 0 0 0 0 0      (the length in two columns)
//   0.500000 1 123 Rx r 8
//   2.000000 2 ErrorFrame
//
// Read also, beside the written forms:
//   0.010000 1 180x Tx d 2 0A 0b        extended 0x180 on channel 1, Tx, at 10,000 us
//   1.5 CANFD 1 Rx 123 Engine 1 0 9 12 <12 bytes>   FD with BRS (a symbolic name may follow the id)
//   1.5 CANFD 1 Rx 123 1 0 9 12 <12 bytes>          the line without the fields after the bytes
//   2.0 3 ErrorFrame                    error frame on channel 3, direction "?"
//   0.5 1 100 Rx R                      remote frame, DLC 0
//   2.5 3 200 Tx r Length = 1704000     remote frame, DLC 0 (left out before the trailing fields)
//   13.2 1 3FF Tx d D <8 bytes>         a one-character count is hexadecimal; DLC 9-15: 8 bytes
//   0.1 CANFD 1 Tx 124 0 0 2 2 11 22 130000 130 0 0 0 0 0 0   the flags after the bytes (here 0:
//                                       EDL clear) make a frame that fits classic CAN classic
//   0.1 CANFD 1 Tx 124 0 0 5 0 ...     data length 0 with a DLC: a remote frame of that DLC
//
// Skipped and counted, told in one note each after the log's marks ("ASC · 已跳过 N 个事件行",
// "candump 报告丢失 N 帧"): ASC event lines, whose field after the time is neither a channel nor
// "CANFD", or whose field after the channel is neither "ErrorFrame" nor an identifier,
//   0.015991 CAN 1 Status:chip status error passive - TxErr: 132 RxErr: 0
//   1.015991 1  Statistic: D 0 R 0 XD 0 XR 0 E 0 O 0 B 0.00%
//   3.297743 1  J1939TP FEE3p 6 0 0 - Rx d 23 A0 0F ...
// and candump's "DROPCOUNT: dropped 3 CAN frames on 'can0' socket (total drops 3)". A line that
// starts as a frame line and then fails is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/shared_text.h"
#include "core/sink.h"
#include "formats/byte_stream.h"
#include "formats/log.h"
#include "formats/progress.h"
#include "formats/read_options.h"
#include "records/db.h"
#include "records/error_frame.h"
#include "records/frame.h"

namespace kv::formats {

// ---- Reading ----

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
  // Lines other loggers write beside their frames, skipped and told in one note each.
  struct Skipped {
    uint64_t event_lines = 0;     // ASC event lines (status, statistics, J1939 transfers, ...)
    uint64_t dropped_frames = 0;  // frames candump reported as dropped by its socket
    Skipped& operator+=(const Skipped& other);
  };
  Skipped skipped;
};

// The next field of a frame line (separated by blank, tab, LF, FF, CR runs); "缺少字段" when none.
Result<std::string_view> next_field(std::string_view& cursor);
// "Rx", "Tx" or "?"; anything else "方向错误".
Result<Dir> parse_dir(std::string_view field);
// A time in seconds as a line writes it, in microseconds rounded half away from zero; finite,
// at least 0 and below 9e9 s, else "时间戳无效".
Result<uint64_t> parse_seconds(std::string_view text);

// One frame line of either syntax (a "#" anywhere makes it a candump line); CAN FD payloads are
// carved from `arena` when one is given.
Result<Frame> read_text_line(std::string_view text, std::optional<uint64_t>& capture_start,
                             uint64_t latest_us, const SharedText& source,
                             PayloadArena* arena = nullptr);

// The line rules for one trimmed line: headers, comments, marks, notes, frame lines and the
// lines skipped beside them (counted in `state`).
Result<void> apply_text_line(std::string_view text, Log& log, TextState& state);

// The import driver's text path: every line through the rules, progress every 4096 lines; a large
// source is read in slices on many threads (formats/line_slices).
Result<Log> read_text(ByteStream& source, std::string_view name, const Progress& progress,
                      uint64_t total, const ReadOptions& options = {});

// read_text over a text handed over in pieces, in order (a log held inside another file, never
// whole in memory): the log, line numbers and texts of reading the whole text at once, and on one
// thread its progress calls too; a large group of lines is read on many threads as `options`
// allow. `total` is the whole text's length.
class TextPieceReader {
 public:
  TextPieceReader(std::string_view name, const Progress& progress, uint64_t total,
                  const ReadOptions& options = {});
  TextPieceReader(TextPieceReader&&) noexcept;
  ~TextPieceReader();
  Result<void> add(std::string_view piece);
  Result<Log> finish();

 private:
  struct Parse;
  std::unique_ptr<Parse> parse_;
};

// ---- Writing ----

inline constexpr std::string_view kAscHeader1 = "base hex  timestamps absolute";
inline constexpr std::string_view kAscHeader2 = "no internal events logged";

// The frames of `log` with `us` in [from, to] in the ASC dialect, its marks touching the window
// before them. Result: the first failure (a write failure of the sink, or "CAN 数据长度非法").
Result<void> write_asc(const Log& log, ByteSink& sink, uint64_t from, uint64_t to);

// The ASC dialect without `messages`, the frame CSV with the message list of a signal database.
Result<void> write_frames(const Log& log, ByteSink& sink, uint64_t from, uint64_t to,
                          const std::vector<Message>* messages = nullptr);

// One recorded frame: its frame note (always), its error note when due and its line.
Result<void> write_frame_line(const Frame& frame, ByteSink& sink);
// One mark line, never with an anchor.
Result<void> write_mark_line(const Mark& mark, ByteSink& sink);
// The same lines composed in the caller's `line` (emptied first), so that a writer of many lines
// reuses one buffer instead of allocating one per line.
Result<void> write_frame_line(const Frame& frame, ByteSink& sink, std::string& line);
Result<void> write_mark_line(const Mark& mark, ByteSink& sink, std::string& line);

// The error record of an error note:
// [{"channel":1,"id":291,"extended":false},"Rx",false,false,[1,2]]
std::string write_error_record(const Key& key, Dir dir, bool fd, bool brs,
                               std::span<const uint8_t> payload);

// The whole log as ASC dialect text (no window, no database); fails only with "CAN 数据长度非法".
Result<std::string> log_to_text(const Log& log);

}  // namespace kv::formats
