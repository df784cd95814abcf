// The three sources the record rules read from. The rules themselves (fields.h) are written once
// against the small interface below; everything in which the sources differ lives here:
//
//   |                         | value tree            | JSON text                 | tagged contents
//   | | entry order             | ascending key order   | document order            | document
//   order         | | a key given twice       | cannot happen         | duplicate-field error     |
//   duplicate-field error  | | surplus array elements  | "fewer elements in    | "trailing
//   characters" /   | "... elements in       | |                         |  array"               |
//   "trailing comma"          |  sequence"             | | number-keyed map keys   | exactly one
//   number    | raw key bytes             | exactly one number     | | unit of an enumeration  |
//   null                  | null                      | null or {}             | | position suffix
//   | none                  | " at line L column C"     | the enclosing text's   |
//
// Source interface (every call returns Result; `Src` stands for any of the three):
//   integer(Int&, width)  float64(double&)  boolean(bool&)  string(std::string&)
//   is_null() -> bool: consumes a null and says so; otherwise leaves the value for the caller
//   seq(expecting, visit(SeqAccess&))              lists, tuples and fixed arrays
//   record(expecting, visit_map(MapAccess&), visit_seq(SeqAccess&))   object or array form
//   map(visit(MapAccess&))                         objects read as maps
//   unit_enum(names) -> index                      enumerations without data
//   tagged(expecting, names, visit(index, ContentSource&))
//   custom(text) -> Error                          a record-rule error raised by a visitor
// SeqAccess: next(read(Src&)) -> bool (false at the end of the array), custom(text).
// MapAccess: next_key(string_view&) -> bool, next_number_key(Int&, width) -> bool,
//            value(read(Src&)), skip(), custom(text). A key stays valid until its value is read.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/error.h"
#include "json/describe.h"
#include "json/reader.h"
#include "json/value.h"
#include "records/content.h"

namespace kv::records {

inline constexpr std::string_view kNumberKey =
    "invalid value: expected key to be a number in quotes";

namespace detail {

// The integer rules: a value inside the width, else the invalid-value error (integers) or the
// invalid-type error (floats). Returns the error text, empty on success.
template <class Int>
std::string integer_from(const json::Number& n, Int& out, std::string_view width) {
  using L = std::numeric_limits<Int>;
  switch (n.kind) {
    case json::Number::Kind::UInt:
      if (n.u > static_cast<uint64_t>(L::max()))
        return json::invalid_value(json::describe_uint(n.u), width);
      out = static_cast<Int>(n.u);
      return {};
    case json::Number::Kind::Int:
      if constexpr (std::is_unsigned_v<Int>) {
        return json::invalid_value(json::describe_int(n.i), width);
      } else {
        if (n.i < static_cast<int64_t>(L::min()))
          return json::invalid_value(json::describe_int(n.i), width);
        out = static_cast<Int>(n.i);
        return {};
      }
    case json::Number::Kind::Float: break;
  }
  return json::invalid_type(json::describe_float(n.f), width);
}

inline double float_from(const json::Number& n) {
  switch (n.kind) {
    case json::Number::Kind::UInt: return static_cast<double>(n.u);
    case json::Number::Kind::Int: return static_cast<double>(n.i);
    case json::Number::Kind::Float: break;
  }
  return n.f;
}

inline std::string describe_node(const json::Value& v) { return json::describe(v); }
inline std::string describe_node(const Content& c) { return describe(c); }

// The key text of a number-keyed map read from a tree: it must begin with a digit or a minus
// sign and hold exactly one JSON number. The error text when it does not.
Result<json::Number> number_from_key(std::string_view key);

inline std::optional<size_t> find_name(std::span<const std::string_view> names,
                                       std::string_view s) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == s) return i;
  return std::nullopt;
}

std::string elements_in_sequence(
    size_t count);  // "1 element in sequence", "3 elements in sequence"

}  // namespace detail

class ContentSource;

