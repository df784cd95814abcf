/*
 * Runs submitted jobs in queue order, starting a worker when the idle ones cannot cover the queue.
 * One mutex guards the queue, the threads, the idle count and the stop flag, and is released while
 * a job runs.
 */
#include "shell/pool.h"

#include <system_error>

namespace kv::shell {

BlockingPool::BlockingPool(size_t max_threads) : max_threads_(max_threads ? max_threads : 1) {}

BlockingPool::~BlockingPool() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
    // Swapped out so that the join happens without the lock, which a worker needs to leave work().
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& t : threads) t.request_stop();
  // jthreads join here.
}

bool BlockingPool::submit(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  if (stopping_) return false;
  jobs_.push_back(std::move(job));
  // A notified worker counts as idle until it wakes, hence the comparison with the whole queue: 1
  // idle and 2 queued calls for another thread.
  if (idle_ >= jobs_.size()) {
    lock.unlock();
    wake_.notify_one();
    return true;
  }
  if (threads_.size() < max_threads_) {
    try {
      threads_.emplace_back([this](std::stop_token st) { work(st); });
    } catch (const std::system_error&) {
      // Without a worker nothing would take the job; the lock is still held, so the back entry is
      // this one.
      if (threads_.empty()) {
        jobs_.pop_back();
        return false;
      }
    }
  }
  lock.unlock();
  wake_.notify_one();
  return true;
}

void BlockingPool::work(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (jobs_.empty()) {
      ++idle_;
      bool woke = wake_.wait(lock, stop, [&] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (!woke) break;  // asked to stop
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    // An exception that leaves the job ends the process, so jobs must catch their own.
    job();
    lock.lock();
  }
}

}  // namespace kv::shell
