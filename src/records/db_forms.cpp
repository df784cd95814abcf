#include "records/db_forms.h"

namespace kv {

using records::read_json;
using records::to_value;

Result<Props> read_props_json(const json::Value& v) { return read_json<Props>(v); }
Result<Definition> read_definition_json(const json::Value& v) { return read_json<Definition>(v); }
Result<Catalog> read_catalog_json(const json::Value& v) { return read_json<Catalog>(v); }
Result<Mux> read_mux_json(const json::Value& v) { return read_json<Mux>(v); }
Result<Signal> read_signal_json(const json::Value& v) { return read_json<Signal>(v); }
Result<LabelMap> read_label_map(const json::Value& v) {
  return read_json<LabelMap, records::Labels>(v);
}
Result<Message> read_message_json(const json::Value& v) { return read_json<Message>(v); }
Result<Db> read_db_json(const json::Value& v) { return read_json<Db>(v); }

std::optional<size_t> signal_field_id(std::string_view key) {
  const auto& names = records::Record<Signal>::names();
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == key) return i;
  return std::nullopt;
}

template <class S> Result<Props> read_props_json(json::Reader<S>& r) { return read_json<Props>(r); }
template <class S> Result<Definition> read_definition_json(json::Reader<S>& r) {
  return read_json<Definition>(r);
}
template <class S> Result<Catalog> read_catalog_json(json::Reader<S>& r) {
  return read_json<Catalog>(r);
}
template <class S> Result<Mux> read_mux_json(json::Reader<S>& r) { return read_json<Mux>(r); }
template <class S> Result<Signal> read_signal_json(json::Reader<S>& r) {
  return read_json<Signal>(r);
}
template <class S> Result<Message> read_message_json(json::Reader<S>& r) {
  return read_json<Message>(r);
}
template <class S> Result<Db> read_db_json(json::Reader<S>& r) { return read_json<Db>(r); }
template <class S> Result<std::vector<Signal>> parse_signal_list(json::Reader<S>& r) {
  return read_json<std::vector<Signal>>(r);
}
template <class S> Result<std::vector<Message>> parse_message_list(json::Reader<S>& r) {
  return read_json<std::vector<Message>>(r);
}
template <class S> Result<std::vector<std::string>> parse_string_list(json::Reader<S>& r) {
  return read_json<std::vector<std::string>>(r);
}
template <class S>
Result<std::vector<std::pair<uint32_t, uint32_t>>> parse_range_list(json::Reader<S>& r) {
  return read_json<std::vector<std::pair<uint32_t, uint32_t>>, records::Ranges>(r);
}
template <class S> Result<LabelMap> read_label_map(json::Reader<S>& r) {
  return read_json<LabelMap, records::Labels>(r);
}

#define KV_DB_FORMS_TEXT_READERS(S)                                                 \
  template Result<Props> read_props_json<S>(json::Reader<S>&);                      \
  template Result<Definition> read_definition_json<S>(json::Reader<S>&);            \
  template Result<Catalog> read_catalog_json<S>(json::Reader<S>&);                  \
  template Result<Mux> read_mux_json<S>(json::Reader<S>&);                          \
  template Result<Signal> read_signal_json<S>(json::Reader<S>&);                    \
  template Result<Message> read_message_json<S>(json::Reader<S>&);                  \
  template Result<Db> read_db_json<S>(json::Reader<S>&);                            \
  template Result<std::vector<Signal>> parse_signal_list<S>(json::Reader<S>&);      \
  template Result<std::vector<Message>> parse_message_list<S>(json::Reader<S>&);    \
  template Result<std::vector<std::string>> parse_string_list<S>(json::Reader<S>&); \
  template Result<std::vector<std::pair<uint32_t, uint32_t>>> parse_range_list<S>(  \
      json::Reader<S>&);                                                            \
  template Result<LabelMap> read_label_map<S>(json::Reader<S>&);
KV_DB_FORMS_TEXT_READERS(json::BufferSource)
KV_DB_FORMS_TEXT_READERS(json::FileSource)
#undef KV_DB_FORMS_TEXT_READERS

json::Value write_props_json(const Props& p) { return to_value(p); }
json::Value write_definition_json(const Definition& d) { return to_value(d); }
json::Value write_catalog_json(const Catalog& c) { return to_value(c); }
json::Value write_mux_json(const Mux& m) { return to_value(m); }
json::Value write_signal_json(const Signal& s) { return to_value(s); }
json::Value write_message_json(const Message& m) { return to_value(m); }
json::Value write_db_json(const Db& db) { return to_value(db); }
json::Value write_db_json_text(const Db& db) {
  std::string out;
  json::StringSink s{out};
  records::write_value_text(s, db);
  return json::Value(json::RawText{std::move(out)});
}

void write_props_field(json::Object& parent, std::string_view key, const Props& p) {
  parent.insert_or_assign(std::string(key), write_props_json(p));
}
void write_signal_field(json::Object& parent, std::string_view key, const Signal& s) {
  parent.insert_or_assign(std::string(key), write_signal_json(s));
}
void write_db_field(json::Object& parent, std::string_view key, const Db& db) {
  parent.insert_or_assign(std::string(key), write_db_json(db));
}

}  // namespace kv