// ---------------------------------------------------------------------------------------------
// Value trees and buffered contents: one walker, two policies.
template <class Node> class TreeSource {
  static constexpr bool kContent = std::is_same_v<Node, Content>;

 public:
  explicit TreeSource(const Node& n) : n_(&n) {}

  // The node being read, for kinds that take any value as it is.
  const Node& node() const { return *n_; }

  Error custom(std::string text) const { return Error(std::move(text)); }

  template <class Int> Result<void> integer(Int& out, std::string_view width) const {
    json::Number num;
    if (n_->is_uint()) num = {json::Number::Kind::UInt, n_->as_uint(), 0, 0};
    else if (n_->is_int()) num = {json::Number::Kind::Int, 0, n_->as_int(), 0};
    else if (n_->is_float()) num = {json::Number::Kind::Float, 0, 0, n_->as_float()};
    else return fail(json::invalid_type(detail::describe_node(*n_), width));
    std::string e = detail::integer_from(num, out, width);
    if (!e.empty()) return fail(std::move(e));
    return {};
  }
  Result<void> float64(double& out) const {
    if (n_->is_uint()) out = static_cast<double>(n_->as_uint());
    else if (n_->is_int()) out = static_cast<double>(n_->as_int());
    else if (n_->is_float()) out = n_->as_float();
    else return fail(json::invalid_type(detail::describe_node(*n_), "f64"));
    return {};
  }
  Result<void> boolean(bool& out) const {
    if (!n_->is_bool()) return fail(json::invalid_type(detail::describe_node(*n_), "a boolean"));
    out = n_->as_bool();
    return {};
  }
  Result<void> string(std::string& out) const {
    if (!n_->is_string()) return fail(json::invalid_type(detail::describe_node(*n_), "a string"));
    out = n_->as_string();
    return {};
  }
  Result<bool> is_null() const { return n_->is_null(); }

  class SeqAccess {
   public:
    explicit SeqAccess(const std::vector<Node>& a) : a_(a) {}
    template <class F> Result<bool> next(F&& read) {
      if (i_ >= a_.size()) return false;
      TreeSource child(a_[i_++]);
      KV_CHECK(read(child));
      return true;
    }
    Error custom(std::string text) const { return Error(std::move(text)); }
    // Surplus elements left after the visitor.
    Result<void> end() const {
      if (i_ >= a_.size()) return {};
      if constexpr (kContent)
        return fail(json::invalid_length(a_.size(), detail::elements_in_sequence(i_)));
      else return fail(json::invalid_length(a_.size(), "fewer elements in array"));
    }

   private:
    const std::vector<Node>& a_;
    size_t i_ = 0;
  };

  template <class Obj> class MapAccess {
   public:
    explicit MapAccess(const Obj& o) : it_(o.begin()), end_(o.end()) {}
    Result<bool> next_key(std::string_view& key) {
      if (it_ == end_) return false;
      key = it_->first;
      return true;
    }
    template <class Int> Result<bool> next_number_key(Int& key, std::string_view width) {
      if (it_ == end_) return false;
      json::Number n = KV_TRY(detail::number_from_key(it_->first));
      std::string e = detail::integer_from(n, key, width);
      if (!e.empty()) return fail(std::move(e));
      return true;
    }
    template <class F> Result<void> value(F&& read) {
      TreeSource child(it_->second);
      ++it_;
      return read(child);
    }
    Result<void> skip() {
      ++it_;
      return {};
    }
    Error custom(std::string text) const { return Error(std::move(text)); }

   private:
    typename Obj::const_iterator it_, end_;
  };

  template <class F> Result<void> seq(std::string_view expecting, F&& visit) const {
    if (!n_->is_array()) return fail(json::invalid_type(detail::describe_node(*n_), expecting));
    SeqAccess a(n_->as_array());
    KV_CHECK(visit(a));
    return a.end();
  }
  template <class FM, class FS>
  Result<void> record(std::string_view expecting, FM&& visit_map, FS&& visit_seq) const {
    if (n_->is_array()) {
      SeqAccess a(n_->as_array());
      KV_CHECK(visit_seq(a));
      return a.end();
    }
    if (n_->is_object()) {
      MapAccess<std::remove_cvref_t<decltype(n_->as_object())>> m(n_->as_object());
      return visit_map(m);
    }
    return fail(json::invalid_type(detail::describe_node(*n_), expecting));
  }
  template <class F> Result<void> map(F&& visit) const {
    if (!n_->is_object()) return fail(json::invalid_type(detail::describe_node(*n_), "a map"));
    MapAccess<std::remove_cvref_t<decltype(n_->as_object())>> m(n_->as_object());
    return visit(m);
  }

  Result<size_t> unit_enum(std::span<const std::string_view> names) const {
    if (n_->is_string()) return variant(names, n_->as_string());
    if (n_->is_object()) {
      const auto& o = n_->as_object();
      if (o.size() != 1) return fail(json::invalid_value("map", "map with a single key"));
      const auto& [key, value] = *o.begin();
      size_t idx = KV_TRY(variant(names, key));
      if (value.is_null()) return idx;
      // Inside tagged contents an empty object stands for the unit as well.
      if constexpr (kContent)
        if (value.is_object() && value.as_object().empty()) return idx;
      return fail(json::invalid_type(detail::describe_node(value), "unit"));
    }
    return fail(json::invalid_type(detail::describe_node(*n_), "string or map"));
  }

  template <class F>
  Result<void> tagged(std::string_view expecting, std::span<const std::string_view> names,
                      F&& visit) const;

 private:
  static Result<size_t> variant(std::span<const std::string_view> names, std::string_view s) {
    if (auto i = detail::find_name(names, s)) return *i;
    return fail(json::unknown_variant(s, names));
  }
  static Content to_content(const Node& n) {
    if constexpr (kContent) return n;
    else return Content::from_value(n);
  }

  const Node* n_;
};

