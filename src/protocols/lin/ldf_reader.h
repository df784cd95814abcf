// The LIN description file (LDF) reader: bus speed, protocol version, master and slave nodes,
// scalar signals, unconditional frames with their signal placements, and static schedule
// tables. It reads a defined subset of the language and refuses anything outside it, or any
// broken consistency rule, with one message; node attributes, diagnostic frames, event-triggered
// and sporadic frames and signal encodings are never looked at. A pure function of its text.
//
//   LIN_speed = 19.2 kbps;                      speed_kbps 19.2
//   LIN_protocol_version = "2.1";               version "2.1"
//   Nodes { Master: M, 5 ms, 0.1 ms; Slaves: A, B; }
//   Signals { Speed: 16, 0, M, A; }             16 bits, initial 0, published by M, read by A
//   Frames { Status: 0x10, M, 8 { Speed, 0; } }   LIN 1.x and 2.0 may leave out the 8: the
//                                                 identifier implies 2, 4 or 8 bytes
//   Schedule_tables { Normal { Status delay 10 ms; } }
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "records/ldf.h"

namespace kv::lin {

// The largest description read, in bytes.
inline constexpr size_t kMaxLdfBytes = 1'048'576;
// The most entries one schedule table holds.
inline constexpr size_t kMaxSlots = 10'000;
// The longest slot time, in milliseconds.
inline constexpr double kMaxDelayMs = 60'000;

// The model of a whole description, or the first failed step's message.
Result<Ldf> read_ldf(std::string_view text);

// The text without its comments: leftmost first, a block comment is the shortest "/*"..."*/" and
// an unclosed "/*" stays; a line comment runs from "//" up to (not including) the line feed,
// inside quotes too. Text on both sides of a block comment joins. Linear in the text.
std::string strip_comments(std::string_view text);

// The body (without braces) of the first section `name {` that starts at a word boundary;
// "LDF 缺少 <name>" without one, "LDF <name> 区块不完整" when its braces do not close.
Result<std::string_view> ldf_section(std::string_view text, std::string_view name);

// One top-level brace group of a section body: the trimmed text before it and its untrimmed body.
struct Block {
  std::string_view head;
  std::string_view body;

  friend bool operator==(const Block&, const Block&) = default;
};
// The brace groups of a section body in order. A "}" that closes nothing fails with
// "LDF 花括号不匹配"; an unclosed group, or a rest after the last group holding more than white
// space and semicolons, with "LDF 区块不完整".
Result<std::vector<Block>> ldf_block(std::string_view body);

// An unsigned 64-bit integer, trimmed: hexadecimal after "0x" or "0X" (digits of either case),
// decimal otherwise; one leading "+" allowed. Fails with the integer reader's English texts.
Result<uint64_t> ldf_int(std::string_view text);

}  // namespace kv::lin
