// BUSMASTER logs in HEX mode and TRC trace files (versions 1.0, 1.1, 1.3, 2.0, 2.1): one reader,
// the tag "busmaster" selecting BUSMASTER mode and any other tag TRC mode.
//
//   BUSMASTER:  14:35:02:1234 Rx 1 0x123 s 2 AA BB
//   TRC 1.1:    1)  1.5  Rx  0123  2  AA BB
//   TRC 2.x:    ;$COLUMNS=N,O,T,I,d,l,D   then   1 1.5 DT 0123 Rx 2 AA BB
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "formats/byte_stream.h"
#include "formats/formats.h"
#include "formats/log.h"

namespace kv::formats {

Result<Log> read_text_log(ByteStream& source, std::string_view name, std::string_view tag,
                          const Progress& progress, uint64_t total);

}  // namespace kv::formats
