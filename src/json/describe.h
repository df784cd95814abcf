// The texts of the serializer conventions: descriptions of values met, float formatting, and the
// record-reading error texts. Shared by the value-tree and the text readers so every text comes
// from one place.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "json/value.h"

namespace kv::json {

// Shortest round-trip text of a finite float: "1500.0", "0.001234", "1e16", "1.5e-7".
// Whole numbers below 1e16 in magnitude keep ".0"; an exponent is used when the decimal
// exponent lies outside 1e-5 .. 1e16. Non-finite values give "NaN", "inf", "-inf".
std::string format_float(double f);
// Appends the same text.
void append_float(std::string& out, double f);
// Writes the same text into `out` (at least 32 bytes); returns the end.
char* float_chars(char* out, double f);

// Descriptions of the value met.
std::string describe_uint(uint64_t u);          // integer `5`
std::string describe_int(int64_t i);            // integer `-1`
std::string describe_float(double f);           // floating point `1.0`
std::string describe_string(std::string_view);  // string "a\"b"
std::string describe_bool(bool b);              // boolean `true`
// null, boolean, integer, floating point, string, "sequence", "map".
std::string describe(const Value& v);

// Error texts (no position).
std::string missing_field(std::string_view key);    // missing field `key`
std::string duplicate_field(std::string_view key);  // duplicate field `key`
std::string invalid_length(uint64_t n, std::string_view expected);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
// unknown variant `x`, expected <list>: one name `a`; two `a` or `b`; more: one of `a`, `b`, `c`.
std::string unknown_variant(std::string_view met, std::span<const std::string_view> names);
// "struct Key with 3 elements" ("element" for a count of one).
std::string struct_with(std::string_view name, size_t count);

// The text reader's own messages (the position suffix is added by the reader).
namespace syntax {
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kExpectedDoubleQuote = "expected `\"`";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kExpectedNumericKey =
    "invalid value: expected key to be a number in quotes";
inline constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
}  // namespace syntax

}  // namespace kv::json
