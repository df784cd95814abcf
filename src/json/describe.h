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
std::string format_float(double f);

// Descriptions of the value met.
std::string describe_uint(uint64_t u);         // integer `5`
std::string describe_int(int64_t i);           // integer `-1`
std::string describe_float(double f);          // floating point `1.0`
std::string describe_string(std::string_view); // string "a\"b"
std::string describe_bool(bool b);             // boolean `true`
// null, boolean, integer, floating point, string, "sequence", "map".
std::string describe(const Value& v);

// Error texts (no position).
std::string missing_field(std::string_view key);       // missing field `key`
std::string duplicate_field(std::string_view key);     // duplicate field `key`
std::string invalid_length(uint64_t n, std::string_view expected);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
// unknown variant `x`, expected <list>: one name `a`; two `a` or `b`; more: one of `a`, `b`, `c`.
std::string unknown_variant(std::string_view met, std::span<const std::string_view> names);
// "struct Key with 3 elements" ("element" for a count of one).
std::string struct_with(std::string_view name, size_t count);

}  // namespace kv::json
