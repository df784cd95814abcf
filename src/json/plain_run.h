// Where the run of bytes a JSON text holds as they are ends: the scan both the reader and the
// writer of texts make, sixteen bytes at a time, since a log embedded in a project is a text of
// hundreds of megabytes.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv::json {

// The first byte of [p, e) that is '"', '\\' or a control character (with kStopHigh, also any
// byte beyond ASCII), or e. `high` gathers the bits of the bytes passed, so that a caller learns
// whether any was beyond ASCII.
template <bool kStopHigh>
const unsigned char* plain_run_end(const unsigned char* p, const unsigned char* e,
                                   unsigned char& high) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  const __m128i below_space = _mm_set1_epi8(0x1F);
  __m128i seen = _mm_setzero_si128();
  for (; e - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A control character is one the unsigned minimum with 0x1F leaves unchanged.
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                     _mm_cmpeq_epi8(_mm_min_epu8(v, below_space), v));
    int bits = _mm_movemask_epi8(stop);
    if constexpr (kStopHigh) bits |= _mm_movemask_epi8(v);
    if (bits) {
      const unsigned char* end = p + __builtin_ctz(static_cast<unsigned>(bits));
      if (_mm_movemask_epi8(seen)) high |= 0x80;
      for (; p < end; ++p) high |= *p;
      return end;
    }
    seen = _mm_or_si128(seen, v);
  }
  if (_mm_movemask_epi8(seen)) high |= 0x80;
#endif
  for (; p < e; ++p) {
    const unsigned char b = *p;
    if (b < 0x20 || b == '"' || b == '\\' || (kStopHigh && b >= 0x80)) break;
    high |= b;
  }
  return p;
}

}  // namespace kv::json
