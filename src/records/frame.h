// The records every subsystem trades in: a message key, a frame direction, a frame and a mark.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "core/shared_text.h"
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
// bit is wasted: the time first, then the key, whose spare byte holds the direction, the flags and
// whether the remote DLC and the original time are there; then those two values, the payload and
// the source. 40 bytes at alignment 8. The remote DLC and the original time are read and set
// through remote() / set_remote() and original() / set_original(), which keep a value that is not
// there at zero so that equal frames compare equal member by member.
struct alignas(8) Frame {
  uint64_t us = 0;  // time stamp on the system's time line
  [[no_unique_address]] Key key;
  Dir dir : 3 = Dir::Rx;  // 3 bits, so that the byte has no spare bit to keep when copied
  bool fd : 1 = false;
  bool brs : 1 = false;
  bool error : 1 = false;
  bool has_remote_ : 1 = false;
  bool has_original_ : 1 = false;
  uint64_t original_ = 0;  // time stamp at its origin, when known
  uint8_t remote_ = 0;     // requested DLC of a remote request
  Payload data;
  SharedText source;

  std::optional<uint64_t> original() const {
    return has_original_ ? std::optional<uint64_t>(original_) : std::nullopt;
  }
  void set_original(std::optional<uint64_t> v) {
    has_original_ = v.has_value();
    original_ = v.value_or(0);
  }
  std::optional<uint8_t> remote() const {
    return has_remote_ ? std::optional<uint8_t>(remote_) : std::nullopt;
  }
  void set_remote(std::optional<uint8_t> v) {
    has_remote_ = v.has_value();
    remote_ = v.value_or(0);
  }

  friend bool operator==(const Frame&, const Frame&) = default;
};
static_assert(sizeof(Frame) == 40 && alignof(Frame) == 8);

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
