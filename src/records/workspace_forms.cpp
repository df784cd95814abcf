#include "records/workspace_forms.h"

namespace kv {

using records::read_json;

Result<Source> read_source_json(const json::Value& v) { return read_json<Source>(v); }
Result<Assets> read_assets_json(const json::Value& v) { return read_json<Assets>(v); }
template <class S> Result<Assets> read_assets_json(json::Reader<S>& r) {
  return read_json<Assets>(r);
}
template Result<Assets> read_assets_json<json::BufferSource>(json::Reader<json::BufferSource>&);
template Result<Assets> read_assets_json<json::FileSource>(json::Reader<json::FileSource>&);
Result<Filter> read_filter_json(const json::Value& v) { return read_json<Filter>(v); }
Result<Trace> read_trace_json(const json::Value& v) { return read_json<Trace>(v); }
Result<Request> read_request_json(const json::Value& v) { return read_json<Request>(v); }

Result<std::vector<Origin>> read_origin_list(const json::Value& v) {
  return read_json<std::vector<Origin>>(v);
}
Result<std::vector<Trace>> read_trace_list(const json::Value& v) {
  return read_json<std::vector<Trace>>(v);
}
Result<std::vector<Window>> read_window_list(const json::Value& v) {
  return read_json<std::vector<Window>>(v);
}
Result<std::vector<SourceRef>> read_source_ref_list(const json::Value& v) {
  return read_json<std::vector<SourceRef>>(v);
}

namespace {
template <class R> size_t field_id(std::string_view key) {
  int i = records::Record<R>::index_of(key);
  return i < 0 ? records::Record<R>::N : static_cast<size_t>(i);
}
}  // namespace

size_t source_field_id(std::string_view key) { return field_id<Source>(key); }
size_t filter_field_id(std::string_view key) { return field_id<Filter>(key); }

Result<std::vector<uint64_t>> read_index_list(const json::Value& v) {
  return read_json<std::vector<uint64_t>, records::IndexList>(v);
}
Result<std::set<uint64_t>> read_index_set(const json::Value& v) {
  return read_json<std::set<uint64_t>, records::IndexSet>(v);
}
Result<std::set<SignalPart>> read_part_set(const json::Value& v) {
  return read_json<std::set<SignalPart>, records::PartSet>(v);
}
Result<SignalPart> part_from_array(const json::Value& v) {
  return read_json<SignalPart, records::PartKind>(v);
}
Result<std::vector<uint16_t>> read_channel_list(const json::Value& v) {
  return read_json<std::vector<uint16_t>, records::ChannelList>(v);
}
Result<std::vector<KeyMask>> read_key_mask_list(const json::Value& v) {
  return read_json<std::vector<KeyMask>, records::KeyMaskList>(v);
}
Result<KeyMask> key_mask_from_array(const json::Value& v) {
  return read_json<KeyMask, records::KeyMaskKind>(v);
}
Result<ChannelSpan> channel_span_from_array(const json::Value& v) {
  auto t = KV_TRY((read_json<std::tuple<uint16_t, uint64_t, uint64_t>, records::SpanKind>(v)));
  return ChannelSpan{std::get<0>(t), std::get<1>(t), std::get<2>(t)};
}

json::Value write_source_json(const Source& s) { return records::to_value(s); }
json::Value write_assets_json(const Assets& a) { return records::to_value(a); }
json::Value write_trace_json(const Trace& t) { return records::to_value(t); }

json::Value write_point_json(const Point& p) {
  return records::PointKind::to_value({p.us, p.value, p.seq, p.gap});
}
json::Value write_points_json(const std::vector<Point>& points) {
  json::Array a;
  a.reserve(points.size());
  for (const Point& p : points) a.push_back(write_point_json(p));
  return json::Value(std::move(a));
}

}  // namespace kv
