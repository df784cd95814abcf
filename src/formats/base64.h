// Base64 with the standard alphabet and "=" padding. Decoding is strict: the length must be a
// multiple of four, padding canonical (unused bits zero, at most two "=" and only at the end),
// and no character outside the alphabet is accepted, so that every text has one meaning.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kv::formats {

std::string base64_encode(std::span<const uint8_t> bytes);
inline std::string base64_encode(std::string_view text) {
  return base64_encode({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}
void base64_append(std::string& out, std::string_view bytes);

// Fails with "Base64 无效".
Result<std::string> base64_decode(std::string_view text);

}  // namespace kv::formats
