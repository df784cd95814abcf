// A recorded log read as J1939 traffic: one row per J1939 frame (extended identifier, not an
// error, CAN FD or remote frame) with its header, transport sessions (RTS paced by the
// receiver's CTS, BAM, Abort from either end) followed and reassembled, address claims decoded with
// NAME conflicts between claimants of one address. One pass over the J1939 frames in time order;
// faults in the log become "error" keys, only the session and frame limits stop it. The reply is
// built from the rows afterwards.
//
//   row            {seq, us, channel, header, data[, control][, error][, message]
//                   [, name, manufacturer, identity, function[, conflict]]}
//   end of log     {seq, error, pgn} per session still open
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "formats/log.h"
#include "json/value.h"
#include "records/bench_request.h"
#include "records/payload.h"

namespace kv::j1939 {

// The most J1939 frames one analysis reads; one more stops it.
inline constexpr size_t kFrameLimit = 100'000;
// The most transport sessions open at once; a new one beyond stops the analysis.
inline constexpr size_t kSessionLimit = 1024;
// The longest accepted gap between packets of one session, or since the receiver's latest CTS.
inline constexpr uint64_t kPacketTimeoutUs = 1'250'000;

// A transport session's reassembled message, on the packet that completed it.
struct TpMessage {
  uint32_t pgn = 0;
  std::vector<uint8_t> data;  // the announced size at most
  uint64_t start_us = 0;
  uint64_t end_us = 0;
  uint64_t first_seq = 0;  // the row of the announcement

  friend bool operator==(const TpMessage&, const TpMessage&) = default;
};

// An address claimed again with another NAME: the NAME stored before and the lower one, which
// keeps the address.
struct NameConflict {
  uint64_t previous = 0;
  uint64_t winning = 0;

  friend bool operator==(const NameConflict&, const NameConflict&) = default;
};

struct J1939Row {
  enum class Kind : uint8_t { Frame, EndOfLog };
  Kind kind = Kind::Frame;
  uint64_t seq = 0;  // the frame's index in the log; EndOfLog: the session's announcement
  uint64_t us = 0;
  uint16_t channel = 0;
  Id header;
  Payload data;
  std::string_view control;  // the TP.CM control name; empty otherwise (a fixed text)
  std::string_view error;    // empty: none (a fixed text)
  std::optional<TpMessage> message;
  std::optional<uint64_t> name;  // an address claim's NAME
  std::optional<NameConflict> conflict;
  uint32_t pgn = 0;  // EndOfLog: the session's PGN

  friend bool operator==(const J1939Row&, const J1939Row&) = default;
};

Result<std::vector<J1939Row>> j1939_rows(const formats::Log& log);
// Their JSON form, in order: an array holding each row as its compact text.
json::Value j1939_rows_json(const std::vector<J1939Row>& rows);
// Both: the reply of the J1939 analysis.
Result<json::Value> decode_j1939(const formats::Log& log);

}  // namespace kv::j1939
