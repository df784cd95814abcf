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
Result<void> check_frame_rules(const Frame& frame);

// The same, with the common frame (no remote request, at most 8 bytes, every rule met) passed
// inline: every frame of a log goes through it.
inline Result<void> check_frame(const Frame& frame) {
  const uint32_t max_id = frame.key.extended ? 0x1FFFFFFFu : 0x7FFu;
  const bool plain = frame.key.channel >= 1 && frame.key.channel <= 256 && frame.key.id <= max_id &&
                     !frame.remote() && frame.data.size() <= 8 && !(frame.us >> 53);
  if (plain) return {};
  return check_frame_rules(frame);
}

}  // namespace kv
