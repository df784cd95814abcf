// How far a reader may spread one source over threads. The result never depends on these: a
// large source is cut into slices (whole lines of text, or BLF containers), read on up to
// `threads` threads and joined in file order; a small one is read on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/parallel.h"

namespace kv::formats {

struct ReadOptions {
  size_t threads = 0;                  // 0: one per core the process may use; 1: this thread
  uint64_t parallel_from = 512 << 10;  // smaller sources are read on the calling thread
  size_t slice = 32 << 10;             // bytes of text per slice

  // Threads to read on: those asked for, else the cores no other work is running on now.
  size_t pool() const { return threads ? threads : idle_cores(); }

  // Whether a source of `size` bytes is read in slices: not on one core unless asked for.
  bool sliced(uint64_t size) const {
    return size >= parallel_from && size > slice &&
           (threads > 1 || (threads == 0 && usable_cores() > 1));
  }
};

}  // namespace kv::formats
