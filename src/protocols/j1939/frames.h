// The frames of one J1939 parameter group transmission and of an address claim, returned as a
// small log whose time stamps are the send offsets; the bench replays it. Up to 8 bytes go in one
// frame, longer data in a BAM broadcast (TP.CM, then TP.DT packets 50 ms apart). Point-to-point
// RTS/CTS transfers are refused. Nothing here keeps state.
//
//   pgn 0xF004, priority 3, source 0, 8 bytes -> one frame, id 0x0CF00400
//   9 bytes to 255 -> TP.CM 20 09 00 02 FF <pgn LSB first> at 0, TP.DT 01.. at 50 ms, 02.. at 100
//   ms
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "formats/log.h"
#include "records/bench_request.h"

namespace kv::j1939 {

inline constexpr uint32_t kTpDt = 0xEB00;  // transport data
inline constexpr uint32_t kTpCm = 0xEC00;  // transport connection management
inline constexpr uint32_t kAddressClaimed = 0xEE00;
inline constexpr uint8_t kGlobal = 255;
inline constexpr uint64_t kPacketGapUs = 50'000;  // BAM packets follow each other at 50 ms
inline constexpr std::string_view kSource = "J1939";

// PDU2 (broadcast) when PF = bits 8-15 of the PGN is 0xF0 or more.
inline bool is_pdu2(uint32_t pgn) { return ((pgn >> 8) & 0xFF) >= 0xF0; }

// The 29-bit identifier of a frame of `pgn` from `source` to `destination` (ignored for PDU2).
uint32_t frame_id(uint8_t priority, uint32_t pgn, uint8_t source, uint8_t destination);
// The header fields of an extended identifier.
Id decode_id(uint32_t id);

// The frames of one transmission, in send order; first failed check wins.
Result<formats::Log> j1939_frames(const Config& config);

// A 64-bit NAME written in hexadecimal: every leading lower-case "0x" stripped, one "+" allowed,
// leading zeros beyond 16 digits allowed. Fails with "NAME 必须是 64 位十六进制值" whose cause is
// the integer reader's text.
//   "0x8000000000000001" -> 0x8000000000000001     "0X1" -> invalid digit
Result<uint64_t> read_j1939_name(std::string_view text);
// The Address Claimed frame of that NAME (least significant byte first) from `source` on
// `channel`: priority 6, to the global address.
Result<formats::Log> parse_j1939_name(uint16_t channel, uint8_t source, std::string_view name);

}  // namespace kv::j1939
