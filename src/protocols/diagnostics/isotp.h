// ISO-TP (ISO 15765-2) as the workbench speaks it on classic CAN and CAN FD: the frames of an
// outgoing request, our own flow control, the STmin byte, padding, and the reassembly of
// incoming segmented messages. Plain functions; the caller owns every reassembly record, so the
// bench transaction and the log analysis apply the same rules.
//
//   decode_isotp(r, {03 22 F1 90 00 00 00 00}, t)  -> message 22 F1 90
//   decode_isotp(r, {10 14 62 F1 90 ..}, t)        -> nothing yet (first frame of 20 bytes)
//   encode_stmin(900) -> 0xF9      encode_stmin(127000) -> 0x7F      decode_stmin(0xF3) -> 300
//   pad_frame on classic CAN: 30 00 0A -> 30 00 0A 00 00 00 00 00
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/error.h"
#include "records/bench_request.h"
#include "records/payload.h"

namespace kv::diagnostics {

// The receive state of one identifier. Idle: empty buffer, every other field 0.
struct Reassembly {
  std::vector<uint8_t> buffer;  // bytes of the message received so far
  uint64_t expected = 0;        // announced message length; 0: no message in progress
  uint64_t last_us = 0;         // time of the last accepted frame
  uint64_t first_len = 0;       // payload length of the first frame
  uint8_t next_seq = 0;         // sequence number the next consecutive frame must carry
  // Time of the latest flow control the receiver sent since the last accepted frame (0: none).
  // A receiver that paces the sender with WAIT frames keeps the message alive this way.
  uint64_t paced_us = 0;

  bool idle() const { return expected == 0; }
  // Back to idle; the buffer keeps its capacity for the next message.
  void reset() {
    buffer.clear();
    expected = last_us = first_len = paced_us = 0;
    next_seq = 0;
  }

  friend bool operator==(const Reassembly&, const Reassembly&) = default;
};

// A consecutive frame more than this long after the previous accepted frame is refused.
inline constexpr uint64_t kConsecutiveGapUs = 1'000'000;

// Feeds one received payload stamped `us`: the complete message, nothing yet, or an error text.
// Every error leaves the reassembly idle, so the next first or single frame starts cleanly.
Result<std::optional<std::vector<uint8_t>>> decode_isotp(Reassembly& r,
                                                         std::span<const uint8_t> payload,
                                                         uint64_t us);

// A flow control stamped `us` from the receiver of the message in progress in `r` (continue,
// WAIT or overflow): the window for the next consecutive frame starts again at that time. An
// idle reassembly, or a flow control dated before the last accepted frame, changes nothing.
void restart_window(Reassembly& r, uint64_t us);
// Whether the payload is a well-formed flow control frame (type 3, at least 3 bytes).
bool is_flow_control(std::span<const uint8_t> payload);

// True for 1 to 8, 12, 16, 20, 24, 32, 48 and 64: the payload lengths a received ISO-TP frame
// may have.
bool valid_frame_length(size_t len);

// Fills a built frame with the link's padding byte: to `tx_dl` with `fixed_dl`, else to the
// smallest of 8, 12, 16, 20, 24, 32, 48, 64 that holds it. Longer frames stay as they are.
void pad_frame(const Link& link, Payload& frame);

// Our own flow control's STmin byte: 100-900 µs in hundreds as F1-F9, whole milliseconds 0-127
// as 00-7F; anything else fails with "STmin 须为 0–127 整毫秒或 100–900 整百微秒".
Result<uint8_t> encode_stmin(uint32_t us);
// The separation a peer's flow control asks for, in µs; 80-F0 and FA-FF fail with
// "ISO-TP STmin 保留值".
Result<uint64_t> decode_stmin(uint8_t byte);

// The first frame of a request whose length (1 to 4095) and link the transaction start has
// checked, padded; with the number of request bytes it carries. A single frame carries them all.
std::pair<Payload, size_t> first_frame(const DiagRequest& request);
// The consecutive frame with sequence number `seq` carrying request bytes from `offset` on,
// padded; with the offset after them.
std::pair<Payload, size_t> consecutive_frame(const Link& link, std::span<const uint8_t> request,
                                             size_t offset, uint8_t seq);
// Our own flow control: continue to send with the link's block size and STmin, padded.
Result<Payload> flow_control_frame(const Link& link);

}  // namespace kv::diagnostics
