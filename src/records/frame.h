// The records every subsystem trades in: a message key, a frame direction, a frame and a mark.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "core/shared_text.h"
#include "core/tight_optional.h"
#include "records/payload.h"

namespace kv {

// A message on a channel, built as Key{channel, id, extended} and ordered by channel, then id,
// then the extended flag. The identifier is held first so that every member sits at its natural
// alignment in 7 bytes; a frame puts one of its own small fields in the eighth.
struct Key {
  constexpr Key() = default;
  constexpr Key(uint16_t channel_, uint32_t id_, bool extended_ = false)
      : id(id_), channel(channel_), extended(extended_) {}

  uint32_t id = 0;
  uint16_t channel = 0;
  bool extended = false;

  friend bool operator==(const Key&, const Key&) = default;
  friend constexpr std::strong_ordering operator<=>(const Key& a, const Key& b) {
    if (const auto c = a.channel <=> b.channel; c != 0) return c;
    if (const auto c = a.id <=> b.id; c != 0) return c;
    return a.extended <=> b.extended;
  }
};
static_assert(sizeof(Key) == 8 && alignof(Key) == 4);

// Frame direction; written "Rx", "Tx" or "?".
enum class Dir : uint8_t { Rx, Tx, Unknown };

inline const char* dir_name(Dir d) {
  switch (d) {
    case Dir::Rx: return "Rx";
    case Dir::Tx: return "Tx";
    default: return "?";
  }
}

// One captured, simulated, imported or sent CAN or CAN FD frame. Millions are held at once, so no
// byte is padding: the time first, the key's spare byte holding the direction, then the fields of
// alignment 1. Aligned to 16 (48 bytes a frame): frames at odd places made a walk over one
// message's frames half as slow again.
struct alignas(16) Frame {
  uint64_t us = 0;  // time stamp on the system's time line
  [[no_unique_address]] Key key;
  Dir dir = Dir::Rx;
  bool fd = false;
  bool brs = false;
  bool error = false;
  TightOptional<uint8_t> remote;     // requested DLC of a remote request
  TightOptional<uint64_t> original;  // time stamp at its origin, when known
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
