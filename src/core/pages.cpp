#include "core/pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace kv {

void prefault(void* p, size_t n) {
#ifdef MADV_POPULATE_WRITE
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t from = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
  const uintptr_t to = reinterpret_cast<uintptr_t>(p) + n;
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)n;
#endif
}

void advise_huge_pages(void* p, size_t n) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t huge = uintptr_t{2} << 20;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + huge - 1) & ~(huge - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + n) & ~(huge - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

void FaultAhead::publish(char* from, char* until) {
  const uintptr_t f = reinterpret_cast<uintptr_t>(from), u = reinterpret_cast<uintptr_t>(until);
  std::lock_guard lock(m_);
  // A buffer that moved, or a writer that overtook the helpers, starts afresh at `from`.
  if (next_ < f || next_ > u) next_ = f;
  until_ = u;
}

void FaultAhead::help(size_t step) {
  uintptr_t from;
  size_t n;
  {
    std::lock_guard lock(m_);
    if (next_ >= until_) return;
    from = next_;
    n = std::min<size_t>(step, static_cast<size_t>(until_ - next_));
    next_ += n;
  }
  // The buffer may have moved meanwhile: faulting in what it left is harmless.
  prefault(reinterpret_cast<void*>(from), n);
}

}  // namespace kv
