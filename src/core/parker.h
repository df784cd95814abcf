// Where a worker thread rests between passes: a wake that comes before the park is not lost, and
// the stop, once requested, ends the park in progress and every later one at once, so that
// halting a worker never waits out its rest.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kv {

// How a park ended.
enum class ParkEnd { elapsed, unparked, stopped };

class Parker {
 public:
  // Waits about `d`; returns early when unparked (consuming the wake) or when the stop is
  // requested.
  ParkEnd park_for(std::chrono::steady_clock::duration d);
  void unpark();
  void request_stop();
  bool stop_requested() const { return stop_.load(); }
  // Parks so far (each wait counts once, however it ended).
  uint64_t parks() const { return parks_.load(); }

 private:
  std::atomic<uint64_t> parks_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool token_ = false;
};

}  // namespace kv
