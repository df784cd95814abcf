#include "records/bench_request_forms.h"

#include <array>
#include <utility>

#include "json/describe.h"

namespace kv {

using records::read_json;

Result<std::vector<devices::Config>> read_device_config_list(const json::Value& v) {
  return read_json<std::vector<devices::Config>>(v);
}
Result<j1939::Config> read_j1939_config_json(const json::Value& v) {
  return read_json<j1939::Config>(v);
}
Result<replay::Config> read_bench_config_json(const json::Value& v) {
  return read_json<replay::Config>(v);
}

namespace {
constexpr std::array<std::string_view, 4> kRequestKeys = {"tx", "rx", "data", "timeout_ms"};
}

std::optional<size_t> transport_key_id(std::string_view key) {
  for (size_t i = 0; i < kRequestKeys.size(); ++i)
    if (kRequestKeys[i] == key) return i;
  return std::nullopt;
}

Result<DiagRequest> read_diagnostics_config_json(const json::Value& v) {
  if (!v.is_object()) return fail(json::invalid_type(json::describe(v), "struct Config"));
  DiagRequest out;
  std::array<bool, 4> seen{};
  // Only the entries the Link can use are kept; the others would be skipped there anyway.
  json::Object aside;
  for (const auto& [key, value] : v.as_object()) {
    auto id = transport_key_id(key);
    if (!id) {
      if (records::Record<Link>::index_of(key) >= 0) aside.emplace(key, value);
      continue;
    }
    switch (*id) {
      case 0: out.tx = KV_TRY(read_json<Key>(value)); break;
      case 1: out.rx = KV_TRY(read_json<Key>(value)); break;
      case 2: out.data = KV_TRY(read_json<std::vector<uint8_t>>(value)); break;
      default: out.timeout_ms = KV_TRY(read_json<uint32_t>(value)); break;
    }
    seen[*id] = true;
  }
  for (size_t i = 0; i < kRequestKeys.size(); ++i)
    if (!seen[i]) return fail(json::missing_field(kRequestKeys[i]));
  out.link = KV_TRY(read_json<Link>(json::Value(std::move(aside))));
  return out;
}

json::Value write_device_config_json(const devices::Config& c) { return records::to_value(c); }
json::Value write_diagnostics_config_json(const Link& l) { return records::to_value(l); }
json::Value write_j1939_id_json(const j1939::Id& id) { return records::to_value(id); }
json::Value write_cycle_stats_json(const replay::Stats& s) { return records::to_value(s); }

}  // namespace kv
