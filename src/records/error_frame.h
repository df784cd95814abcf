// The error-frame record carried by the ASC dialect's "// KV_ERROR " comment lines: an error frame
// line keeps no identifier, direction, flags or payload, so they travel beside it as the compact
// JSON array [key object, dir text, fd, brs, [bytes]] (base64-encoded by the log formats).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "records/frame.h"
#include "records/payload.h"

namespace kv {

struct ErrorFrameRecord {
  Key key;
  Dir dir = Dir::Rx;
  bool fd = false;
  bool brs = false;
  Payload data;

  friend bool operator==(const ErrorFrameRecord&, const ErrorFrameRecord&) = default;
};

// Reads the record from the bytes decoded out of the comment line. Errors end with the position
// suffix (" at line L column C"); the caller puts its own context in front.
kv::Result<ErrorFrameRecord> read_frame_array(std::string_view decoded_bytes);

// The compact array text: [{"channel":..,"id":..,"extended":..},"Rx",fd,brs,[1,2,3]].
std::string write_frame_array(const Key& key, Dir dir, bool fd, bool brs,
                              std::span<const uint8_t> data);

}  // namespace kv
