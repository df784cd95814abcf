// Text helpers below every reader and writer: UTF-8 checks and decoding, the Unicode White_Space
// set with trimming and splitting on it, ASCII letter case and hexadecimal digits. Stateless.
//
// Three white-space sets exist in the system on purpose; only the first lives here:
//   - Unicode White_Space (this file): comment-line fields, TRC and BUSMASTER fields, payload
//     text typed by the user, DBC names, filter queries;
//   - the ASC frame-line separators (blank, tab, LF, FF, CR: no vertical tab), formats/asc;
//   - JSON's four (blank, tab, LF, CR), json/reader.
//
//   utf8_valid("\xC3\xA9") -> true       utf8_lossy("a\xFF") -> "a\uFFFD"
//   trim_white_space("\u3000 a b\t") -> "a b"
//   hex_digit('b') -> 11, hex_digit('g') -> -1
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// ---- UTF-8 ----

// The platform's text for a stream that is not UTF-8.
inline constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

// Length of the invalid UTF-8 sequence at the start of `s` (0 when a valid character starts
// there): the longest prefix of a well-formed sequence, at least 1 byte.
size_t utf8_invalid_prefix(std::string_view s);
// Whether the whole text is well-formed UTF-8 (no surrogates, no overlong forms).
bool utf8_valid(std::string_view s);
// The text with every invalid UTF-8 part replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);
// Appends the UTF-8 form of a code point (below 0x110000, not a surrogate).
void append_utf8(std::string& out, uint32_t cp);
// The character that starts at s[i], advancing i past it; an invalid sequence gives U+FFFD and
// advances over its maximal invalid prefix (as utf8_lossy replaces it).
char32_t decode_utf8(std::string_view s, size_t& i);
// The first `n` characters of a UTF-8 text.
std::string_view first_chars(std::string_view s, size_t n);

// ---- Unicode White_Space ----

// Tab, LF, VT, FF, CR, blank, U+0085, U+00A0, U+1680, U+2000-200A, U+2028, U+2029, U+202F,
// U+205F and U+3000.
bool is_white_space(char32_t c);
// Byte length of the White_Space character that starts at text[i] in UTF-8, or 0.
size_t white_space_at(std::string_view text, size_t i);
bool has_white_space(std::string_view text);
// `text` without the White_Space at its start, at its end, or at both ends.
std::string_view trim_leading_white_space(std::string_view text);
std::string_view trim_trailing_white_space(std::string_view text);
std::string_view trim_white_space(std::string_view text);
// The next run of non-White_Space characters of `rest`, which then starts after it; empty when
// only White_Space is left.
std::string_view next_white_space_field(std::string_view& rest);
// The pieces between runs of White_Space, none empty (into `out`, which is cleared first).
void split_white_space(std::string_view text, std::vector<std::string_view>& out);
std::vector<std::string_view> split_white_space(std::string_view text);
// The pieces between the separators, empty pieces kept ("a,,b," gives a, "", b, "").
std::vector<std::string_view> split_at(std::string_view text, char separator);

// ---- ASCII ----

// Copies with the ASCII letters A-Z lowered (or a-z raised); other bytes unchanged.
std::string lower_ascii(std::string_view text);
std::string upper_ascii(std::string_view text);
// Whether `text`, with ASCII letters lowered, equals `lower` (or ends with `lower_suffix`), both
// given in lower case.
bool equals_lowered(std::string_view text, std::string_view lower);
bool ends_with_lowered(std::string_view text, std::string_view lower_suffix);

// ---- Hexadecimal digits ----

inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
// The value of each byte as a hexadecimal digit (either case), 0xFF for every other byte; the
// table form serves the line readers' inner loops.
inline constexpr std::array<uint8_t, 256> kHexDigitValue = [] {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = 0xFF;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<uint8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<uint8_t>(c - 'a' + 10);
  return t;
}();
// 0-15 for 0-9, A-F, a-f; -1 for anything else (an int, so a JSON reader's -1 for the end of
// its input is no digit either).
inline int hex_digit(int c) {
  if (c < 0 || c > 0xFF) return -1;
  uint8_t v = kHexDigitValue[static_cast<size_t>(c)];
  return v == 0xFF ? -1 : v;
}
inline int hex_digit(char c) { return hex_digit(static_cast<int>(static_cast<unsigned char>(c))); }

// ---- Numbers written into a text (no temporary) ----

// Decimal without leading zeros: 0, 42, 18446744073709551615.
inline void append_decimal(std::string& out, uint64_t v) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}
inline void append_signed_decimal(std::string& out, int64_t v) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}
// Upper-case hexadecimal without "0x" and without leading zeros: 0x7 gives 7, 0x1abc gives 1ABC.
inline void append_upper_hex(std::string& out, uint64_t v) {
  char buf[16];
  char* p = buf + sizeof buf;
  do {
    *--p = kUpperHexDigits[v & 0xF];
    v >>= 4;
  } while (v);
  out.append(p, buf + sizeof buf);
}

}  // namespace kv
