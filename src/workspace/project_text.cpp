#include "workspace/project_text.h"

#include <algorithm>
#include <utility>

#include "records/sources.h"

namespace kv::workspace {

namespace {

// A member's value lies one level inside the root object.
constexpr int kMemberDepth = 127;

}  // namespace

Result<ProjectText> ProjectText::read(const std::string& path,
                                      std::span<const std::string_view> keys, uint64_t limit,
                                      uint64_t values) {
  json::FileSource src =
      KV_TRY(json::FileSource::open(path, {limit, std::string(kProjectTooLarge)}));
  ProjectText out{json::Reader<json::FileSource>(std::move(src))};
  json::Reader<json::FileSource>& r = out.reader_;
  if (r.peek_ws() != '{') {
    KV_CHECK(r.skip_value());
    KV_CHECK(r.end());
    return out;
  }
  records::TextSource<json::FileSource> text(r);
  KV_CHECK(text.map([&](auto& members) -> Result<void> {
    std::string_view key;
    while (KV_TRY(members.next_key(key))) {
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
        KV_CHECK(members.skip());
        continue;
      }
      std::string name(key);
      KV_CHECK(members.value([&](auto& at) -> Result<void> {
        json::Reader<json::FileSource>& v = at.reader();
        const int c = v.peek_ws();
        const json::Position p = v.position();
        // The position before the value's first byte: that byte is under look-ahead.
        out.places_[name] = Place{v.offset(), {p.line, p.column - 1}, c};
        return v.skip_value();
      }));
    }
    return {};
  }));
  KV_CHECK(r.end());
  r.limit_values(values, std::string(kSettingsTooLarge));
  return out;
}

int ProjectText::first(std::string_view key) const {
  auto it = places_.find(key);
  return it == places_.end() ? -1 : it->second.first;
}

Result<json::Reader<json::FileSource>*> ProjectText::at(std::string_view key) {
  auto it = places_.find(key);
  KV_INVARIANT(it != places_.end());
  KV_CHECK(reader_.restart(it->second.offset, it->second.before, kMemberDepth));
  reader_.peek_ws();  // the value's first byte under look-ahead, as when it was scanned
  return &reader_;
}

Result<json::Value> ProjectText::value(std::string_view key) {
  if (first(key) < 0) return json::Value();
  json::Reader<json::FileSource>* r = KV_TRY(at(key));
  return r->parse_value();
}

Result<std::optional<std::string>> ProjectText::text(std::string_view key) {
  if (first(key) != '"') return std::optional<std::string>();
  json::Reader<json::FileSource>* r = KV_TRY(at(key));
  std::string s;
  KV_CHECK(r->parse_string(s));
  return std::optional<std::string>(std::move(s));
}

Result<std::optional<uint64_t>> ProjectText::unsigned_integer(std::string_view key) {
  const int c = first(key);
  if (!(c == '-' || (c >= '0' && c <= '9'))) return std::optional<uint64_t>();
  json::Reader<json::FileSource>* r = KV_TRY(at(key));
  json::Number n = KV_TRY(r->parse_number());
  if (n.kind != json::Number::Kind::UInt) return std::optional<uint64_t>();
  return std::optional<uint64_t>(n.u);
}

Result<json::Value> ProjectText::object_of(std::span<const std::string_view> keys) {
  json::Value out = json::Value::object();
  for (std::string_view key : keys)
    if (first(key) >= 0) out[key] = KV_TRY(value(key));
  return out;
}

}  // namespace kv::workspace
