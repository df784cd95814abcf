// The software loopback: every frame sent comes back on the next receive, in order, as a received
// frame; no bus, no adapter. Room for 4096 frames.
#pragma once

#include <cstddef>
#include <vector>

#include "bench/devices.h"

namespace kv::devices {

class LoopbackDevice final : public Device {
 public:
  static constexpr size_t kCapacity = 4096;

  LoopbackDevice();

  // The front frame with `us` and `original` = `now_us`, `dir` Rx and the loopback's source;
  // key, flags and payload as sent.
  Result<std::optional<Frame>> receive(uint64_t now_us) override;
  // Queues an exact copy; "软件回环队列已满" when 4096 are held.
  Result<void> send(const Frame& frame) override;
  // Empties the queue.
  Result<void> clear() override;

  size_t size() const { return count_; }

 private:
  // A ring that grows by doubling up to the capacity, so a running loopback allocates nothing.
  std::vector<Frame> ring_;
  size_t head_ = 0;
  size_t count_ = 0;
  SharedText source_;
};

}  // namespace kv::devices
