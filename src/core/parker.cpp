#include "core/parker.h"

namespace kv {

ParkEnd Parker::park_for(std::chrono::steady_clock::duration d) {
  parks_.fetch_add(1);
  std::unique_lock l(mutex_);
  cv_.wait_for(l, d, [&] { return token_ || stop_.load(); });
  if (stop_.load()) return ParkEnd::stopped;
  if (!token_) return ParkEnd::elapsed;
  token_ = false;
  return ParkEnd::unparked;
}

void Parker::unpark() {
  {
    std::lock_guard l(mutex_);
    token_ = true;
  }
  cv_.notify_one();
}

void Parker::request_stop() {
  {
    // Set under the mutex: a thread between its check and its wait still sees it.
    std::lock_guard l(mutex_);
    stop_.store(true);
  }
  cv_.notify_all();
}

}  // namespace kv
