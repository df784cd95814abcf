// The bench's device for a PEAK adapter channel: one open PCAN-Basic channel with its status
// bookkeeping. Every non-zero status ends the channel's reception with an error; a listen-only
// channel differs only in the wording.
#pragma once

#include <cstdint>

#include "bench/devices.h"
#include "bench/pcan_channel.h"
#include "bench/pcan_status.h"

namespace kv::devices {

class PcanDevice final : public Device {
 public:
  // How often `receive` polls the channel status, in microseconds of host time.
  static constexpr uint64_t kStatusPollUs = 100'000;
  // The most reads one `receive` makes while it meets echoes and harmless status reports.
  static constexpr int kReadsPerReceive = 16;

  PcanDevice(PcanChannel channel, uint32_t rate, std::optional<uint32_t> data_rate);

  Result<std::optional<Frame>> receive(uint64_t now_us) override;
  Result<void> send(const Frame& frame) override;  // pcan_write
  Result<void> clear() override;                   // pcan_reset: empties both queues

  const PcanState& state() const { return state_; }

 private:
  PcanState state_;
  PcanChannel channel_;
  uint64_t polled_us_ = 0;
};

}  // namespace kv::devices
