// Heap allocations of the benchmarks' own threads: each thread counts only while it says so, so a
// benchmark can count one thread's work (a wire step, an engine step, the recorder's loop)
// however many other threads run beside it.
#pragma once

#include <cstdint>

namespace kv::benchmarks {

// Starts or stops counting the calling thread's allocations.
void count_allocations(bool on);
// Allocations counted so far, over all threads.
uint64_t allocations();

// Counts the calling thread's allocations while in scope.
class CountedScope {
 public:
  CountedScope() { count_allocations(true); }
  ~CountedScope() { count_allocations(false); }
  CountedScope(const CountedScope&) = delete;
  CountedScope& operator=(const CountedScope&) = delete;
};

}  // namespace kv::benchmarks
