// The physical side of the connection runtime: opening a PCAN channel, its capture step (status
// polls, device reads, device time stamps, jobs written to the device), the queue reset of a stop
// of all sends, and the port check of a send.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/error.h"
#include "engine/advance.h"
#include "engine/runtime.h"
#include "json/value.h"

namespace kv::engine {

// Most device results one step reads, and the status poll's period.
inline constexpr unsigned kMaxDeviceReads = 512;
inline constexpr uint64_t kStatusPollMs = 100;

// The hardware step's sink: writes each frame through the session ("{source} · 0x{id} 下发失败"
// with the device's error behind it); a written frame takes the host time and is kept.
class DeviceSink final : public FrameSink {
 public:
  DeviceSink(PcanSession& session, const Clock& clock, Instant base, std::vector<Frame>& written)
      : session_(session), clock_(clock), base_(base), written_(written) {}
  Result<void> deliver(const Frame& frame) override;

 private:
  PcanSession& session_;
  const Clock& clock_;
  Instant base_;
  std::vector<Frame>& written_;
};

// Refuses the virtual mode, opens the channel and keeps it (closing an older session); `pcan`
// starts afresh. Called by `connect` as its last check.
Result<void> open_physical(Runtime& rt, const Port& port);
// "PCAN 0x{} · CAN {} · {} kbit/s · {}", pushed once the connect is done.
void push_connect_event(Runtime& rt, const Port& port);
// The capture step of an open session at `m` milliseconds since the clock base.
Result<void> physical_step(Runtime& rt, uint64_t m);
// Within a stop of all sends: resets the device queues when submitted frames are unconfirmed.
void clear_device_queues(Runtime& rt);
// A send in hardware mode must name the port of the open, transmitting channel:
// "请重新确认 PCAN 端口".
Result<void> check_pcan_port(const Runtime& rt, std::optional<uint64_t> port);
// The `pcan` object of the status reply.
json::Value write_pcan_json(const PcanStatus& status);

}  // namespace kv::engine
