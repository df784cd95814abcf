#include "records/hex.h"

#include <array>

#include "core/text.h"

namespace kv {

namespace {

constexpr std::array<uint8_t, 16> kDlcLen = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};

}  // namespace

void append_hex_bytes(std::string& out, std::span<const uint8_t> bytes) {
  out.reserve(out.size() + bytes.size() * 3);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(' ');
    out.push_back(kUpperHexDigits[bytes[i] >> 4]);
    out.push_back(kUpperHexDigits[bytes[i] & 0xF]);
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
      int hi = hex_digit(text[i]);
      int lo = hex_digit(text[i + 1]);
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
    int d = hex_digit(text[i]);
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
