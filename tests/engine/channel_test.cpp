// The bounded queue under the capture path and the recorder, and the capture thread on it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "core/guarded.h"
#include "engine/capture_thread.h"
#include "engine/channel.h"
#include "runtime_support.h"

namespace kv::engine {
namespace {

using namespace testing;
using std::chrono::milliseconds;

TEST(Channel, RefusesWhenFullAndKeepsOrderAcrossGrowthAndWrap) {
  auto [tx, rx] = bounded_channel<int>(100);
  int next_in = 0, next_out = 0;
  for (int round = 0; round < 5; ++round) {
    while (tx.try_send(next_in)) ++next_in;
    EXPECT_EQ(rx.size(), 100u);
    for (int i = 0; i < 70; ++i) EXPECT_EQ(rx.try_recv(), next_out++);
  }
  std::vector<int> rest;
  EXPECT_EQ(rx.recv_many(rest, 1000), 30u);
  for (int v : rest) EXPECT_EQ(v, next_out++);
  EXPECT_EQ(next_out, next_in);
  EXPECT_FALSE(rx.try_recv());
}

TEST(Channel, ClosesForReceiversWhenEverySenderIsGone) {
  auto [tx, rx] = bounded_channel<int>(4);
  Sender<int> second = tx;
  ASSERT_TRUE(tx.try_send(1));
  tx.reset();
  bool closed = false;
  EXPECT_EQ(rx.recv_for(milliseconds(1), closed), 1);
  EXPECT_FALSE(closed);
  EXPECT_FALSE(rx.recv_for(milliseconds(1), closed));
  EXPECT_FALSE(closed);  // a time-out: one sender is left
  std::thread late([s = std::move(second)]() mutable {
    std::this_thread::sleep_for(milliseconds(20));
    s.reset();
  });
  EXPECT_FALSE(rx.recv_for(std::chrono::seconds(10), closed));  // woken by the last sender
  EXPECT_TRUE(closed);
  EXPECT_TRUE(rx.finished());
  late.join();
}

TEST(Channel, RefusesOffersOnceTheReceiversAreGoneOrClosed) {
  auto [tx, rx] = bounded_channel<int>(4);
  Receiver<int> second = rx;
  rx.close();
  EXPECT_FALSE(tx.try_send(1));
  auto [tx2, rx2] = bounded_channel<int>(4);
  rx2.reset();
  EXPECT_FALSE(tx2.try_send(1));
}

// A standing clock that notes the capture thread's rests.
class RestLog : public ManualClock {
 public:
  ParkEnd rest(Duration d, Parker& parker) const override {
    {
      std::lock_guard l(mutex_);
      last_ = d;
      ++count_;
    }
    return ManualClock::rest(d, parker);
  }
  // Waits for `n` more rests and answers the last.
  Duration after(size_t n) const {
    size_t until;
    {
      std::lock_guard l(mutex_);
      until = count_ + n;
    }
    for (;;) {
      {
        std::lock_guard l(mutex_);
        if (count_ >= until) return last_;
      }
      std::this_thread::sleep_for(milliseconds(1));
    }
  }

 private:
  mutable std::mutex mutex_;
  mutable Duration last_{};
  mutable size_t count_ = 0;
};

TEST(CaptureThread, RestsByTheModeAfterTheStepAndEndsFailedConnections) {
  auto clock = std::make_shared<RestLog>();
  RuntimeSetup setup;
  setup.clock = clock;
  auto worker = start_worker(new_runtime(setup), capture_loop);
  ASSERT_TRUE(worker);
  EXPECT_EQ(clock->after(2), kOfflineRest);
  {
    auto rt = worker->shared->lock();
    ASSERT_THAT(connect(*rt, port_of(Mode::Virtual)), Succeeds());
  }
  EXPECT_EQ(clock->after(2), kConnectedRest);
  {
    auto rt = worker->shared->lock();
    rt->engine.mode = Mode::Hardware;  // a channel without its device
  }
  EXPECT_EQ(clock->after(2), kOfflineRest);
  {
    auto rt = worker->shared->lock();
    EXPECT_EQ(rt->engine.mode, Mode::Offline);
    EXPECT_EQ(rt->error, "未绑定物理设备");
    EXPECT_EQ(rt->interruptions, 1u);
    ASSERT_THAT(connect(*rt, port_of(Mode::Virtual)), Succeeds());  // the loop goes on
  }
  auto shared = worker->shared;
  worker->halt();
  auto rt = shared->lock();
  EXPECT_EQ(rt->engine.mode, Mode::Offline);  // its last act
  std::vector<Capture> left;
  rt->capture_rx.recv_many(left, 100);
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(std::get<Mark>(left.back()).name, "通道断开");
}

}  // namespace
}  // namespace kv::engine
