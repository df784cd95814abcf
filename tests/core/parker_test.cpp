// The parker a worker rests on, and halting a worker in the middle of a long rest.
#include "core/parker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/guarded.h"

namespace kv {
namespace {

using std::chrono::seconds;

TEST(Parker, HowAParkEnds) {
  struct Case {
    const char* what;
    bool unparked;
    bool stopped;
    ParkEnd end;
  };
  const Case cases[] = {
      {"nothing: the time runs out", false, false, ParkEnd::elapsed},
      {"a wake before the park", true, false, ParkEnd::unparked},
      {"a stop before the park", false, true, ParkEnd::stopped},
      {"a stop outranks a wake", true, true, ParkEnd::stopped},
  };
  for (const Case& c : cases) {
    Parker p;
    if (c.unparked) p.unpark();
    if (c.stopped) p.request_stop();
    // Nothing to wait for ends the park at once; otherwise it lasts no time at all.
    const auto d = c.unparked || c.stopped ? seconds(20) : std::chrono::steady_clock::duration(0);
    EXPECT_EQ(p.park_for(d), c.end) << c.what;
    EXPECT_EQ(p.parks(), 1u) << c.what;
  }
}

TEST(Parker, AWakeIsConsumedButAStopHolds) {
  Parker p;
  p.unpark();
  EXPECT_EQ(p.park_for(seconds(20)), ParkEnd::unparked);
  EXPECT_EQ(p.park_for(std::chrono::steady_clock::duration(0)), ParkEnd::elapsed);
  p.request_stop();
  EXPECT_EQ(p.park_for(seconds(20)), ParkEnd::stopped);
  EXPECT_EQ(p.park_for(seconds(20)), ParkEnd::stopped);
  EXPECT_TRUE(p.stop_requested());
}

// The loop rests ten seconds a pass; halting it must end the rest through the stop, not by its
// time running out.
TEST(Worker, HaltEndsALongRestThroughTheStop) {
  struct Seen {
    std::atomic<int> stopped{0};
    std::atomic<int> other{0};
  };
  auto seen = std::make_shared<Seen>();
  auto w = start_worker(0, [seen](const StopFlag& stop, const std::shared_ptr<Guarded<int>>&) {
    while (!stop->stop_requested()) {
      if (stop->park_for(seconds(10)) == ParkEnd::stopped) ++seen->stopped;
      else ++seen->other;
    }
  });
  ASSERT_TRUE(w);
  StopFlag stop = w->stop;
  while (stop->parks() == 0) std::this_thread::yield();
  w->halt();
  EXPECT_EQ(seen->stopped.load(), 1);
  EXPECT_EQ(seen->other.load(), 0);
  EXPECT_FALSE(w->thread.joinable());
}

TEST(Worker, TakesTheStopItIsGiven) {
  auto given = std::make_shared<Parker>();
  auto w = start_worker(
      0,
      [](const StopFlag& stop, const std::shared_ptr<Guarded<int>>&) {
        while (!stop->stop_requested()) stop->park_for(seconds(10));
      },
      given);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->stop, given);
  w->halt();
  EXPECT_TRUE(given->stop_requested());
}

}  // namespace
}  // namespace kv
