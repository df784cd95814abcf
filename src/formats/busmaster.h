// BUSMASTER logs in HEX mode, read through the trace reader (formats/trace).
//
//   ***BUSMASTER Ver 3.2.2***
//   14:35:02:1234 Rx 1 0x123 s 2 AA BB      time of day, direction, channel, id, type, DLC, bytes
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.h"
#include "formats/byte_stream.h"
#include "formats/log.h"
#include "formats/progress.h"
#include "formats/trace.h"

namespace kv::formats {

// Times of day count from midnight: a jump back of more than 12 hours starts the next day.
struct BusmasterClock {
  uint64_t day_offset = 0;   // whole days added, microseconds
  uint64_t previous = 0;     // time of day of the last frame line
};

// The fields of one frame line (at least 4 of them).
Result<TraceFields> busmaster_fields(std::span<const std::string_view> fields, BusmasterClock& clock);

Result<Log> read_busmaster(ByteStream& source, std::string_view name, const Progress& progress,
                           uint64_t total);

}  // namespace kv::formats