using ValueSource = TreeSource<json::Value>;
class ContentSource : public TreeSource<Content> {
 public:
  using TreeSource<Content>::TreeSource;
};

template <class Node>
template <class F>
Result<void> TreeSource<Node>::tagged(std::string_view expecting,
                                      std::span<const std::string_view> names, F&& visit) const {
  auto tag = [&](const Node& v) -> Result<size_t> {
    if (!v.is_string())
      return fail(json::invalid_type(detail::describe_node(v), "variant identifier"));
    return variant(names, v.as_string());
  };
  std::optional<size_t> kind;
  Content rest;
  if (n_->is_object()) {
    Content::Map kept;
    for (const auto& [k, v] : n_->as_object()) {
      if (k == "kind") {
        if (kind) return fail(json::duplicate_field("kind"));
        kind = KV_TRY(tag(v));
      } else {
        kept.emplace_back(k, to_content(v));
      }
    }
    if (!kind) return fail(json::missing_field("kind"));
    rest = Content::map(std::move(kept));
  } else if (n_->is_array()) {
    const auto& a = n_->as_array();
    if (a.empty()) return fail(json::missing_field("kind"));
    kind = KV_TRY(tag(a[0]));
    Content::Seq kept;
    kept.reserve(a.size() - 1);
    for (size_t i = 1; i < a.size(); ++i) kept.push_back(to_content(a[i]));
    rest = Content::seq(std::move(kept));
  } else {
    return fail(json::invalid_type(detail::describe_node(*n_), expecting));
  }
  ContentSource cs(rest);
  return visit(*kind, cs);
}

