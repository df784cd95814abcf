// The buffered contents of a tagged record: everything but "kind", kept as read so the chosen
// case's fields can be read afterwards. Unlike a value tree it keeps object entries in document
// order and keeps repeated keys, so the record rules can still report a duplicate field.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "json/value.h"

namespace kv::records {

class Content {
 public:
  enum class Kind : uint8_t { Null, Bool, UInt, Int, Float, String, Seq, Map };
  using Seq = std::vector<Content>;
  using Map = std::vector<std::pair<std::string, Content>>;

  Content() = default;
  static Content boolean(bool b) {
    Content c;
    c.kind_ = Kind::Bool;
    c.b_ = b;
    return c;
  }
  static Content uint(uint64_t u) {
    Content c;
    c.kind_ = Kind::UInt;
    c.u_ = u;
    return c;
  }
  static Content sint(int64_t i) {
    Content c;
    c.kind_ = Kind::Int;
    c.i_ = i;
    return c;
  }
  static Content real(double f) {
    Content c;
    c.kind_ = Kind::Float;
    c.f_ = f;
    return c;
  }
  static Content string(std::string s) {
    Content c;
    c.kind_ = Kind::String;
    c.s_ = std::move(s);
    return c;
  }
  static Content seq(Seq s) {
    Content c;
    c.kind_ = Kind::Seq;
    c.seq_ = std::move(s);
    return c;
  }
  static Content map(Map m) {
    Content c;
    c.kind_ = Kind::Map;
    c.map_ = std::move(m);
    return c;
  }
  // A value tree's object entries come in ascending key order.
  static Content from_value(const json::Value& v);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_uint() const { return kind_ == Kind::UInt; }
  bool is_int() const { return kind_ == Kind::Int; }
  bool is_float() const { return kind_ == Kind::Float; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Seq; }
  bool is_object() const { return kind_ == Kind::Map; }

  bool as_bool() const { return b_; }
  uint64_t as_uint() const { return u_; }
  int64_t as_int() const { return i_; }
  double as_float() const { return f_; }
  const std::string& as_string() const { return s_; }
  const Seq& as_array() const { return seq_; }
  const Map& as_object() const { return map_; }

 private:
  Kind kind_ = Kind::Null;
  bool b_ = false;
  uint64_t u_ = 0;
  int64_t i_ = 0;
  double f_ = 0;
  std::string s_;
  Seq seq_;
  Map map_;
};

// "null", "boolean `true`", "integer `5`", "floating point `1.0`", "string \"x\"", "sequence",
// "map".
std::string describe(const Content& c);

}  // namespace kv::records
