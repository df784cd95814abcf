// The reader shared by the two line-oriented trace formats, BUSMASTER (formats/busmaster) and TRC
// (formats/trc): one loop over their lines, the TRC header lines that both modes check, the
// skipped lines, the field split and the completion of a frame line (length, identifier,
// payload, time base, frame check).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.h"
#include "formats/byte_stream.h"
#include "formats/log.h"
#include "formats/progress.h"
#include "formats/read_options.h"
#include "records/frame.h"

namespace kv::formats {

enum class TraceMode { Busmaster, Trc };

// What one frame line gives before completion.
struct TraceFields {
  uint16_t channel = 1;
  std::string_view id;  // the identifier field as written
  bool extended = false;
  Dir dir = Dir::Unknown;
  bool remote = false;
  bool error = false;     // an error frame (id 0 without an identifier field), the payload as
                          // the line gives it
  uint64_t length = 0;    // payload length, or the DLC of a remote frame
  uint64_t original = 0;  // the line's own time in microseconds
  bool fd = false, brs = false;
  size_t payload_at = 0;  // index of the first payload field
  uint64_t max_len = 8;
};

// "Rx" or "Tx" in any ASCII letter case; anything else "方向无效".
Result<Dir> parse_rx_tx(std::string_view field);

// The whole source in one mode. Frame-line failures carry "{name}:{line}".
Result<Log> read_trace(ByteStream& source, std::string_view name, TraceMode mode,
                       const Progress& progress, uint64_t total, const ReadOptions& options = {});

}  // namespace kv::formats
