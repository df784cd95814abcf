// Large analysis work spread over the cores: job(i) for every i below n, handed out one at a time
// to at most `limit` threads (and never more than the machine's cores); each job writes only its
// own results. One job, or one core, runs on the calling thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace kv::workspace {

// Threads worth starting for `jobs` jobs.
inline size_t worker_count(size_t jobs) {
  return std::min<size_t>(jobs, std::max(1u, std::thread::hardware_concurrency()));
}

template <class Job>
void run_each(size_t n, Job job, size_t limit = SIZE_MAX) {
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

}  // namespace kv::workspace
