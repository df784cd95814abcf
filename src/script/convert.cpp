// JSON values into script values and back, one to one.
#include <cmath>
#include <limits>

#include "script/script.h"

namespace kv::script {

// Converts depth first; KV_TRY passes the first failure inside an array or object straight up, so
// no partly converted value is returned.
Result<Value> from_json(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::Null: return Value();
    case json::Kind::Bool: return Value(v.as_bool());
    case json::Kind::UInt:
      // Unsigned numbers above the signed range are refused rather than wrapped to negative ones.
      if (v.as_uint() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return fail("number out of range for i64: " + std::to_string(v.as_uint()));
      return Value(static_cast<int64_t>(v.as_uint()));
    case json::Kind::Int: return Value(v.as_int());
    case json::Kind::Float: {
      // 3.0 becomes the integer 3, while 0.5 and 1e19 stay floats. The upper bound is excluded
      // because 2^63 does not fit the cast.
      double f = v.as_float();
      // Integral floats inside the i64 range read as integers, as every other JSON number does.
      if (std::trunc(f) == f && f >= -9223372036854775808.0 && f < 9223372036854775808.0)
        return Value(static_cast<int64_t>(f));
      return Value(f);
    }
    case json::Kind::String: return Value::text(v.as_string());
    case json::Kind::Array: {
      std::vector<Value> items;
      items.reserve(v.as_array().size());
      for (const json::Value& e : v.as_array()) items.push_back(KV_TRY(from_json(e)));
      return Value::array(std::move(items));
    }
    case json::Kind::Object: {
      std::vector<std::pair<std::string, Value>> entries;
      entries.reserve(v.as_object().size());
      for (const auto& [k, e] : v.as_object()) entries.emplace_back(k, KV_TRY(from_json(e)));
      return Value::map(std::move(entries));
    }
    case json::Kind::Raw: return fail("a written JSON text has no script value");
  }
  return Value();
}

// Has no failure path: each script kind maps to a JSON kind. A float such as 2.0 goes out as a
// JSON float, which from_json would read back as the integer 2.
json::Value to_json(const Value& v) {
  switch (v.kind()) {
    case Kind::Unit: return json::Value();
    case Kind::Bool: return json::Value(v.get_bool());
    // The cast names one exact integer type, since int64_t is long on some platforms and long long
    // on others.
    case Kind::Int: return json::Value(static_cast<long long>(v.get_int()));
    case Kind::Float: return json::Value(v.get_float());
    case Kind::String: return json::Value(v.get_text());
    case Kind::Array: {
      json::Array a;
      a.reserve(v.get_array().size());
      for (const Value& e : v.get_array()) a.push_back(to_json(e));
      return json::Value(std::move(a));
    }
    case Kind::Map: {
      json::Object o;
      for (const MapEntry& e : v.get_map())
        o.emplace(std::string(e.key.get_text()), to_json(e.value));
      return json::Value(std::move(o));
    }
  }
  return json::Value();
}

Value empty_map() { return Value::map({}); }

// These four readers test the kind strictly and convert nothing; any other kind gives nullopt.
std::optional<int64_t> as_int(const Value& v) {
  if (v.kind() != Kind::Int) return std::nullopt;
  return v.get_int();
}
// An integer is not widened, so a value that from_json made from 3.0 gives nullopt here and
// answers to as_int.
std::optional<double> as_float(const Value& v) {
  if (v.kind() != Kind::Float) return std::nullopt;
  return v.get_float();
}
// The view points at text owned elsewhere, so v must be kept alive and unchanged while it is used.
std::optional<std::string_view> as_text(const Value& v) {
  if (v.kind() != Kind::String) return std::nullopt;
  return v.get_text();
}
std::optional<bool> as_bool(const Value& v) {
  if (v.kind() != Kind::Bool) return std::nullopt;
  return v.get_bool();
}

}  // namespace kv::script
