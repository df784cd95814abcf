// Payload text helpers used wherever payloads are shown or typed: upper-case byte pairs, strict
// whole-byte parsing, and the payload length to DLC mapping. Stateless, callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "records/payload.h"

namespace kv {

// "0A 1B FF": upper-case pairs separated by one blank; empty for no bytes.
std::string hex_bytes(std::span<const uint8_t> bytes);
// Appends the same text to `out` without a temporary.
void append_hex_bytes(std::string& out, std::span<const uint8_t> bytes);
// One character per byte: 32 to 126 as themselves, every other byte as "."; "A~." for 41 7E 00.
std::string ascii_text(std::span<const uint8_t> bytes);

// Whitespace (Unicode White_Space) anywhere is dropped; the rest must be whole ASCII hex pairs,
// at most 64 bytes. Fails with "HEX 请按完整字节输入" or "无效 HEX".
Result<Payload> parse_hex(std::string_view text);

// 0-8 -> 0-8, 12 -> 9, 16 -> 10, 20 -> 11, 24 -> 12, 32 -> 13, 48 -> 14, 64 -> 15;
// any other length fails with "CAN 数据长度非法".
Result<uint8_t> dlc_from_len(size_t len);
// The inverse table: payload length of a DLC code; codes above 15 are treated as 15.
size_t len_from_dlc(uint8_t dlc);

}  // namespace kv
