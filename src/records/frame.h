// The records every subsystem trades in: a message key, a frame direction, a frame and a mark.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/shared_text.h"
#include "core/tight_optional.h"
#include "records/payload.h"

namespace kv {

// A message on a channel. Packed (7 bytes, alignment 1) so that a frame holding it wastes no byte.
struct __attribute__((packed)) Key {
  uint16_t channel = 0;
  uint32_t id = 0;
  bool extended = false;

  friend bool operator==(const Key&, const Key&) = default;
  friend auto operator<=>(const Key&, const Key&) = default;
};
static_assert(sizeof(Key) == 7 && alignof(Key) == 1);

// Frame direction; written "Rx", "Tx" or "?".
enum class Dir : uint8_t { Rx, Tx, Unknown };

inline const char* dir_name(Dir d) {
  switch (d) {
    case Dir::Rx: return "Rx";
    case Dir::Tx: return "Tx";
    default: return "?";
  }
}

// One captured, simulated, imported or sent CAN or CAN FD frame.
// Packed: millions of frames are held at once. Aligned to 16 (48 bytes a frame): frames at odd
// addresses made a walk over one message's frames half as slow again. Wider scalars (`us`, the
// key's channel and id) are read and written as members, never by pointer or non-const reference.
struct __attribute__((packed, aligned(16))) Frame {
  Key key;
  Dir dir = Dir::Rx;
  bool fd = false;
  bool brs = false;
  bool error = false;
  uint64_t us = 0;                   // time stamp on the system's time line
  TightOptional<uint64_t> original;  // time stamp at its origin, when known
  TightOptional<uint8_t> remote;     // requested DLC of a remote request
  Payload data;
  SharedText source;

  friend bool operator==(const Frame&, const Frame&) = default;
};
static_assert(sizeof(Frame) == 48 && alignof(Frame) == 16);

// A named time marker of a log.
struct Mark {
  uint64_t us = 0;
  int64_t end = -1;  // end of the covered range; -1 for a point
  std::optional<uint64_t> cursor_b;
  std::optional<uint64_t> anchor;  // sequence number of the frame it was set on
  std::string name;

  friend bool operator==(const Mark&, const Mark&) = default;
};

}  // namespace kv
