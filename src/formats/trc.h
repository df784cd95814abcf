// TRC trace files, versions 1.0, 1.1, 1.3, 2.0 and 2.1, read through the trace reader
// (formats/trace).
//
//   TRC 1.1:    1)  1.5  Rx  0123  2  AA BB
//   TRC 2.x:    ;$COLUMNS=N,O,T,I,d,l,D   then   1 1.5 DT 0123 Rx 2 AA BB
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
#include "formats/trace.h"

namespace kv::formats {

// What the header lines set: the version of the last ";$FILEVERSION=" line and the columns of the
// last ";$COLUMNS=" line (a name given twice keeps its later position).
struct TrcLayout {
  std::string version = "1.0";
  std::map<std::string, size_t, std::less<>> columns;
};

// A version or column line updates the layout and answers true; any other line answers false.
// A version other than 1.0, 1.1, 1.3, 2.0 and 2.1 fails with "不支持的 TRC 版本 {}".
Result<bool> read_trc_header(std::string_view text, TrcLayout& layout);

// The fields of one frame line (at least 4 of them) under the layout.
Result<TraceFields> trc_fields(std::span<const std::string_view> fields, const TrcLayout& layout);

Result<Log> read_trc(ByteStream& source, std::string_view name, const Progress& progress,
                     uint64_t total);

}  // namespace kv::formats
