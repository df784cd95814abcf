// The blocking worker pool that runs command bodies off the window thread. Threads are started
// on demand up to a cap, so a short request never waits behind a long import while the pool may
// still grow; dropping the pool waits for the jobs that run and drops those not begun.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kv::shell {

class BlockingPool {
 public:
  explicit BlockingPool(size_t max_threads = 64);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues a job; false when the pool is stopping or no thread could be started for it.
  bool submit(std::function<void()> job);

 private:
  void work(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::jthread> threads_;
  size_t max_threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace kv::shell
