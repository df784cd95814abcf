// One item of the capture queue and of a recorder's queue: a frame, or an event (a point mark whose
// name is the event text).
#pragma once

#include <cstdint>
#include <variant>

#include "engine/channel.h"
#include "records/frame.h"

namespace kv::engine {

using Capture = std::variant<Frame, Mark>;
using CaptureSender = Sender<Capture>;
using CaptureReceiver = Receiver<Capture>;

// Entries of the runtime's capture queue.
inline constexpr size_t kCaptureCapacity = size_t{1} << 17;

// Engine milliseconds to microseconds, saturating.
inline uint64_t ms_to_us(uint64_t ms) { return ms > UINT64_MAX / 1000 ? UINT64_MAX : ms * 1000; }

}  // namespace kv::engine
