#include "json/value.h"

namespace kv::json {

double Value::as_number() const {
  switch (kind()) {
    case Kind::UInt: return static_cast<double>(as_uint());
    case Kind::Int: return static_cast<double>(as_int());
    case Kind::Float: return as_float();
    default: return 0;
  }
}

const Value* Value::find(std::string_view key) const {
  const auto* o = std::get_if<Object>(&v_);
  if (!o) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

Value& Value::operator[](std::string_view key) {
  if (is_null()) v_ = Object{};
  Object& o = std::get<Object>(v_);
  auto it = o.lower_bound(key);
  if (it == o.end() || it->first != key) it = o.emplace_hint(it, std::string(key), Value());
  return it->second;
}

void Value::push_back(Value v) {
  if (is_null()) v_ = Array{};
  std::get<Array>(v_).push_back(std::move(v));
}

const Value& member(const Value& obj, std::string_view key) {
  static const Value null;
  const Value* v = obj.find(key);
  return v ? *v : null;
}

}  // namespace kv::json
