#include "core/parallel.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/case_name.h"

namespace kv {
namespace {

struct OrderCase {
  std::string what;
  size_t n, window, limit;
};

class RunInOrder : public ::testing::TestWithParam<OrderCase> {};

// Every item is consumed once, in ascending order, on the calling thread, and no item starts more
// than `window` ahead of the one being consumed.
TEST_P(RunInOrder, ConsumesEveryResultInOrderWithinTheWindow) {
  const OrderCase& c = GetParam();
  const auto caller = std::this_thread::get_id();
  std::atomic<size_t> consumed{0};
  std::atomic<size_t> worst_lead{0};
  std::vector<size_t> seen;
  run_in_order(
      c.n, c.window,
      [&](size_t i, const std::atomic<bool>&) {
        size_t lead = i - consumed.load();
        size_t w = worst_lead.load();
        while (lead > w && !worst_lead.compare_exchange_weak(w, lead)) {
        }
        return i * 3 + 1;
      },
      [&](size_t i, size_t r) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_EQ(r, i * 3 + 1);
        seen.push_back(i);
        consumed = i + 1;
        return true;
      },
      c.limit);
  ASSERT_EQ(seen.size(), c.n);
  for (size_t i = 0; i < c.n; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_LE(worst_lead.load(), std::max<size_t>(c.window, 1));
}

INSTANTIATE_TEST_SUITE_P(Shapes, RunInOrder,
                         ::testing::Values(OrderCase{"no items", 0, 4, 8},
                                           OrderCase{"one item", 1, 4, 8},
                                           OrderCase{"one thread", 50, 4, 1},
                                           OrderCase{"window of one", 200, 1, 8},
                                           OrderCase{"window of zero counts as one", 20, 0, 8},
                                           OrderCase{"many items, wide window", 2000, 16, 8},
                                           OrderCase{"more threads than items", 3, 8, 64}),
                         test::NameFromWhat{});

TEST(RunInOrderStop, NothingIsConsumedAfterTheConsumerStops) {
  for (size_t limit : {size_t{1}, size_t{6}}) {
    std::atomic<size_t> made{0};
    std::vector<size_t> seen;
    run_in_order(
        1000, 4,
        [&](size_t i, const std::atomic<bool>&) {
          ++made;
          return i;
        },
        [&](size_t i, size_t) {
          seen.push_back(i);
          return i < 9;
        },
        limit);
    EXPECT_EQ(seen.size(), 10u) << limit << " threads";
    // What was started beyond the stop is bounded by the window, whatever the thread count.
    EXPECT_LE(made.load(), 10u + 4u) << limit << " threads";
  }
}

TEST(RunInOrderStop, RunningProducersSeeTheStopFlag) {
  if (worker_count(2) < 2) GTEST_SKIP() << "one core: everything runs on the calling thread";
  std::atomic<bool> saw_stop{false}, other_started{false};
  run_in_order(
      64, 8,
      [&](size_t i, const std::atomic<bool>& stop) {
        if (i == 0) {
          while (!other_started) std::this_thread::yield();
          return i;
        }
        other_started = true;
        while (!stop) std::this_thread::yield();  // only a stop ends these
        saw_stop = true;
        return i;
      },
      [&](size_t, size_t) { return false; }, 4);
  EXPECT_TRUE(saw_stop);
}

// idle() follows every result a worker makes, on that worker; with one thread it never runs.
TEST(RunInOrderIdle, RunsOnTheWorkerAfterEachResultItMade) {
  for (size_t limit : {size_t{1}, size_t{6}}) {
    const auto caller = std::this_thread::get_id();
    std::atomic<size_t> made_by_workers{0}, idles{0}, idles_on_caller{0};
    size_t consumed = 0;
    auto produce = [&](size_t i, const std::atomic<bool>&) {
      if (std::this_thread::get_id() != caller) ++made_by_workers;
      return i;
    };
    auto consume = [&](size_t, size_t) {
      ++consumed;
      return true;
    };
    auto idle = [&] {
      ++idles;
      if (std::this_thread::get_id() == caller) ++idles_on_caller;
    };
    run_in_order(500, 8, produce, consume, limit, idle);
    EXPECT_EQ(consumed, 500u);
    EXPECT_EQ(idles.load(), made_by_workers.load()) << limit << " threads";
    EXPECT_EQ(idles_on_caller.load(), 0u);
    if (limit == 1) {
      EXPECT_EQ(idles.load(), 0u);
    }
    // The same with a direct read on the calling thread.
    idles = made_by_workers = 0;
    consumed = 0;
    run_in_order(
        500, 8, produce, consume, [&](size_t i) { return consume(i, i); }, limit, idle);
    EXPECT_EQ(consumed, 500u);
    EXPECT_EQ(idles.load(), made_by_workers.load()) << limit << " threads, direct";
  }
}

// The pool is sized by the CPUs the process may use: narrowing the affinity narrows it.
TEST(UsableCores, FollowTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(usable_cores(), std::min<size_t>(static_cast<size_t>(CPU_COUNT(&saved)),
                                             std::max(1u, std::thread::hardware_concurrency())));
  int cpu = 0;
  while (!CPU_ISSET(cpu, &saved)) ++cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(usable_cores(), 1u);
  EXPECT_EQ(worker_count(100), 1u);
  ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
}

}  // namespace
}  // namespace kv