// ---------------------------------------------------------------------------------------------
// JSON text through the pull reader. Scalar and syntax errors carry their position at once; a
// record-rule error raised by a visitor (missing field, duplicate field, invalid length, and any
// error from buffered contents) is placed by the innermost enclosing array or object after it
// has looked for its closing bracket, which is where the reader then stands.
template <class S> class TextSource {
 public:
  explicit TextSource(json::Reader<S>& r) : r_(r) {}

  json::Reader<S>& reader() { return r_; }

  Error custom(std::string text) {
    unplaced_ = true;
    return Error(std::move(text));
  }
  // Places a pending record-rule error at the reader's position.
  Error place(Error e) {
    if (!unplaced_) return e;
    unplaced_ = false;
    return r_.error(e.outermost());
  }

  template <class Int> Result<void> integer(Int& out, std::string_view width) {
    int c = r_.peek_ws();
    if (c == '-' || (c >= '0' && c <= '9')) {
      json::Number n = KV_TRY(r_.parse_number());
      std::string e = detail::integer_from(n, out, width);
      if (!e.empty()) return fail(r_.error(e));
      return {};
    }
    return fail(value_expected(c, width));
  }
  Result<void> float64(double& out) {
    int c = r_.peek_ws();
    if (c == '-' || (c >= '0' && c <= '9')) {
      json::Number n = KV_TRY(r_.parse_number());
      out = detail::float_from(n);
      return {};
    }
    return fail(value_expected(c, "f64"));
  }
  Result<void> boolean(bool& out) {
    int c = r_.peek_ws();
    if (c == 't') {
      KV_CHECK(r_.parse_ident("true"));
      out = true;
      return {};
    }
    if (c == 'f') {
      KV_CHECK(r_.parse_ident("false"));
      out = false;
      return {};
    }
    return fail(value_expected(c, "a boolean"));
  }
  Result<void> string(std::string& out) {
    int c = r_.peek_ws();
    if (c == '"') return r_.parse_string(out);
    return fail(value_expected(c, "a string"));
  }
  Result<bool> is_null() {
    if (r_.peek_ws() != 'n') return false;
    KV_CHECK(r_.parse_ident("null"));
    return true;
  }

  class SeqAccess {
   public:
    explicit SeqAccess(TextSource& s) : s_(s) {}
    template <class F> Result<bool> next(F&& read) {
      auto& r = s_.r_;
      int c = r.peek_ws();
      if (c == ']') return false;
      if (c < 0) return fail(r.error("EOF while parsing a list"));
      if (!first_) {
        if (c != ',') return fail(r.error("expected `,` or `]`"));
        r.bump();
        c = r.peek_ws();
      }
      first_ = false;
      if (c == ']') return fail(r.error("trailing comma"));
      if (c < 0) return fail(r.error("EOF while parsing a value"));
      KV_CHECK(read(s_));
      return true;
    }
    Error custom(std::string text) { return s_.custom(std::move(text)); }

   private:
    TextSource& s_;
    bool first_ = true;
  };

  class MapAccess {
   public:
    explicit MapAccess(TextSource& s) : s_(s) {}
    Result<bool> next_key(std::string_view& key) {
      bool more = KV_TRY(to_key());
      if (!more) return false;
      KV_CHECK(s_.r_.parse_string(s_.key_));
      key = s_.key_;
      return true;
    }
    // The key's raw bytes: a digit or '-' right after the quote, one number, then the quote.
    template <class Int> Result<bool> next_number_key(Int& key, std::string_view width) {
      bool more = KV_TRY(to_key());
      if (!more) return false;
      auto& r = s_.r_;
      r.bump();
      int c = r.peek();
      if (!(c == '-' || (c >= '0' && c <= '9'))) return fail(r.error(kNumberKey));
      json::Number n = KV_TRY(r.parse_number());
      std::string e = detail::integer_from(n, key, width);
      if (!e.empty()) return fail(r.error(e));
      if (r.peek() != '"') return fail(r.error("expected `\"`"));
      r.bump();
      return true;
    }
    template <class F> Result<void> value(F&& read) {
      KV_CHECK(s_.colon());
      return read(s_);
    }
    Result<void> skip() {
      KV_CHECK(s_.colon());
      s_.r_.peek_ws();
      return s_.r_.skip_value();
    }
    Error custom(std::string text) { return s_.custom(std::move(text)); }

   private:
    // Separators up to the opening quote of the next key (left under look-ahead); false at '}'.
    Result<bool> to_key() {
      auto& r = s_.r_;
      int c = r.peek_ws();
      if (c == '}') return false;
      if (c < 0) return fail(r.error("EOF while parsing an object"));
      if (!first_) {
        if (c != ',') return fail(r.error("expected `,` or `}`"));
        r.bump();
        c = r.peek_ws();
      }
      first_ = false;
      if (c == '"') return true;
      if (c == '}') return fail(r.error("trailing comma"));
      if (c < 0) return fail(r.error("EOF while parsing a value"));
      return fail(r.error("key must be a string"));
    }
    TextSource& s_;
    bool first_ = true;
  };

  template <class F> Result<void> seq(std::string_view expecting, F&& visit) {
    int c = r_.peek_ws();
    if (c != '[') return fail(value_expected(c, expecting));
    KV_CHECK(r_.enter());
    r_.bump();
    SeqAccess a(*this);
    auto res = visit(a);
    r_.leave();
    if (!res) return fail(after_failure(std::move(res).error(), ']'));
    return end_seq();
  }
  template <class FM, class FS>
  Result<void> record(std::string_view expecting, FM&& visit_map, FS&& visit_seq) {
    int c = r_.peek_ws();
    if (c == '[') {
      KV_CHECK(r_.enter());
      r_.bump();
      SeqAccess a(*this);
      auto res = visit_seq(a);
      r_.leave();
      if (!res) return fail(after_failure(std::move(res).error(), ']'));
      return end_seq();
    }
    if (c == '{') return object(std::forward<FM>(visit_map));
    return fail(value_expected(c, expecting));
  }
  template <class F> Result<void> map(F&& visit) {
    int c = r_.peek_ws();
    if (c != '{') return fail(value_expected(c, "a map"));
    return object(std::forward<F>(visit));
  }

  Result<size_t> unit_enum(std::span<const std::string_view> names) {
    int c = r_.peek_ws();
    if (c == '"') return variant(names);
    if (c == '{') {
      KV_CHECK(r_.enter());
      r_.bump();
      c = r_.peek_ws();
      if (c < 0) return fail(r_.error("EOF while parsing an object"));
      if (c == '}') return fail(r_.error("expected value"));
      if (c != '"') return fail(r_.error("key must be a string"));
      size_t idx = KV_TRY(variant(names));
      KV_CHECK(colon());
      c = r_.peek_ws();
      if (c == 'n') KV_CHECK(r_.parse_ident("null"));
      else return fail(value_expected(c, "unit"));
      r_.leave();
      c = r_.peek_ws();
      if (c == '}') {
        r_.bump();
        return idx;
      }
      if (c < 0) return fail(r_.error("EOF while parsing an object"));
      return fail(r_.error("expected value"));
    }
    if (c < 0) return fail(r_.error("EOF while parsing a value"));
    return fail(r_.error("expected value"));
  }

  template <class F>
  Result<void> tagged(std::string_view expecting, std::span<const std::string_view> names,
                      F&& visit) {
    int c = r_.peek_ws();
    std::optional<size_t> kind;
    Content rest;
    if (c == '{') {
      KV_CHECK(r_.enter());
      r_.bump();
      MapAccess m(*this);
      Content::Map kept;
      auto res = [&]() -> Result<void> {
        std::string_view key;
        while (KV_TRY(m.next_key(key))) {
          if (key == "kind") {
            if (kind) return fail(custom(json::duplicate_field("kind")));
            KV_CHECK(colon());
            kind = KV_TRY(tag(names));
          } else {
            std::string k(key);
            KV_CHECK(colon());
            Content v = KV_TRY(parse_content());
            kept.emplace_back(std::move(k), std::move(v));
          }
        }
        if (!kind) return fail(custom(json::missing_field("kind")));
        return {};
      }();
      r_.leave();
      if (!res) return fail(after_failure(std::move(res).error(), '}'));
      KV_CHECK(end_map());
      rest = Content::map(std::move(kept));
    } else if (c == '[') {
      KV_CHECK(r_.enter());
      r_.bump();
      SeqAccess a(*this);
      Content::Seq kept;
      auto res = [&]() -> Result<void> {
        bool got = KV_TRY(a.next([&](TextSource&) -> Result<void> {
          kind = KV_TRY(tag(names));
          return {};
        }));
        if (!got) return fail(custom(json::missing_field("kind")));
        for (;;) {
          bool more = KV_TRY(a.next([&](TextSource&) -> Result<void> {
            kept.push_back(KV_TRY(parse_content()));
            return {};
          }));
          if (!more) break;
        }
        return {};
      }();
      r_.leave();
      if (!res) return fail(after_failure(std::move(res).error(), ']'));
      KV_CHECK(end_seq());
      rest = Content::seq(std::move(kept));
    } else {
      return fail(value_expected(c, expecting));
    }
    ContentSource cs(rest);
    auto res = visit(*kind, cs);
    if (!res) {
      unplaced_ = true;  // buffered contents keep no positions
      return fail(std::move(res).error());
    }
    return {};
  }

  // Any value, buffered as content (nesting budget applies; entries kept in document order). Each
  // value buffered takes one of the reader's value budget (json::Reader::limit_values).
  Result<Content> parse_content() {
    KV_CHECK(r_.take_value());
    int c = r_.peek_ws();
    switch (c) {
      case 'n': KV_CHECK(r_.parse_ident("null")); return Content();
      case 't': KV_CHECK(r_.parse_ident("true")); return Content::boolean(true);
      case 'f': KV_CHECK(r_.parse_ident("false")); return Content::boolean(false);
      case '"': {
        std::string s;
        KV_CHECK(r_.parse_string(s));
        return Content::string(std::move(s));
      }
      case '[': {
        KV_CHECK(r_.enter());
        r_.bump();
        SeqAccess a(*this);
        Content::Seq items;
        for (;;) {
          bool more = KV_TRY(a.next([&](TextSource&) -> Result<void> {
            items.push_back(KV_TRY(parse_content()));
            return {};
          }));
          if (!more) break;
        }
        r_.leave();
        KV_CHECK(end_seq());
        return Content::seq(std::move(items));
      }
      case '{': {
        KV_CHECK(r_.enter());
        r_.bump();
        MapAccess m(*this);
        Content::Map entries;
        std::string_view key;
        while (KV_TRY(m.next_key(key))) {
          std::string k(key);
          KV_CHECK(colon());
          entries.emplace_back(std::move(k), KV_TRY(parse_content()));
        }
        r_.leave();
        KV_CHECK(end_map());
        return Content::map(std::move(entries));
      }
      default: break;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      json::Number n = KV_TRY(r_.parse_number());
      switch (n.kind) {
        case json::Number::Kind::UInt: return Content::uint(n.u);
        case json::Number::Kind::Int: return Content::sint(n.i);
        case json::Number::Kind::Float: return Content::real(n.f);
      }
    }
    if (c < 0) return fail(r_.error("EOF while parsing a value"));
    return fail(r_.error("expected value"));
  }

  // After a whole document's value: only whitespace may follow; a pending error is placed here.
  Error finish(Error e) { return place(std::move(e)); }

 private:
  Error value_expected(int c, std::string_view expecting) {
    if (c < 0) return r_.error("EOF while parsing a value");
    return r_.peek_invalid_type(expecting);
  }
  Result<void> colon() {
    int c = r_.peek_ws();
    if (c == ':') {
      r_.bump();
      return {};
    }
    if (c < 0) return fail(r_.error("EOF while parsing an object"));
    return fail(r_.error("expected `:`"));
  }
  Result<size_t> variant(std::span<const std::string_view> names) {
    KV_CHECK(r_.parse_string(key_));
    if (auto i = detail::find_name(names, key_)) return *i;
    return fail(r_.error(json::unknown_variant(key_, names)));
  }
  Result<size_t> tag(std::span<const std::string_view> names) {
    int c = r_.peek_ws();
    if (c == '"') return variant(names);
    return fail(value_expected(c, "variant identifier"));
  }
  template <class F> Result<void> object(F&& visit) {
    KV_CHECK(r_.enter());
    r_.bump();
    MapAccess m(*this);
    auto res = visit(m);
    r_.leave();
    if (!res) return fail(after_failure(std::move(res).error(), '}'));
    return end_map();
  }
  Result<void> end_seq() {
    int c = r_.peek_ws();
    if (c == ']') {
      r_.bump();
      return {};
    }
    if (c == ',') {
      r_.bump();
      if (r_.peek_ws() == ']') return fail(r_.error("trailing comma"));
      return fail(r_.error("trailing characters"));
    }
    if (c < 0) return fail(r_.error("EOF while parsing a list"));
    return fail(r_.error("trailing characters"));
  }
  Result<void> end_map() {
    int c = r_.peek_ws();
    if (c == '}') {
      r_.bump();
      return {};
    }
    if (c == ',') return fail(r_.error("trailing comma"));
    if (c < 0) return fail(r_.error("EOF while parsing an object"));
    return fail(r_.error("trailing characters"));
  }
  // A failed visit still looks for the closing bracket before a pending error is placed.
  Error after_failure(Error e, char close) {
    if (!unplaced_) return e;
    if (close == ']') (void)end_seq();
    else (void)end_map();
    return place(std::move(e));
  }

  json::Reader<S>& r_;
  bool unplaced_ = false;
  std::string key_;
};

}  // namespace kv::records
