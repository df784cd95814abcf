#include "bench/loopback.h"

#include <utility>

namespace kv::devices {

namespace {
constexpr size_t kFirstRing = 64;
}  // namespace

LoopbackDevice::LoopbackDevice() : source_("软件回环（非硬件）") {}

Result<std::optional<Frame>> LoopbackDevice::receive(uint64_t now_us) {
  if (count_ == 0) return std::nullopt;
  Frame f = std::move(ring_[head_]);
  head_ = (head_ + 1) % ring_.size();
  --count_;
  f.us = now_us;
  f.set_original(now_us);
  f.dir = Dir::Rx;
  f.source = source_;
  return f;
}

Result<void> LoopbackDevice::send(const Frame& frame) {
  if (count_ >= kCapacity) return fail("软件回环队列已满");
  if (count_ == ring_.size()) {
    std::vector<Frame> grown(ring_.empty() ? kFirstRing : ring_.size() * 2);
    for (size_t i = 0; i < count_; ++i) grown[i] = std::move(ring_[(head_ + i) % ring_.size()]);
    ring_ = std::move(grown);
    head_ = 0;
  }
  ring_[(head_ + count_) % ring_.size()] = frame;
  ++count_;
  return {};
}

Result<void> LoopbackDevice::clear() {
  for (size_t i = 0; i < count_; ++i) ring_[(head_ + i) % ring_.size()] = Frame{};
  head_ = 0;
  count_ = 0;
  return {};
}

}  // namespace kv::devices
