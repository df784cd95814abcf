// candump-style text lines, read (never written), inside the ASC text path: an optional time
// stamp in brackets, the interface name, the identifier, "#" and the payload digits.
//
//   (100.000000) can0 123#DEADBEEF      channel 1, us from the first stamp, original kept
//   vcan2 18FEF100#R8                   extended remote, DLC 8, on channel 3, at the log's latest time
//   can0 1##1AABB                       FD frame, BRS, two bytes
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "core/shared_text.h"
#include "records/frame.h"

namespace kv::formats {

// One candump line. The first stamp of the file becomes `capture_start`; a line without a stamp
// is placed at `latest_us`.
Result<Frame> read_candump_line(std::string_view text, std::optional<uint64_t>& capture_start,
                                uint64_t latest_us, const SharedText& source);

}  // namespace kv::formats
