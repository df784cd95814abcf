// Strict number reading from text with the English failure texts users see from every reader
// (DBC, LDF, attribute values). One place produces them so the wording never drifts:
//   "cannot parse integer from empty string", "invalid digit found in string",
//   "number too large to fit in target type", "number too small to fit in target type",
//   "cannot parse float from empty string", "invalid float literal".
// Nothing is trimmed: a blank anywhere is an invalid digit (callers trim where their format says).
//
//   parse_uint<uint8_t>("255") -> 255        parse_uint<uint8_t>("256") -> too large
//   parse_uint<uint32_t>("+7") -> 7          parse_uint<uint32_t>("-1") -> invalid digit
//   parse_int<int64_t>("-12")  -> -12        parse_int<int64_t>("-") -> invalid digit
//   parse_float("1e3") -> 1000, ".5", "5.", "inf", "NaN" read; "1,5" -> invalid float literal
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

#include "core/error.h"
#include "core/text.h"

namespace kv::number_text {

__extension__ typedef __int128 Int128;

inline constexpr const char* kEmptyInt = "cannot parse integer from empty string";
inline constexpr const char* kInvalidDigit = "invalid digit found in string";
inline constexpr const char* kTooLarge = "number too large to fit in target type";
inline constexpr const char* kTooSmall = "number too small to fit in target type";
inline constexpr const char* kEmptyFloat = "cannot parse float from empty string";
inline constexpr const char* kInvalidFloat = "invalid float literal";

// Decimal digits with one optional leading "+", at most `max`.
Result<uint64_t> parse_unsigned(std::string_view text, uint64_t max);
// Decimal digits with one optional leading "+" or "-", within [min, max].
Result<int64_t> parse_signed(std::string_view text, int64_t min, int64_t max);
// Signed 128-bit decimal (attribute values of the integer kinds).
Result<Int128> parse_i128(std::string_view text);
// Hexadecimal digits (no prefix) with one optional leading "+", at most 2^64 - 1.
Result<uint64_t> parse_hex_u64(std::string_view text);
// A decimal floating-point literal: optional sign, digits with optional point and fraction (one
// side may be empty), optional exponent; or "inf", "infinity", "nan" in any case. Values beyond
// the range become infinity or zero, as a correctly rounded reader gives them.
Result<double> parse_float(std::string_view text);

// Up to 9 decimal digits and nothing else (no sign), at most `max`: the common case of the
// readers' inner loops, read inline. False for anything else.
inline bool plain_unsigned(std::string_view text, uint64_t max, uint64_t& v) {
  if (text.empty() || text.size() > 9) return false;
  v = 0;
  bool digits = true;
  for (char c : text) {
    const unsigned d = static_cast<unsigned>(c - '0');
    digits = digits && d < 10;
    v = v * 10 + d;
  }
  return digits && v <= max;
}

// Up to 8 hexadecimal digits and nothing else (no sign), at most `max`; false for anything else.
inline bool plain_hex(std::string_view text, uint64_t max, uint64_t& v) {
  if (text.empty() || text.size() > 8) return false;
  v = 0;
  bool digits = true;
  for (char c : text) {
    const uint8_t d = kHexDigitValue[static_cast<unsigned char>(c)];
    digits = digits && d < 16;
    v = v << 4 | (d & 0xF);
  }
  return digits && v <= max;
}

template <class T> Result<T> parse_uint(std::string_view text) {
  static_assert(std::is_unsigned_v<T>);
  if (uint64_t v; plain_unsigned(text, std::numeric_limits<T>::max(), v)) return static_cast<T>(v);
  auto v = parse_unsigned(text, std::numeric_limits<T>::max());
  if (!v) return std::unexpected(std::move(v).error());
  return static_cast<T>(*v);
}

// Hexadecimal as parse_hex_u64, at most the largest T.
template <class T> Result<T> parse_hex_uint(std::string_view text) {
  static_assert(std::is_unsigned_v<T>);
  if (uint64_t v; plain_hex(text, std::numeric_limits<T>::max(), v)) return static_cast<T>(v);
  auto v = parse_hex_u64(text);
  if (!v) return std::unexpected(std::move(v).error());
  if (*v > std::numeric_limits<T>::max()) return std::unexpected(Error(kTooLarge));
  return static_cast<T>(*v);
}

template <class T> Result<T> parse_int(std::string_view text) {
  static_assert(std::is_signed_v<T>);
  auto v = parse_signed(text, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
  if (!v) return std::unexpected(std::move(v).error());
  return static_cast<T>(*v);
}

}  // namespace kv::number_text
