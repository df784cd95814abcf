// Memory that is about to be written, faulted in ahead by a thread with time to spare, so that the
// thread that writes it copies at memory speed instead of taking a page fault every 4 KiB.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kv {

// Faults in the pages of [p, p + n) for writing without changing their content; does nothing
// where the system cannot (an old kernel, a range not mapped).
void prefault(void* p, size_t n);

// From this size on a store of records asks for huge pages. A huge page costs more to fault in
// than the 4 KiB pages it replaces (2 MiB found and cleared at once, far more when memory was
// just given back and the system must gather it again: a million-frame import took 0.08 s instead
// of 0.045 s right after another program freed 3 GB); it pays off only in unmapping, which for a
// store of hundreds of megabytes in 4 KiB pages takes tens of milliseconds at exit.
inline constexpr size_t kHugePagesFrom = size_t{128} << 20;

// Whether a store of `bytes` in all is worth huge pages (kHugePagesFrom).
inline bool huge_pages_pay(size_t bytes) { return bytes >= kHugePagesFrom; }

// Asks that [p, p + n) be backed by huge pages where the system offers them on request: a buffer of
// millions of records is then faulted in and given back a 2 MiB page at a time instead of 4 KiB.
// The caller decides whether that pays (huge_pages_pay).
void advise_huge_pages(void* p, size_t n);

// The stretch of a growing buffer that the writer will fill next, published by the writer and
// faulted in, a step at a time, by helpers.
class FaultAhead {
 public:
  static constexpr size_t kAhead = 1 << 20;

  // Writer: the next writes go to [from, until).
  void publish(char* from, char* until);
  // Writer: the next writes go to the room after the elements of `v`, up to `bytes` of it.
  template <class T> void publish_room(std::vector<T>& v, size_t bytes = kAhead) {
    const size_t until = std::min(v.capacity(), v.size() + bytes / sizeof(T));
    publish(reinterpret_cast<char*>(v.data() + v.size()),
            reinterpret_cast<char*>(v.data() + until));
  }
  // Helper: faults in the next step of what was published, if any is left.
  void help(size_t step = 256 << 10);

 private:
  std::mutex m_;
  uintptr_t next_ = 0, until_ = 0;
};

}  // namespace kv
