/*
 * Checks that the pool runs jobs side by side and that destroying it waits for those already
 * started.
 */
#include "shell/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>

namespace kv::shell {
namespace {

TEST(ShellPool, AShortJobNeverWaitsBehindALongOne) {
  BlockingPool pool(8);
  std::promise<void> release;
  auto released = release.get_future().share();
  auto long_done = std::make_shared<std::atomic<bool>>(false);
  // The pool is declared first and so destroyed last, which means this job may still be running
  // when the other locals are gone. It therefore holds copies of the shared future and the shared
  // flag instead of references.
  ASSERT_TRUE(pool.submit([released, long_done] {
    released.wait();
    *long_done = true;
  }));
  std::promise<void> quick;
  ASSERT_TRUE(pool.submit([&] { quick.set_value(); }));
  EXPECT_EQ(quick.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(*long_done);
  release.set_value();
}

TEST(ShellPool, RunsJobsConcurrentlyAndWaitsForThemWhenDropped) {
  std::atomic<int> done{0};
  {
    BlockingPool pool(4);
    std::latch all_started(4);
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(pool.submit([&] {
        all_started.count_down();
        all_started.wait();  // needs all four at once
        ++done;
      }));
    }
    all_started.wait();  // every job runs; dropping the pool now must wait for them
  }
  EXPECT_EQ(done.load(), 4);
}

}  // namespace
}  // namespace kv::shell
