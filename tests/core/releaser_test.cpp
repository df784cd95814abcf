// The releaser's contract: what is handed over is freed on its thread, a caller waits while it
// holds as much as it may, dropping it frees what waits, abandoning it leaves what waits unfreed.
#include "core/releaser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace kv {
namespace {

// What the probes report: how many began and ended their destructor, on which thread, and the
// gate they wait at before ending it.
struct Tally {
  std::mutex m;
  std::condition_variable cv;
  int entered = 0;
  int freed = 0;
  bool open = true;
  std::thread::id last_thread;

  void wait_entered(int n) {
    std::unique_lock l(m);
    cv.wait(l, [&] { return entered >= n; });
  }
  void wait_freed(int n) {
    std::unique_lock l(m);
    cv.wait(l, [&] { return freed >= n; });
  }
  void set_open(bool o) {
    std::lock_guard l(m);
    open = o;
    cv.notify_all();
  }
  int freed_now() {
    std::lock_guard l(m);
    return freed;
  }
  int entered_now() {
    std::lock_guard l(m);
    return entered;
  }
};

// A value whose destruction is counted and may be held at the gate; a moved-from probe counts
// nothing.
class Probe {
 public:
  explicit Probe(std::shared_ptr<Tally> t) : t_(std::move(t)) {}
  Probe(Probe&& o) noexcept = default;
  Probe& operator=(Probe&&) = delete;
  ~Probe() {
    if (!t_) return;
    std::unique_lock l(t_->m);
    ++t_->entered;
    t_->cv.notify_all();
    t_->cv.wait(l, [&] { return t_->open; });
    ++t_->freed;
    t_->last_thread = std::this_thread::get_id();
    t_->cv.notify_all();
  }

 private:
  std::shared_ptr<Tally> t_;
};

TEST(Releaser, FreesWhatIsHandedOverOnItsOwnThread) {
  auto tally = std::make_shared<Tally>();
  Releaser r;
  for (int i = 0; i < 3; ++i) r.retire(Probe(tally));
  tally->wait_freed(3);
  std::lock_guard l(tally->m);
  EXPECT_NE(tally->last_thread, std::this_thread::get_id());
}

TEST(Releaser, ACallerWaitsWhileItHoldsItsLimit) {
  auto tally = std::make_shared<Tally>();
  tally->set_open(false);
  Releaser r(1);
  r.retire(Probe(tally));
  tally->wait_entered(1);  // the first is being freed and holds the only place
  std::atomic<bool> calling{false};
  int freed_when_returned = -1;
  std::thread second([&] {
    calling = true;
    r.retire(Probe(tally));
    freed_when_returned = tally->freed_now();
  });
  while (!calling) std::this_thread::yield();
  // The second hand-over can only return once the first value is freed, never before.
  tally->set_open(true);
  second.join();
  EXPECT_GE(freed_when_returned, 1);
  tally->wait_freed(2);
}

TEST(Releaser, DroppingItFreesWhatWaits) {
  auto tally = std::make_shared<Tally>();
  tally->set_open(false);
  {
    Releaser r(2);
    r.retire(Probe(tally));
    r.retire(Probe(tally));
    tally->wait_entered(1);
    tally->set_open(true);
  }
  EXPECT_EQ(tally->freed_now(), 2);
}

TEST(Releaser, AbandoningLeavesWhatWaitsAndReturnsAtOnce) {
  if (kFreeAtExit) GTEST_SKIP() << "a build with leak checks never abandons its frees";
  auto tally = std::make_shared<Tally>();
  tally->set_open(false);
  {
    Releaser r(2);
    r.retire(Probe(tally));
    r.retire(Probe(tally));
    tally->wait_entered(1);
    // Returns while the first is still held at the gate; the second is never freed.
    r.abandon();
    EXPECT_EQ(tally->freed_now(), 0);
    // The value being freed still ends, on the abandoned thread.
    tally->set_open(true);
    tally->wait_freed(1);
    // What is handed over after that is freed in place.
    r.retire(Probe(tally));
    std::lock_guard l(tally->m);
    EXPECT_EQ(tally->freed, 2);
    EXPECT_EQ(tally->last_thread, std::this_thread::get_id());
  }
  // The one that waited never began.
  EXPECT_EQ(tally->entered_now(), 2);
}

}  // namespace
}  // namespace kv
