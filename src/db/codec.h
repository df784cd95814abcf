// The signal codec: where a signal's bits lie in a payload, raw bits to physical values and back,
// when a multiplexed signal is present, and which signal definitions are acceptable. Stateless
// functions over the database records; callable from any thread.
//
// Bit positions: payload bit p is bit p % 8 of byte p / 8. Intel signals start at their least
// significant bit and walk upwards; Motorola signals start at their most significant bit and walk
// p - 1 inside a byte, p + 15 from bit 0 of one byte to bit 7 of the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "records/db.h"

namespace kv::codec {

// The identifier rule of signal, message and node names: ^[A-Za-z_][A-Za-z0-9_]*$.
bool is_identifier(std::string_view name);

// The first message with that channel, id and extended flag.
const Message* find_message(std::span<const Message> messages, const Key& key);
Message* find_message(std::span<Message> messages, const Key& key);
// The first signal of that name, or "找不到信号 {}".
Result<const Signal*> find_signal(const Message& message, std::string_view name);

// One step of a signal's bit walk: payload position and the value bit it carries.
struct BitPos {
  uint16_t pos = 0;
  uint8_t bit = 0;
  friend bool operator==(const BitPos&, const BitPos&) = default;
};

// The walk of the signal over a payload of `len` bytes: "{} 位范围无效" or
// "{} 数据不足，无法读取位 {}" (the first position past the payload).
Result<std::vector<BitPos>> bit_map(const Signal& signal, size_t len);
// The raw value (value bits copied from the payload, all others 0).
Result<uint64_t> raw_value(const Signal& signal, std::span<const uint8_t> data);
// raw x factor + offset after the float type and sign; "信号数值溢出" when not finite.
Result<double> decode_value(const Signal& signal, std::span<const uint8_t> data);
// Name, scaling, limits, texts, receivers, float rule and bit range, in that order.
Result<void> check_signal(const Signal& signal, size_t len);
// Writes the physical value into the signal's bits; the payload is unchanged on failure.
Result<void> encode_value(const Signal& signal, std::span<uint8_t> data, double value);
// Whether the signal's multiplex chain holds in this payload ("找不到信号 {}", "复用条件循环引用").
Result<bool> mux_active(const Message& message, const Signal& signal,
                        std::span<const uint8_t> data);
// Encodes by name into a payload of the message's length, only on an active branch.
Result<void> encode_signal(const Message& message, std::string_view name, std::span<uint8_t> data,
                           double value);

// Per signal of `fields`, in order: present in this payload, and its value when it decodes.
struct Decoded {
  std::vector<bool> active;
  std::vector<std::optional<double>> values;
};
Decoded decode_message(const Message& message, std::span<const uint8_t> data);
// The same into caller storage (reused across frames without reallocating).
void decode_message(const Message& message, std::span<const uint8_t> data, Decoded& out);

}  // namespace kv::codec
