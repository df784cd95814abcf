// The one rule set that decides whether a frame is a well-formed CAN or CAN FD frame. Every frame
// passes it before it enters a log, a file, a device or the wire. Stateless; allocates nothing on
// success.
#pragma once

#include "core/error.h"
#include "records/frame.h"

namespace kv {

// Channel 1-256, then the identifier range of the key's format: the first two rules below.
Result<void> check_key(const Key& key);

// Channel 1-256, identifier range, remote-frame rules, DLC-expressible length, classic length
// <= 8, time stamp below 2^53; the first failed rule gives its text.
Result<void> check_frame(const Frame& frame);

}  // namespace kv
