// Large work spread over the cores, in two shapes:
//   - run_each: job(i) for every i below n, handed out one at a time to at most `limit` threads
//     (and never more than the cores the process may run on); each job writes only its own results;
//   - run_in_order: produce(i) on worker threads, consume(i, result) on the calling thread in
//     ascending i, with at most `window` results made ahead of the consumer, so that memory stays
//     bounded however large n is; the consumer may stop the run early. Nobody is woken up per
//     item: a thread sleeps only once it has waited a while, and is woken only then. A worker
//     may also be given idle(), work that no item waits for, to do after each result it hands
//     over.
// One job, or one core, runs on the calling thread.
#pragma once

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <memory>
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

namespace in_order {

// Item i's result waits in slot i % window. A slot names the item it serves, so that a worker
// whose item was taken over (or whose slot was handed on) drops its late result.
template <class R> struct Slot {
  std::mutex m;
  std::atomic<size_t> ready{SIZE_MAX};  // the item whose result is held
  size_t item = 0;                      // the latest item claimed for it
  size_t dropped = SIZE_MAX;            // the latest item the consumer took over
  std::optional<R> result;
};

// How long the consumer waits for a worker's item before it reads the item itself: a worker that
// lost its core holds up every item behind it.
inline constexpr std::chrono::microseconds kTakeOver{1500};

// How long the consumer spins for a worker's item before it sleeps. Every worker waits for it once
// the window is full, and a wake-up costs more than an item of a few dozen microseconds: the
// consumer has a core of its own, so it keeps it.
inline constexpr std::chrono::microseconds kSpinFor{300};

// The idle work of a run that has none.
struct NoIdle {
  void operator()() const {}
};

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// take_over: whether the consumer may call direct(i) for an item a worker is still making.
template <bool take_over, class Produce, class Consume, class Direct, class Idle>
void run(size_t n, size_t window, Produce& produce, Consume& consume, Direct& direct,
         size_t workers, Idle& idle) {
  using R = std::invoke_result_t<Produce&, size_t, const std::atomic<bool>&>;
  std::atomic<bool> stop{false};
  window = std::max<size_t>(window, 1);
  std::unique_ptr<Slot<R>[]> slots(new Slot<R>[window]);
  // Items below `next` are claimed, by a worker or by the consumer; items below `consumed` are
  // done. A worker claims only below consumed + window.
  std::atomic<size_t> next{0}, consumed{0};
  // Sleepers announce themselves, so that nobody pays a wake-up while everyone is busy: the
  // consumer in `asleep`, workers waiting for room in `waiting`.
  std::mutex sleep;
  std::condition_variable made, room;
  std::atomic<bool> asleep{false};
  std::atomic<size_t> waiting{0};

  auto work = [&] {
    for (;;) {
      size_t i = next.load(std::memory_order_relaxed);
      for (;;) {
        if (stop.load(std::memory_order_relaxed) || i >= n) return;
        if (i < consumed.load(std::memory_order_acquire) + window) {
          if (next.compare_exchange_weak(i, i + 1, std::memory_order_acq_rel)) break;
          continue;
        }
        // seq_cst: the consumer's store of `consumed` then sees `waiting`, or we see the store.
        std::unique_lock lock(sleep);
        waiting.fetch_add(1);
        room.wait(lock, [&] {
          i = next.load();
          return stop.load() || i >= n || i < consumed.load() + window;
        });
        waiting.fetch_sub(1);
      }
      Slot<R>& s = slots[i % window];
      {
        std::lock_guard lock(s.m);
        s.item = std::max(s.item, i);  // a late worker never takes back a slot handed on
      }
      std::optional<R> r(produce(i, stop));
      {
        std::lock_guard lock(s.m);
        if (s.item == i && s.dropped != i) {
          s.result = std::move(r);
          s.ready.store(i);  // seq_cst: pairs with the consumer's `asleep`
        }
      }
      if (asleep.load()) {
        { std::lock_guard lock(sleep); }
        made.notify_one();
      }
      idle();
    }
  };

  std::vector<std::jthread> pool;
  pool.reserve(workers);
  for (size_t t = 0; t < workers; ++t) pool.emplace_back(work);
  for (size_t i = 0; i < n; ++i) {
    Slot<R>& s = slots[i % window];
    bool go = true, done = false;
    const auto since = std::chrono::steady_clock::now();
    for (int spins = 0; !done;) {
      size_t claimed = next.load(std::memory_order_acquire);
      if (claimed == i) {  // no worker has started it: it is quickest read here
        if (!next.compare_exchange_strong(claimed, i + 1, std::memory_order_acq_rel)) continue;
        go = direct(i);
        break;
      }
      if (s.ready.load(std::memory_order_acquire) == i) {
        std::optional<R> r;
        {
          std::lock_guard lock(s.m);
          r = std::move(s.result);
          s.result.reset();
          s.ready.store(SIZE_MAX, std::memory_order_relaxed);
        }
        go = consume(i, std::move(*r));
        break;
      }
      if (++spins < 256) {
        relax();
        continue;
      }
      spins = 0;
      const auto waited = std::chrono::steady_clock::now() - since;
      if constexpr (take_over) {
        if (waited >= kTakeOver) {
          {
            std::lock_guard lock(s.m);
            done = s.ready.load() != i;
            if (done) s.dropped = i;
          }
          if (done) go = direct(i);
          continue;
        }
      }
      if (waited < kSpinFor) continue;
      std::unique_lock lock(sleep);
      asleep.store(true);  // seq_cst: a worker's store of `ready` sees it, or we see `ready`
      if (s.ready.load() != i) made.wait_for(lock, kTakeOver / 4);
      asleep.store(false, std::memory_order_relaxed);
    }
    consumed.store(i + 1);  // seq_cst: pairs with the workers' `waiting`
    if (waiting.load()) {
      { std::lock_guard lock(sleep); }
      room.notify_one();  // one slot came free
    }
    if (!go) break;
  }
  stop.store(true);
  {
    std::lock_guard lock(sleep);  // workers still waiting for room leave
  }
  room.notify_all();
  pool.clear();  // joins before the slots go; results made after a stop are dropped with them
}

// Workers for n items: the consumer spins while it waits, so it keeps a core of its own where
// there are three or more.
inline size_t pool_size(size_t n, size_t limit) {
  const size_t cores = usable_cores();
  const size_t workers = std::min(worker_count(n), limit);
  return cores > 2 ? std::min(workers, cores - 1) : workers;
}

}  // namespace in_order

