// The bench's event ring, its recording of events, the precise wait of its thread and the thread
// itself.
#include "bench/bench.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "support/fails_with.h"
#include "support/scratch.h"

namespace kv::bench {
namespace {

using kv::test::Succeeds;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Time moves only by the waits: a sleep moves it by its length, a spin by one microsecond.
class SimulatedClock final : public Clock {
 public:
  Instant now() const override { return t_; }
  void sleep(engine::Duration d) const override {
    sleeps.push_back(d);
    t_ += d;
  }
  void spin() const override {
    ++spins;
    t_ += microseconds(1);
  }
  mutable std::vector<engine::Duration> sleeps;
  mutable size_t spins = 0;

 private:
  mutable Instant t_{std::chrono::seconds(100)};
};

TEST(EventRing, KeepsTheLast4096EventsStampedSinceTheTimeBase) {
  auto clock = std::make_shared<engine::ManualClock>();
  clock->advance(std::chrono::seconds(3));
  BenchState b = new_bench(clock);
  for (int i = 1; i <= 4097; ++i) {
    clock->advance(microseconds(10));
    log_bench_event(b, "事件 " + std::to_string(i));
  }
  ASSERT_EQ(b.events.size(), kEventRing);
  EXPECT_EQ(b.events.front().name, "事件 2");
  EXPECT_EQ(b.events.back().name, "事件 4097");
  EXPECT_EQ(b.events.back().us, 40'970u);
  EXPECT_EQ(b.events.back().end, -1);
}

TEST(EventRing, EventsGoToTheBenchRecording) {
  const kv::test::ScratchDir scratch;
  BenchState b = new_bench();
  const std::string path = scratch.path("bench.asc");
  ASSERT_THAT(engine::start_recording(b.recorder, path), Succeeds());
  EXPECT_TRUE(is_bench_recording_path(b, path));
  log_bench_event(b, "开始");
  stop_bench_jobs(b, "停止全部发送");
  release_bench(b);
  EXPECT_FALSE(is_bench_recording_path(b, path));
  std::string text;
  {
    std::ifstream in(path);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(text.find("no internal events logged\n// KV "), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
  EXPECT_TRUE(b.recorder.status->synced.load());
}

TEST(WaitUntil, CoarseFineAndSpin) {
  struct Case {
    const char* what;
    std::optional<microseconds> in;  // deadline from now; none: no deadline
    bool busy;
    std::vector<engine::Duration> sleeps;
    bool spins;
  };
  const Case cases[] = {
      {"no deadline, idle", std::nullopt, false, {milliseconds(50)}, false},
      {"no deadline, busy", std::nullopt, true, {milliseconds(1)}, false},
      {"passed", microseconds(-5), true, {}, false},
      {"far, busy", microseconds(1351), true, {milliseconds(1)}, false},
      {"near, busy",
       microseconds(1350),
       true,
       {microseconds(1000), nanoseconds(262'500), nanoseconds(22'500)},
       true},
      {"within the spin lead", microseconds(60), false, {}, true},
      {"far, idle", microseconds(50'351), false, {milliseconds(50)}, false},
      {"near, idle", microseconds(400), false, {microseconds(300), microseconds(35)}, true},
  };
  for (const Case& c : cases) {
    SimulatedClock clock;
    std::optional<Instant> deadline;
    if (c.in) deadline = clock.now() + *c.in;
    wait_until(clock, deadline, c.busy);
    EXPECT_EQ(clock.sleeps, c.sleeps) << c.what;
    EXPECT_EQ(clock.spins > 0, c.spins) << c.what;
    if (deadline && c.spins) {
      EXPECT_EQ(clock.now(), *deadline) << c.what;
    }
  }
}

// A thread descheduled on a busy machine: every sleep takes longer in real time than the whole
// wait's allowance, yet the clock moves, so the wait still runs its course to the deadline.
TEST(WaitUntil, ASlowThreadOnAMovingClockStillReachesTheDeadline) {
  class SlowClock final : public Clock {
   public:
    Instant now() const override { return t_; }
    void sleep(engine::Duration d) const override {
      std::this_thread::sleep_for(milliseconds(3));
      ++sleeps;
      t_ += d;
    }
    void spin() const override { t_ += microseconds(1); }
    mutable size_t sleeps = 0;

   private:
    mutable Instant t_{std::chrono::seconds(100)};
  };
  SlowClock clock;
  const Instant deadline = clock.now() + microseconds(1350);
  wait_until(clock, deadline, true);
  EXPECT_EQ(clock.sleeps, 3u);
  EXPECT_EQ(clock.now(), deadline);
}

// A stop already requested ends the wait without a sleep or a spin, however near or far the
// deadline.
TEST(WaitUntil, AStoppedParkerEndsTheWaitAtOnce) {
  const std::optional<engine::Duration> ins[] = {std::nullopt, milliseconds(200), microseconds(400),
                                                 microseconds(1350)};
  for (bool busy : {false, true}) {
    for (const auto& in : ins) {
      SimulatedClock clock;
      Parker parker;
      parker.request_stop();
      std::optional<Instant> deadline;
      if (in) deadline = clock.now() + *in;
      wait_until(clock, deadline, busy, &parker);
      EXPECT_TRUE(clock.sleeps.empty()) << busy << " " << (in ? in->count() : -1);
      EXPECT_EQ(clock.spins, 0u) << busy << " " << (in ? in->count() : -1);
    }
  }
}

TEST(BenchThread, ItsStopIsTheParkerOfItsState) {
  auto worker = start_bench(new_bench());
  ASSERT_TRUE(worker);
  EXPECT_EQ(worker->stop, worker->shared->lock()->parker);
}

TEST(BenchThread, StopsTheBenchAsItsLastAct) {
  auto worker = start_bench(new_bench());
  ASSERT_TRUE(worker);
  {
    auto b = worker->shared->lock();
    b->channels[2].config.channel = 2;
  }
  auto shared = worker->shared;
  worker->halt();
  auto b = shared->lock();
  EXPECT_TRUE(b->channels.empty());
  ASSERT_FALSE(b->events.empty());
  EXPECT_EQ(b->events.back().name, "台架断开 · 应用调度已停止；已交给控制器的报文无法保证撤回");
}

}  // namespace
}  // namespace kv::bench
