#include "alloc_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

// GCC takes the free() of the replaced operator delete for a mismatch with operator new, which
// here is malloc().
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
thread_local bool counting = false;
std::atomic<uint64_t> counted{0};
}  // namespace

void* operator new(std::size_t n) {
  if (counting) counted.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace kv::benchmarks {

void count_allocations(bool on) { counting = on; }
uint64_t allocations() { return counted.load(std::memory_order_relaxed); }

}  // namespace kv::benchmarks
