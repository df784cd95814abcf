// TRC trace files, versions 1.0, 1.1, 1.3, 2.0 and 2.1, read through the trace reader
// (formats/trace).
//
//   TRC 1.1:    1)  1.5  Rx  0123  2  AA BB
//   TRC 2.x:    ;$COLUMNS=N,O,T,I,d,l,D   then   1 1.5 DT 0123 Rx 2 AA BB
//   error:      2 1.6 ER Rx 04 00 02 00 00        (2.0: no identifier, no length)
//               2 1.6 ER 1 - Rx - 5 04 00 02 00 00 (2.1, columns N,O,T,B,I,d,R,L,D)
//   status:     3 1.7 ST Rx 00 00 00 08            skipped, counted in one note of the log
//   1.x:        2)  17540.3  Warng  FFFFFFFF  4  00 00 00 08  BUSHEAVY    status, skipped
//               2)  17540  FFFFFFFF  4  00 00 00 08 -- -- -- -- BUSHEAVY  (1.0) status, skipped
//               3)  1349.2  Error  0008  4  00 19 08 08     error frame, the identifier kept
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "formats/byte_stream.h"
#include "formats/log.h"
#include "formats/progress.h"
#include "formats/read_options.h"
#include "formats/trace.h"

namespace kv::formats {

// What the header lines set: the version of the last ";$FILEVERSION=" line and the columns of the
// last ";$COLUMNS=" line (a name given twice keeps its later position).
struct TrcLayout {
  static constexpr size_t kNone = SIZE_MAX;
  // Where each column that a version 2 line reads stands, looked up once per column line.
  struct Places {
    size_t T = kNone, l = kNone, L = kNone, I = kNone, O = kNone, B = kNone, d = kNone, D = kNone;
    friend bool operator==(const Places&, const Places&) = default;
  };
  std::string version = "1.0";
  std::map<std::string, size_t, std::less<>> columns;
  Places at;
};

// A version or column line updates the layout and answers true; any other line answers false.
// A version other than 1.0, 1.1, 1.3, 2.0 and 2.1 fails with "不支持的 TRC 版本 {}".
Result<bool> read_trc_header(std::string_view text, TrcLayout& layout);

// Whether a frame line is a hardware status line, which holds no frame: "ST" in version 2,
// "Warng" in 1.1 and 1.3, the identifier FFFFFFFF in 1.0.
bool trc_status_line(std::span<const std::string_view> fields, const TrcLayout& layout);

// The fields of one frame line (at least 4 of them) under the layout. An error line ("ER", or
// "Error" in 1.1 and 1.3) gives an error frame; version 2.0 leaves its identifier and length
// columns empty.
Result<TraceFields> trc_fields(std::span<const std::string_view> fields, const TrcLayout& layout);

Result<Log> read_trc(ByteStream& source, std::string_view name, const Progress& progress,
                     uint64_t total, const ReadOptions& options = {});

}  // namespace kv::formats
