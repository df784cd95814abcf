/*
 * Builds the wording for values and errors met while reading JSON. describe picks a text by the
 * kind of a value and leaves numbers and strings to the describe_ functions, while the error
 * builders place such a text into a sentence. All float text comes from float_chars, which writes
 * into a caller's buffer; append_float and format_float wrap it. Strings are decoded one code
 * point at a time and escaped where debug_escaped says so. No state is kept between calls.
 */
#include "json/describe.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "core/text.h"

namespace kv::json {

namespace {

// Characters the debug form of a text shows as \u{..}: controls, format and separator
// characters, private use, non-characters, the unassigned planes and the common combining
// marks (which would otherwise attach to the opening quote). Not the White_Space set of
// core/text: it holds most of that set (not the blank) and much that is no white space.
bool debug_escaped(uint32_t c) {
  // Both ends are inclusive.
  struct Range {
    uint32_t lo, hi;
  };
  static constexpr Range kRanges[] = {
      {0x00, 0x1F},       {0x7F, 0xA0},       {0xAD, 0xAD},       {0x300, 0x36F},
      {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},     {0x70F, 0x70F},
      {0x1680, 0x1680},   {0x180E, 0x180E},   {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF},
      {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},
      {0x20D0, 0x20FF},   {0x3000, 0x3000},   {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},
      {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
      {0xFFFE, 0xFFFF},   {0x40000, 0xDFFFF}, {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
  };
  // Printable ASCII leaves before the table scan. The quote and the backslash pass here too, since
  // describe_string has already escaped them.
  if (c >= 0x20 && c < 0x7F) return false;
  // The last two code points of every plane are non-characters. The mask ignores the plane:
  // 0x1FFFE & 0xFFFE gives 0xFFFE, though no range of the table holds 0x1FFFE.
  if ((c & 0xFFFE) == 0xFFFE) return true;
  for (const auto& r : kRanges)
    if (c >= r.lo && c <= r.hi) return true;
  return false;
}

}  // namespace

char* float_chars(char* out, double f) {
  // Captures `out` by reference, so each call moves the end that the function returns.
  auto put = [&](std::string_view t) {
    std::memcpy(out, t.data(), t.size());
    out += t.size();
  };
  if (std::isnan(f)) {
    put("NaN");
    return out;
  }
  if (std::isinf(f)) {
    put(f > 0 ? "inf" : "-inf");
    return out;
  }
  // Tests the sign bit, not f < 0, so that negative zero gives "-0.0". NaN has returned by now and
  // never gets a sign.
  if (std::signbit(f)) *out++ = '-';
  if (f == 0) {
    put("0.0");
    return out;
  }
  // Shortest digits from the scientific form "d.ddde+XX", then laid out by magnitude.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(f), std::chars_format::scientific);
  char digits[20];
  int length = 0;
  const char* p = buf;
  for (; p < r.ptr && *p != 'e'; ++p)
    if (*p != '.') digits[length++] = *p;
  int exp10 = 0;
  // from_chars accepts a minus but no plus, so a '+' after the 'e' is stepped over.
  std::from_chars(p + 1 + (p[1] == '+'), r.ptr, exp10);
  const int kk = exp10 + 1;  // 10^(kk-1) <= |f| < 10^kk
  // Zeros to append after the digits; negative when the point falls inside or before them. 1500
  // has digits "15" and exp10 3, so kk = 4 and k = 2: "15", "00", ".0".
  const int k = kk - length;
  std::string_view d(digits, length);
  if (k >= 0 && kk <= 16) {
    put(d);
    std::memset(out, '0', k);
    out += k;
    put(".0");
  } else if (kk > 0 && kk <= 16) {
    // The point splits the digits: 12.5 has digits "125" and kk = 2, giving "12", ".", "5".
    put(d.substr(0, kk));
    *out++ = '.';
    put(d.substr(kk));
  } else if (kk > -5 && kk <= 0) {
    // -kk zeros stand between the point and the first digit: 0.001234 has kk = -2, giving "0.",
    // "00", "1234".
    put("0.");
    std::memset(out, '0', -kk);
    out += -kk;
    put(d);
  } else {
    *out++ = d[0];
    // A single digit takes no point: "1e16", not "1.e16".
    if (length > 1) {
      *out++ = '.';
      put(d.substr(1));
    }
    *out++ = 'e';
    out = std::to_chars(out, out + 8, kk - 1).ptr;
  }
  return out;
}

void append_float(std::string& out, double f) {
  char buf[32];
  // float_chars writes no terminator; the end it returns bounds the text.
  out.append(buf, float_chars(buf, f));
}

std::string format_float(double f) {
  std::string s;
  append_float(s, f);
  return s;
}

std::string describe_uint(uint64_t u) { return fmt::format("integer `{}`", u); }
std::string describe_int(int64_t i) { return fmt::format("integer `{}`", i); }
std::string describe_float(double f) { return "floating point `" + format_float(f) + "`"; }
std::string describe_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }

std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  // Eight characters of opening text and the closing quote: exact when nothing is escaped.
  out.reserve(s.size() + 9);
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    // decode_utf8 moves i past the code point, so start to i spans its bytes in the source.
    uint32_t c = decode_utf8(s, i);
    switch (c) {
      // Each `continue` goes on with the while loop, skipping the general escape below.
      case '\0': out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    if (debug_escaped(c)) out += fmt::format("\\u{{{:x}}}", c);
    else out.append(s.substr(start, i - start));
  }
  out.push_back('"');
  return out;
}

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return describe_bool(v.as_bool());
    case Kind::UInt: return describe_uint(v.as_uint());
    case Kind::Int: return describe_int(v.as_int());
    case Kind::Float: return describe_float(v.as_float());
    case Kind::String: return describe_string(v.as_string());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "null";
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_field(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}
std::string invalid_length(uint64_t n, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", n, expected);
}
// `found` goes in as given, without added backquotes, because texts from describe bring their own.
std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string unknown_variant(std::string_view met, std::span<const std::string_view> names) {
  std::string out = fmt::format("unknown variant `{}`, ", met);
  // An empty list replaces the "expected" part: "unknown variant `x`, there are no variants".
  if (names.empty()) return out + "there are no variants";
  out += "expected ";
  if (names.size() == 1) return out + fmt::format("`{}`", names[0]);
  if (names.size() == 2) return out + fmt::format("`{}` or `{}`", names[0], names[1]);
  out += "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

std::string struct_with(std::string_view name, size_t count) {
  return fmt::format("struct {} with {} element{}", name, count, count == 1 ? "" : "s");
}

}  // namespace kv::json
