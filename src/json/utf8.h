// UTF-8 checks shared by the reader (texts must be valid) and the writers (invalid parts are
// replaced by U+FFFD, one replacement per maximal invalid part).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv::json {

// Length of the invalid UTF-8 sequence at the start of `s` (0 when a valid character starts
// there): the longest prefix of a well-formed sequence, at least 1 byte.
size_t utf8_invalid_prefix(std::string_view s);
// Whether the whole text is well-formed UTF-8 (no surrogates, no overlong forms).
bool utf8_valid(std::string_view s);
// The text with every invalid UTF-8 part replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);
// Appends the UTF-8 form of a code point (below 0x110000, not a surrogate).
void append_utf8(std::string& out, uint32_t cp);

}  // namespace kv::json
