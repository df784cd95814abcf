// The monotonic clock and the sleeps of the worker threads, behind one small interface so that the
// runtime, the recorder and the bench can run on a clock that a test or the request driver moves
// by hand.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "core/parker.h"

namespace kv::engine {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  // Sleeps about `d`.
  virtual void sleep(Duration d) const = 0;
  // Rests about `d` between a worker's passes on its parker, which a stop ends at once.
  virtual ParkEnd rest(Duration d, Parker& parker) const { return parker.park_for(d); }
  // One round of a busy wait: a processor pause hint.
  virtual void spin() const;
};

// The system's steady clock with real sleeps.
class SteadyClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  void sleep(Duration d) const override;
};

// Shared by every runtime and bench that is given no clock of its own.
std::shared_ptr<const Clock> steady_clock();

// A clock that stands still until it is moved. Its sleeps are real (so a loop waiting on it does
// not spin) but move nothing; `spin` yields the processor.
class ManualClock : public Clock {
 public:
  Instant now() const override;
  void sleep(Duration d) const override;
  void spin() const override;
  void advance(Duration d);

 private:
  std::atomic<int64_t> ticks_{0};  // steady_clock ticks since its epoch
};

// Whole units of a span, never negative.
inline uint64_t whole_us(Duration d) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  return us > 0 ? static_cast<uint64_t>(us) : 0;
}
inline uint64_t whole_ms(Duration d) { return whole_us(d) / 1000; }

}  // namespace kv::engine
