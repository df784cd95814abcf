#include "engine/clock.h"

#include <thread>

namespace kv::engine {

void Clock::spin() const {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

void SteadyClock::sleep(Duration d) const { std::this_thread::sleep_for(d); }

std::shared_ptr<const Clock> steady_clock() {
  static const auto clock = std::make_shared<const SteadyClock>();
  return clock;
}

Instant ManualClock::now() const { return Instant(Duration(ticks_.load())); }

void ManualClock::sleep(Duration d) const { std::this_thread::sleep_for(d); }

void ManualClock::spin() const { std::this_thread::yield(); }

void ManualClock::advance(Duration d) { ticks_.fetch_add(d.count()); }

}  // namespace kv::engine
