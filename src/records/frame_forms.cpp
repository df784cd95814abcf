#include "records/frame_forms.h"

namespace kv {

using records::read_json;

Result<Key> read_key_json(const json::Value& v) { return read_json<Key>(v); }

Result<Key> key_from_triple(const json::Value& v) {
  auto t = KV_TRY((read_json<std::tuple<uint16_t, uint32_t, bool>, records::KeyTriple>(v)));
  return Key{std::get<0>(t), std::get<1>(t), std::get<2>(t)};
}

Result<Dir> read_dir_json(const json::Value& v) { return read_json<Dir>(v); }

Result<Dir> dir_variant_from_str(std::string_view name) {
  auto names = records::EnumNames<Dir>::names;
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<Dir>(i);
  return fail(json::unknown_variant(name, names));
}

Result<Frame> read_frame_json(const json::Value& v) { return read_json<Frame>(v); }
Result<std::vector<Mark>> read_mark_list(const json::Value& v) {
  return read_json<std::vector<Mark>>(v);
}
Result<Payload> parse_byte_list(const json::Value& v) { return read_json<Payload>(v); }

json::Value write_key_json(const Key& k) { return records::to_value(k); }
json::Value write_dir_json(Dir d) { return records::to_value(d); }
json::Value write_frame_json(const Frame& f) { return records::to_value(f); }
json::Value write_mark_json(const Mark& m) { return records::to_value(m); }

}  // namespace kv