// produce(i, stop) -> R runs on up to `limit` worker threads, started in ascending i and never more
// than `window` (at least 1) ahead of the item being consumed; consume(i, R&&) -> bool runs on the
// calling thread in ascending i. An item that no worker has started when its turn comes is made on
// the calling thread. When consume answers false nothing more is started, `stop` is set for the
// producers still running (they may give up early: what they return is dropped), and the call
// returns once they have finished. idle() runs on a worker each time it has handed over a result,
// before it starts the next: work that no item waits for, which would otherwise hold up the item it
// is making. With one worker everything runs on the calling thread, and idle() is never called.
template <class Produce, class Consume, class Idle = in_order::NoIdle>
void run_in_order(size_t n, size_t window, Produce produce, Consume consume,
                  size_t limit = SIZE_MAX, Idle idle = {}) {
  const size_t workers = in_order::pool_size(n, limit);
  std::atomic<bool> stop{false};
  auto direct = [&](size_t i) { return consume(i, produce(i, stop)); };
  if (workers < 2) {
    for (size_t i = 0; i < n; ++i)
      if (!direct(i)) return;
    return;
  }
  in_order::run<false>(n, window, produce, consume, direct, workers, idle);
}

// As run_in_order, where the calling thread can also handle item i in one go without a made
// result: direct(i) -> bool, answering as consume does. It is called for an item no worker has
// started when its turn comes, and for one a worker has held for over a millisecond (a worker
// that lost its core): the worker's result is then dropped. So a busy machine costs at most the
// time of reading on the calling thread.
template <class Produce, class Consume, class Direct, class Idle = in_order::NoIdle>
void run_in_order(size_t n, size_t window, Produce produce, Consume consume, Direct direct,
                  size_t limit, Idle idle = {}) {
  const size_t workers = in_order::pool_size(n, limit);
  if (workers < 2) {
    for (size_t i = 0; i < n; ++i)
      if (!direct(i)) return;
    return;
  }
  in_order::run<true>(n, window, produce, consume, direct, workers, idle);
}

// Cores of usable_cores() that other work is not running on now (the running tasks of
// /proc/loadavg besides the calling thread), at least 1: threads beyond them would wait their
// turn, and a reader in order waits for the slowest.
inline size_t idle_cores() {
  const size_t cores = usable_cores();
  size_t running = 1;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    double a, b, c;
    unsigned long r = 1, total = 0;
    if (std::fscanf(f, "%lf %lf %lf %lu/%lu", &a, &b, &c, &r, &total) == 5) running = r;
    std::fclose(f);
  }
  const size_t others = running > 0 ? running - 1 : 0;
  return others >= cores ? 1 : cores - others;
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
