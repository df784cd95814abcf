// The JSON value tree: null, bool, unsigned and signed 64-bit integers, f64, text, array and
// object. Objects keep their keys in ascending byte order; a non-negative integer is always held
// as unsigned (signed holds negative numbers only), so integers stay exact over both ranges.
//
// One more kind carries a value already written: its compact JSON text (Raw). Replies that hold a
// whole signal database or a log's marks carry them so, since their tree takes some forty bytes
// per byte of text; the writers copy the text as it stands. A raw value is only ever written: it
// has no members or elements to look at, and equals only a raw value of the same text.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kv::json {

class Value;
using Array = std::vector<Value>;
// std::string's ordering is byte order (char_traits<char> compares as unsigned char).
using Object = std::map<std::string, Value, std::less<>>;

enum class Kind { Null, Bool, UInt, Int, Float, String, Array, Object, Raw };

// The compact JSON text of one whole value, as the writers would write it.
struct RawText {
  std::string text;
  friend bool operator==(const RawText&, const RawText&) = default;
};

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : Value(SignedTag{}, i) {}
  Value(long i) : Value(SignedTag{}, i) {}
  Value(long long i) : Value(SignedTag{}, i) {}
  Value(unsigned u) : v_(static_cast<uint64_t>(u)) {}
  Value(unsigned long u) : v_(static_cast<uint64_t>(u)) {}
  Value(unsigned long long u) : v_(static_cast<uint64_t>(u)) {}
  // A float that is not finite becomes null, so every tree prints as JSON that reads back.
  Value(double f) {
    if (std::isfinite(f)) v_ = f;
  }
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}
  Value(RawText r) : v_(std::move(r)) {}

  static Value array() { return Value(Array{}); }
  static Value object() { return Value(Object{}); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_uint() const { return kind() == Kind::UInt; }
  bool is_int() const { return kind() == Kind::Int; }
  bool is_float() const { return kind() == Kind::Float; }
  bool is_number() const { return is_uint() || is_int() || is_float(); }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }
  bool is_raw() const { return kind() == Kind::Raw; }

  // Unchecked accessors: call only after checking the kind.
  bool as_bool() const { return std::get<bool>(v_); }
  uint64_t as_uint() const { return std::get<uint64_t>(v_); }
  int64_t as_int() const { return std::get<int64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  // Any number as the nearest f64.
  double as_number() const;
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }
  const std::string& raw_text() const { return std::get<RawText>(v_).text; }

  // Object member or nullptr (also nullptr when this is not an object).
  const Value* find(std::string_view key) const;
  // Object member access that creates the member; turns a null value into an object first.
  Value& operator[](std::string_view key);
  // Appends to an array; turns a null value into an array first.
  void push_back(Value v);

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  struct SignedTag {};
  // Negative integers stay signed; others become unsigned.
  Value(SignedTag, long long i) {
    if (i < 0) v_ = static_cast<int64_t>(i);
    else v_ = static_cast<uint64_t>(i);
  }
  // Order matches Kind.
  std::variant<std::monostate, bool, uint64_t, int64_t, double, std::string, Array, Object, RawText>
      v_;
};

// The member `key` of an object, or null when absent (also when `obj` is not an object).
const Value& member(const Value& obj, std::string_view key);

}  // namespace kv::json
