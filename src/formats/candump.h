// candump-style text lines, read (never written), inside the ASC text path: an optional time
// stamp in brackets, the interface name, the identifier, "#" and the payload digits.
//
//   (100.000000) can0 123#DEADBEEF      channel 1, us from the first stamp, original kept
//   vcan2 18FEF100#R8                   extended remote, DLC 8, on channel 3, at the log's latest
//                                       time
//   can0 1##1AABB                       FD frame, BRS, two bytes
//   (0.1) can0 123#01 T                 a trailing R or T gives Rx or Tx; otherwise "?"
//   (0.1) can0 20000004#0004000000000000  error frame (eight digits, bit 29 set), id 4, payload
//                                       kept
//
// candump -d also writes the frames its socket dropped, a line the text path skips and counts:
//   DROPCOUNT: dropped 3 CAN frames on 'can0' socket (total drops 3)
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "core/shared_text.h"
#include "records/frame.h"

namespace kv::formats {

// One candump line. The first stamp of the file becomes `capture_start`; a line without a stamp
// is placed at `latest_us`. CAN FD payloads are carved from `arena` when one is given.
Result<Frame> read_candump_line(std::string_view text, std::optional<uint64_t>& capture_start,
                                uint64_t latest_us, const SharedText& source,
                                PayloadArena* arena = nullptr);

// The frames a "DROPCOUNT: dropped N CAN frame(s) ..." line reports, or none for any other line.
// (N is the count since the line before; their sum over the log is the total drops.)
std::optional<uint64_t> candump_drop_count(std::string_view text);

}  // namespace kv::formats
