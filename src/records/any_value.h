// A field that holds any JSON value as it came: null, a boolean, a number with its kind
// (unsigned, signed or float), a text, an array or an object, nested to any depth. Used where
// a record keeps data it does not interpret (a log's saved view, a report's device snapshot).
//
//   defaulted<&Report::devices>("devices")   // json::Value members read through AnyValue
//
// From JSON text the value is read by the text reader itself (nesting budget and texts as for
// any document); from a value tree or buffered contents the source's node is copied.
#pragma once

#include <utility>

#include "core/error.h"
#include "json/value.h"
#include "json/writer.h"
#include "records/content.h"
#include "records/fields.h"

namespace kv::records {

struct AnyValue {
  using value_type = json::Value;

  template <class Src> static Result<void> read(Src& s, json::Value& out) {
    if constexpr (requires { s.reader().parse_value(); }) {
      out = KV_TRY(s.reader().parse_value());
    } else {
      out = copy(s.node());
    }
    return {};
  }
  template <class Sink> static void write(Sink& s, const json::Value& v) {
    json::write_compact(s, v);
  }
  static json::Value to_value(const json::Value& v) { return v; }

 private:
  // Any node is accepted: this never fails. Buffered contents keep repeated keys; the tree keeps
  // the last one, as a document read as a value would.
  static json::Value copy(const json::Value& v) { return v; }
  static json::Value copy(const Content& c) {
    switch (c.kind()) {
      case Content::Kind::Null: return json::Value(nullptr);
      case Content::Kind::Bool: return json::Value(c.as_bool());
      case Content::Kind::UInt: return json::Value(static_cast<unsigned long long>(c.as_uint()));
      case Content::Kind::Int: return json::Value(static_cast<long long>(c.as_int()));
      case Content::Kind::Float: return json::Value(c.as_float());
      case Content::Kind::String: return json::Value(c.as_string());
      case Content::Kind::Seq: {
        json::Array items;
        items.reserve(c.as_array().size());
        for (const Content& e : c.as_array()) items.push_back(copy(e));
        return json::Value(std::move(items));
      }
      case Content::Kind::Map: {
        json::Object members;
        for (const auto& [k, e] : c.as_object()) members.insert_or_assign(k, copy(e));
        return json::Value(std::move(members));
      }
    }
    return json::Value(nullptr);
  }
};

template <> struct Codec<json::Value> : AnyValue {};

}  // namespace kv::records
