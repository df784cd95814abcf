/*
 * Turns a JSON value tree into a Content tree, words a Content for messages, and reads an object
 * key's text as a JSON number. The conversion and the wording each branch on the value's kind; the
 * key reader first checks the spelling by hand and then converts, trying integers before floating
 * point.
 */
#include "records/sources.h"

#include <charconv>
#include <cstdlib>

#include "json/describe.h"

namespace kv::records {

// Recurses into arrays and objects, so the call depth follows the nesting of the input. Object
// entries are appended in iteration order, with no merging of equal keys here.
Content Content::from_value(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::Null: return Content();
    case json::Kind::Bool: return boolean(v.as_bool());
    case json::Kind::UInt: return uint(v.as_uint());
    case json::Kind::Int: return sint(v.as_int());
    case json::Kind::Float: return real(v.as_float());
    case json::Kind::String: return string(v.as_string());
    case json::Kind::Array: {
      Seq s;
      s.reserve(v.as_array().size());
      for (const auto& e : v.as_array()) s.push_back(from_value(e));
      return seq(std::move(s));
    }
    case json::Kind::Object: {
      Map m;
      m.reserve(v.as_object().size());
      for (const auto& [k, e] : v.as_object()) m.emplace_back(k, from_value(e));
      return map(std::move(m));
    }
    // Raw text is parsed first and its tree converted like the rest; text that does not parse
    // becomes null, so the caller sees no error from here.
    case json::Kind::Raw: {
      auto tree = json::parse(v.raw_text());
      return tree ? from_value(*tree) : Content();
    }
  }
  return Content();
}

// Scalars go to the json helpers with their value, while containers give just a type word, so the
// text does not grow with their contents.
std::string describe(const Content& c) {
  switch (c.kind()) {
    case Content::Kind::Null: return "null";
    case Content::Kind::Bool: return json::describe_bool(c.as_bool());
    case Content::Kind::UInt: return json::describe_uint(c.as_uint());
    case Content::Kind::Int: return json::describe_int(c.as_int());
    case Content::Kind::Float: return json::describe_float(c.as_float());
    case Content::Kind::String: return json::describe_string(c.as_string());
    case Content::Kind::Seq: return "sequence";
    case Content::Kind::Map: return "map";
  }
  return "null";
}

namespace detail {

std::string elements_in_sequence(size_t count) {
  return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

// JSON number grammar over the whole key: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
Result<json::Number> number_from_key(std::string_view key) {
  // This scan has to come before from_chars, which would also accept "01", "inf" or "nan". An
  // empty key or a lone "-" fails at the first digit test.
  size_t i = 0, n = key.size();
  auto digit = [&](size_t j) { return j < n && key[j] >= '0' && key[j] <= '9'; };
  if (i < n && key[i] == '-') ++i;
  if (!digit(i)) return fail(std::string(kNumberKey));
  // A leading zero ends the integer part: "01" stops at index 1 and is refused by the full-length
  // test below.
  if (key[i] == '0') ++i;
  else
    while (digit(i)) ++i;
  bool is_float = false;
  if (i < n && key[i] == '.') {
    ++i;
    if (!digit(i)) return fail(std::string(kNumberKey));
    while (digit(i)) ++i;
    is_float = true;
  }
  if (i < n && (key[i] == 'e' || key[i] == 'E')) {
    ++i;
    if (i < n && (key[i] == '+' || key[i] == '-')) ++i;
    if (!digit(i)) return fail(std::string(kNumberKey));
    while (digit(i)) ++i;
    is_float = true;
  }
  if (i != n) return fail(std::string(kNumberKey));

  json::Number num;
  const char* b = key.data();
  const char* e = key.data() + n;
  if (!is_float) {
    // Reading key[0] is in bounds, since the scan has found at least one digit.
    if (key[0] == '-') {
      int64_t v = 0;
      auto [p, ec] = std::from_chars(b, e, v);
      if (ec == std::errc() && p == e) {
        if (v == 0) {  // "-0" is the float -0.0
          num.kind = json::Number::Kind::Float;
          num.f = -0.0;
          return num;
        }
        num.kind = json::Number::Kind::Int;
        num.i = v;
        return num;
      }
    } else {
      // 18446744073709551615 still fits here; one more makes from_chars fail, and the key falls
      // through to become a float near 1.8e19.
      uint64_t v = 0;
      auto [p, ec] = std::from_chars(b, e, v);
      if (ec == std::errc() && p == e) {
        num.kind = json::Number::Kind::UInt;
        num.u = v;
        return num;
      }
    }
  }
  // A float, or an integer outside both integer ranges.
  double f = 0;
  auto [p, ec] = std::from_chars(b, e, f);
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports underflow as out of range too; only overflow is refused.
    double probe = std::strtod(std::string(key).c_str(), nullptr);
    // "1e400" comes back infinite and is refused, while "1e-400" comes back as zero or nearly so
    // and is kept.
    if (std::isinf(probe)) return fail(std::string("number out of range"));
    f = probe;
  } else if (ec != std::errc() || p != e) {
    return fail(std::string(kNumberKey));
  }
  num.kind = json::Number::Kind::Float;
  num.f = f;
  return num;
}

}  // namespace detail
}  // namespace kv::records
