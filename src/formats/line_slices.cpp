#include "formats/line_slices.h"

#include <cstring>

namespace kv::formats {

namespace {

// Bytes read past a slice's nominal end in the first go, enough for its last line as a rule.
constexpr size_t kTail = 4096;

const char* find_lf(const char* p, size_t n) {
  return static_cast<const char*>(std::memchr(p, '\n', n));
}
const char* find_last_lf(const char* p, size_t n) {
  return static_cast<const char*>(::memrchr(p, '\n', n));
}

}  // namespace

Result<LineSlice> slice_lines(const ByteStream& source, uint64_t a, uint64_t b) {
  const bool to_end = b == LineSlice::kToEnd;
  const uint64_t from = a == 0 ? 0 : a - 1;  // the byte before a tells whether a line starts at a
  const uint64_t known = source.size() > from ? source.size() - from : 0;
  uint64_t want = (to_end ? known : b - from) + kTail;
  for (;;) {
    LineSlice slice;
    std::string_view v = KV_TRY(source.read_at(from, static_cast<size_t>(want), slice.storage));
    const bool whole = v.size() < want;  // the read reached the end of the source
    // Index in v of the byte at offset b - 1 (past v when the source ends before it).
    const size_t before_b =
        to_end ? v.size() : static_cast<size_t>(std::min<uint64_t>(b - 1 - from, v.size()));
    // The first line that starts at or after a: after the first line feed in [a - 1, b - 1).
    size_t start = 0;
    if (a != 0) {
      if (to_end && !whole) {
        want *= 2;
        continue;
      }
      const char* lf = find_lf(v.data(), before_b);
      if (!lf) {
        slice.begin = slice.end = a;  // no line starts here
        return slice;
      }
      start = static_cast<size_t>(lf - v.data()) + 1;
    }
    size_t end;
    if (to_end) {
      if (!whole) {
        want *= 2;
        continue;
      }
      end = v.size();
    } else {
      // The last line that starts before b: after the last line feed in [start, b - 1).
      size_t last = start;
      if (before_b > start) {
        if (const char* lf = find_last_lf(v.data() + start, before_b - start))
          last = static_cast<size_t>(lf - v.data()) + 1;
      }
      // It ends at the first line feed from b - 1 on; the line loop refuses a line longer than the
      // cap, and needs no more of one than that to do so.
      const size_t cap = last + kMaxLine + 1;
      const size_t seek = std::min(before_b, cap);
      const char* lf = seek < std::min(v.size(), cap)
                           ? find_lf(v.data() + seek, std::min(v.size(), cap) - seek)
                           : nullptr;
      if (lf) {
        end = static_cast<size_t>(lf - v.data()) + 1;
      } else if (whole || v.size() >= cap) {
        end = std::min(v.size(), cap);
      } else {
        want = std::min<uint64_t>(want * 2, cap);
        continue;
      }
    }
    slice.begin = from + start;
    slice.end = from + end;
    if (source.is_memory()) {
      slice.view = v.substr(start, end - start);
    } else {
      slice.owned = true;
      slice.text_at = start;
    }
    return slice;
  }
}

}  // namespace kv::formats
