// Large work spread over the cores, in two shapes:
//   - run_each: job(i) for every i below n, handed out one at a time to at most `limit` threads
//     (and never more than the cores the process may run on); each job writes only its own results;
//   - run_in_order: produce(i) on worker threads, consume(i, result) on the calling thread in
//     ascending i, with at most `window` results made ahead of the consumer, so that memory stays
//     bounded however large n is; the consumer may stop the run early.
// One job, or one core, runs on the calling thread.
#pragma once

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace kv {

// The cores this process may run on now (its affinity mask, as `taskset` narrows it), at least 1:
// threads beyond them only take turns on the same cores.
inline size_t usable_cores() {
  size_t n = std::max(1u, std::thread::hardware_concurrency());
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0)
    n = std::min<size_t>(n, std::max(1, CPU_COUNT(&set)));
  return n;
}

// Threads worth starting for `jobs` jobs.
inline size_t worker_count(size_t jobs) { return std::min<size_t>(jobs, usable_cores()); }

template <class Job> void run_each(size_t n, Job job, size_t limit = SIZE_MAX) {
  const size_t workers = std::min(worker_count(n), limit);
  if (workers < 2) {
    for (size_t i = 0; i < n; ++i) job(i);
    return;
  }
  std::atomic<size_t> next{0};
  std::vector<std::jthread> pool;
  pool.reserve(workers);
  for (size_t t = 0; t < workers; ++t)
    pool.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < n;) job(i);
    });
}

// produce(i, stop) -> R runs on up to `limit` worker threads, started in ascending i and never more
// than `window` (at least 1) ahead of the item being consumed; consume(i, R&&) -> bool runs on the
// calling thread in ascending i. When consume answers false nothing more is started, `stop` is set
// for the producers still running (they may give up early: what they return is dropped), and the
// call returns once they have finished. With one worker everything runs on the calling thread.
template <class Produce, class Consume>
void run_in_order(size_t n, size_t window, Produce produce, Consume consume,
                  size_t limit = SIZE_MAX) {
  using R = std::invoke_result_t<Produce&, size_t, const std::atomic<bool>&>;
  std::atomic<bool> stop{false};
  const size_t workers = std::min(worker_count(n), limit);
  if (workers < 2) {
    for (size_t i = 0; i < n; ++i)
      if (!consume(i, produce(i, stop))) return;
    return;
  }
  window = std::max<size_t>(window, 1);
  std::mutex m;
  std::condition_variable made, room;
  std::vector<std::optional<R>> slots(window);  // item i waits in slot i % window
  size_t next = 0;                              // the next item to start
  size_t consumed = 0;                          // items handed to consume
  auto work = [&] {
    for (;;) {
      size_t i;
      {
        std::unique_lock lock(m);
        room.wait(lock, [&] { return stop || next == n || next < consumed + window; });
        if (stop || next == n) return;
        i = next++;
      }
      R r = produce(i, stop);
      {
        std::lock_guard lock(m);
        slots[i % window].emplace(std::move(r));
      }
      made.notify_one();
    }
  };
  {
    std::vector<std::jthread> pool;
    pool.reserve(workers);
    for (size_t t = 0; t < workers; ++t) pool.emplace_back(work);
    for (size_t i = 0; i < n; ++i) {
      std::optional<R> r;
      {
        std::unique_lock lock(m);
        made.wait(lock, [&] { return slots[i % window].has_value(); });
        r = std::move(slots[i % window]);
        slots[i % window].reset();
        consumed = i + 1;
      }
      room.notify_one();  // one slot came free
      if (!consume(i, std::move(*r))) break;
    }
    {
      std::lock_guard lock(m);
      stop = true;  // workers still waiting for room leave
    }
    room.notify_all();
  }  // the pool joins here; results made after a stop are dropped with `slots`
}

// Things that workers take for one job and hand back for the next (buffers whose room is worth
// keeping); a fresh one when none is spare.
template <class T> class Spares {
 public:
  T take() {
    std::lock_guard lock(m_);
    if (spare_.empty()) return T();
    T t = std::move(spare_.back());
    spare_.pop_back();
    return t;
  }
  void put(T t) {
    std::lock_guard lock(m_);
    spare_.push_back(std::move(t));
  }

 private:
  std::mutex m_;
  std::vector<T> spare_;
};

}  // namespace kv
