#include "core/text.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv {

// ---- UTF-8 ----

size_t utf8_invalid_prefix(std::string_view s) {
  auto at = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  auto cont = [](unsigned b) { return b >= 0x80 && b <= 0xBF; };
  unsigned b0 = at(0);
  if (b0 < 0x80) return 0;
  unsigned lo = 0x80, hi = 0xBF;
  size_t len;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  unsigned b1 = at(1);
  if (s.size() < 2 || b1 < lo || b1 > hi) return 1;
  for (size_t k = 2; k < len; ++k)
    if (k >= s.size() || !cont(at(k))) return k;
  return 0;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    if (size_t bad = utf8_invalid_prefix(s.substr(i))) {
      out += "\xEF\xBF\xBD";
      i += bad;
      continue;
    }
    size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

bool utf8_valid(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    // ASCII runs eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (utf8_invalid_prefix(s.substr(i))) return false;
    i += b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  }
  return true;
}

void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

char32_t decode_utf8(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  if (size_t bad = utf8_invalid_prefix(s.substr(i))) {
    i += bad;
    return 0xFFFD;
  }
  size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  char32_t c = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return c;
}

std::string_view first_chars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) decode_utf8(s, i);
  return s.substr(0, i);
}

// ---- Unicode White_Space ----

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

size_t white_space_at(std::string_view s, size_t i) {
  // The byte forms of the set above, without decoding: the readers test every byte.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  size_t left = s.size() - i;
  if (c == 0xC2 && left >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c == 0xE1 && left >= 3 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && left >= 3) {
    if (b(1) == 0x80 &&
        ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
      return 3;                                  // U+2000-200A, U+2028, U+2029, U+202F
    if (b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  }
  if (c == 0xE3 && left >= 3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

bool has_white_space(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i)
    if (white_space_at(s, i)) return true;
  return false;
}

std::string_view trim_leading_white_space(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t w = white_space_at(s, i);
    if (!w) break;
    i += w;
  }
  return s.substr(i);
}

std::string_view trim_trailing_white_space(std::string_view s) {
  // From the end: a White_Space character of 3, 2 or 1 bytes that ends exactly at the end.
  for (;;) {
    size_t n = s.size();
    if (n >= 3 && white_space_at(s, n - 3) == 3) s.remove_suffix(3);
    else if (n >= 2 && white_space_at(s, n - 2) == 2) s.remove_suffix(2);
    else if (n >= 1 && white_space_at(s, n - 1) == 1) s.remove_suffix(1);
    else break;
  }
  return s;
}

std::string_view trim_white_space(std::string_view s) {
  return trim_trailing_white_space(trim_leading_white_space(s));
}

std::string_view next_white_space_field(std::string_view& rest) {
  rest = trim_leading_white_space(rest);
  size_t j = 0;
  while (j < rest.size() && !white_space_at(rest, j)) ++j;
  std::string_view field = rest.substr(0, j);
  rest.remove_prefix(j);
  return field;
}

namespace {

#if defined(__SSE2__)
// Bit i set for each ASCII White_Space byte (blank, tab to carriage return) of the 16 at p, and in
// `high` for each byte above 0x7F.
inline unsigned ascii_white_space_bits(const char* p, unsigned& high) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i from_tab = _mm_sub_epi8(v, _mm_set1_epi8('\t'));
  const __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(from_tab, _mm_set1_epi8(4)), from_tab);
  const __m128i blanks = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
  high = static_cast<unsigned>(_mm_movemask_epi8(v));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(controls, blanks)));
}

// The split of an ASCII text from masks of where its fields start and end, 64 bytes at a time:
// no branch per byte, and no field waits for the scan of the one before it. False (with `out` in
// any state) for a text with a byte above 0x7F, left to the general split.
bool split_ascii_white_space(std::string_view s, std::vector<std::string_view>& out) {
  const char* const p = s.data();
  const size_t n = s.size();
  bool open = false;   // a field runs on from the 64 bytes before
  uint64_t carry = 0;  // 1 when the byte before these 64 is in a field
  size_t open_start = 0;
  for (size_t base = 0; base < n; base += 64) {
    const size_t len = std::min<size_t>(64, n - base);
    uint64_t space = 0, high = 0;
    for (size_t k = 0; k < len; k += 16) {
      unsigned h, w;
      if (len - k >= 16) {
        w = ascii_white_space_bits(p + base + k, h);
      } else if (n >= 16) {
        // The last 16 bytes of the text, shifted to the ones not yet seen.
        const size_t seen = 16 - (len - k);
        w = ascii_white_space_bits(p + n - 16, h) >> seen;
        h >>= seen;
      } else {
        char tail[16];
        std::memset(tail, ' ', sizeof tail);
        std::memcpy(tail, p + base + k, len - k);
        w = ascii_white_space_bits(tail, h);
      }
      space |= uint64_t{w} << k;
      high |= uint64_t{h} << k;
    }
    if (high) return false;
    if (len < 64) space |= ~uint64_t{0} << len;  // the end of the text ends its last field
    const uint64_t chars = ~space;
    const uint64_t before = chars << 1 | carry;
    uint64_t starts = chars & ~before;
    uint64_t ends = space & before;
    carry = chars >> 63;
    if (open) {
      if (!ends) continue;
      out.push_back(s.substr(open_start, base + __builtin_ctzll(ends) - open_start));
      ends &= ends - 1;
      open = false;
    }
    while (ends) {
      const size_t b = base + __builtin_ctzll(starts);
      const size_t e = base + __builtin_ctzll(ends);
      out.push_back(s.substr(b, e - b));
      starts &= starts - 1;
      ends &= ends - 1;
    }
    if (starts) {
      open_start = base + __builtin_ctzll(starts);
      open = true;
    }
  }
  if (open) out.push_back(s.substr(open_start));
  return true;
}
#endif

}  // namespace

void split_white_space(std::string_view s, std::vector<std::string_view>& out) {
  out.clear();
#if defined(__SSE2__)
  if (split_ascii_white_space(s, out)) return;
  out.clear();
#endif
  // ASCII bytes are judged inline; the trace readers split every line of a log.
  auto space = [&](size_t i) -> size_t {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return white_space_at(s, i);
  };
  const size_t n = s.size();
  size_t i = 0;
  for (;;) {
    while (i < n)
      if (size_t w = space(i)) i += w;
      else break;
    if (i == n) return;
    size_t j = i + 1;
    while (j < n && !space(j)) ++j;
    out.push_back(s.substr(i, j - i));
    i = j;
  }
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> out;
  split_white_space(s, out);
  return out;
}

std::vector<std::string_view> split_at(std::string_view s, char separator) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t at = s.find(separator);
    out.push_back(s.substr(0, at));
    if (at == s.npos) return out;
    s.remove_prefix(at + 1);
  }
}

// ---- ASCII ----

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool equals_lowered(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

bool ends_with_lowered(std::string_view text, std::string_view lower_suffix) {
  return text.size() >= lower_suffix.size() &&
         equals_lowered(text.substr(text.size() - lower_suffix.size()), lower_suffix);
}

}  // namespace kv
