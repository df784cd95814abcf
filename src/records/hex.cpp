#include "records/hex.h"

#include <array>

namespace kv {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

constexpr std::array<uint8_t, 16> kDlcLen = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};

int nibble(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

size_t white_space_at(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  size_t left = s.size() - i;
  if (c == 0xC2 && left >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c == 0xE1 && left >= 3 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && left >= 3) {
    if (b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 ||
                         b(2) == 0xAF))
      return 3;  // U+2000-200A, U+2028, U+2029, U+202F
    if (b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  }
  if (c == 0xE3 && left >= 3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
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

std::string_view next_white_space_field(std::string_view& rest) {
  rest = trim_leading_white_space(rest);
  size_t j = 0;
  while (j < rest.size() && !white_space_at(rest, j)) ++j;
  std::string_view field = rest.substr(0, j);
  rest.remove_prefix(j);
  return field;
}

std::string_view trim_white_space(std::string_view s) {
  s = trim_leading_white_space(s);
  // From the end: a whitespace character of 3, 2 or 1 bytes that ends exactly at the end.
  for (;;) {
    size_t n = s.size();
    if (n >= 3 && white_space_at(s, n - 3) == 3) s.remove_suffix(3);
    else if (n >= 2 && white_space_at(s, n - 2) == 2) s.remove_suffix(2);
    else if (n >= 1 && white_space_at(s, n - 1) == 1) s.remove_suffix(1);
    else break;
  }
  return s;
}

void append_hex_bytes(std::string& out, std::span<const uint8_t> bytes) {
  out.reserve(out.size() + bytes.size() * 3);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(' ');
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0xF]);
  }
}

std::string hex_bytes(std::span<const uint8_t> bytes) {
  std::string out;
  append_hex_bytes(out, bytes);
  return out;
}

std::string ascii_text(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (uint8_t b : bytes) out.push_back(b >= 32 && b <= 126 ? static_cast<char>(b) : '.');
  return out;
}

Result<Payload> parse_hex(std::string_view text) {
  // Common case: nothing but hex digit pairs (a candump payload field).
  if (text.size() % 2 == 0 && text.size() <= 128) {
    uint8_t bytes[64];
    bool ok = true;
    for (size_t i = 0; ok && i < text.size(); i += 2) {
      int hi = nibble(static_cast<unsigned char>(text[i]));
      int lo = nibble(static_cast<unsigned char>(text[i + 1]));
      ok = hi >= 0 && lo >= 0;
      if (ok) bytes[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
    }
    if (ok) return Payload(std::span<const uint8_t>(bytes, text.size() / 2));
  }
  // First pass: count what is left after whitespace and test it; second pass: decode.
  size_t count = 0;
  bool ascii = true;
  for (size_t i = 0; i < text.size();) {
    if (size_t ws = white_space_at(text, i)) {
      i += ws;
      continue;
    }
    ascii = ascii && static_cast<unsigned char>(text[i]) < 0x80;
    ++count;
    ++i;
  }
  if (count % 2 != 0 || count > 128 || !ascii) return fail("HEX 请按完整字节输入");
  Payload out;
  out.reserve(count / 2);
  int hi = -2;  // -2: waiting for the first digit of a pair
  for (size_t i = 0; i < text.size();) {
    if (size_t ws = white_space_at(text, i)) {
      i += ws;
      continue;
    }
    int d = nibble(static_cast<unsigned char>(text[i]));
    ++i;
    if (hi == -2) {
      hi = d;
      continue;
    }
    if (hi < 0 || d < 0) return fail("无效 HEX");
    out.push_back(static_cast<uint8_t>(hi << 4 | d));
    hi = -2;
  }
  return out;
}

Result<uint8_t> dlc_from_len(size_t len) {
  if (len <= 8) return static_cast<uint8_t>(len);
  for (uint8_t d = 9; d < 16; ++d)
    if (kDlcLen[d] == len) return d;
  return fail("CAN 数据长度非法");
}

size_t len_from_dlc(uint8_t dlc) { return kDlcLen[dlc < 16 ? dlc : 15]; }

}  // namespace kv
