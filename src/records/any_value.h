// A field that holds any JSON value as it came: null, a boolean, a number with its kind
// (unsigned, signed or float), a text, an array or an object, nested to any depth. Used where
// a record keeps data it does not interpret (a log's saved view, a report's device snapshot).
//
//   defaulted<&Report::devices>("devices")   // json::Value members read through AnyValue
//
// From JSON text the value is read by the text reader itself (nesting budget and texts as for
// any document); from a value tree or buffered contents it is copied node by node.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/error.h"
#include "json/value.h"
#include "json/writer.h"
#include "records/fields.h"

namespace kv::records {

struct AnyValue {
  using value_type = json::Value;

  template <class Src> static Result<void> read(Src& s, json::Value& out) {
    if constexpr (requires { s.reader().parse_value(); }) {
      out = KV_TRY(s.reader().parse_value());
      return {};
    } else {
      return copy_node(s, out);
    }
  }
  template <class Sink> static void write(Sink& s, const json::Value& v) { json::write_compact(s, v); }
  static json::Value to_value(const json::Value& v) { return v; }

 private:
  // A tree source only answers typed questions, and a refused question leaves it untouched, so
  // the node's kind is found by asking in turn. Any value is accepted: this never fails.
  template <class Src> static Result<void> copy_node(Src& s, json::Value& out) {
    if (KV_TRY(s.is_null())) {
      out = json::Value(nullptr);
      return {};
    }
    if (bool b = false; s.boolean(b)) {
      out = json::Value(b);
      return {};
    }
    if (std::string t; s.string(t)) {
      out = json::Value(std::move(t));
      return {};
    }
    if (uint64_t u = 0; s.integer(u, width::u64)) {
      out = json::Value(static_cast<unsigned long long>(u));
      return {};
    }
    if (int64_t i = 0; s.integer(i, width::i64)) {
      out = json::Value(static_cast<long long>(i));
      return {};
    }
    if (double f = 0; s.float64(f)) {
      out = json::Value(f);
      return {};
    }
    json::Array items;
    auto as_array = s.seq("a sequence", [&](auto& a) -> Result<void> {
      for (;;) {
        json::Value item;
        bool more = KV_TRY(a.next([&](auto& es) { return copy_node(es, item); }));
        if (!more) return {};
        items.push_back(std::move(item));
      }
    });
    if (as_array) {
      out = json::Value(std::move(items));
      return {};
    }
    json::Object members;
    KV_CHECK(s.map([&](auto& m) -> Result<void> {
      std::string_view key;
      for (;;) {
        bool more = KV_TRY(m.next_key(key));
        if (!more) return {};
        std::string k(key);
        json::Value item;
        KV_CHECK(m.value([&](auto& vs) { return copy_node(vs, item); }));
        members.insert_or_assign(std::move(k), std::move(item));
      }
    }));
    out = json::Value(std::move(members));
    return {};
  }
};

template <> struct Codec<json::Value> : AnyValue {};

}  // namespace kv::records
