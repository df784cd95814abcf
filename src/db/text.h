// UTF-8 text helpers of the DBC reader and the attribute checks: Unicode white space (the
// White_Space property), trimming, splitting and cutting by characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::db_text {

bool is_space(char32_t c);
// Decodes one character at `i` (advancing it); an invalid byte decodes as itself (not a space).
char32_t next_char(std::string_view s, size_t& i);
std::string_view trim(std::string_view s);
std::string_view trim_end(std::string_view s);
std::string_view trim_start(std::string_view s);
bool has_space(std::string_view s);
// Pieces between runs of white space, none empty.
std::vector<std::string_view> split_ws(std::string_view s);
// The first `n` characters (Unicode scalar values).
std::string_view first_chars(std::string_view s, size_t n);

}  // namespace kv::db_text

namespace kv::db_text {

// The shortest decimal text that reads back to the same double, in plain positional notation:
// no exponent, no point for integral values, "-" only for negatives ("-0" for negative zero).
// 1 -> "1", 0.01 -> "0.01", 1e-7 -> "0.0000001", 1e21 -> "1000000000000000000000".
std::string plain_number(double v);

}  // namespace kv::db_text
