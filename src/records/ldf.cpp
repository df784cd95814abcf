#include "records/ldf.h"

#include <cmath>

#include "records/fields.h"

namespace kv::lin {
namespace {

json::Value text_list(const std::vector<std::string>& texts) {
  json::Array out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.emplace_back(t);
  return json::Value(std::move(out));
}

// Non-finite floats are written as null, as every record writer does.
json::Value real(double f) { return std::isfinite(f) ? json::Value(f) : json::Value(nullptr); }

}  // namespace

json::Value write_lin_signal_json(const Signal& s) {
  json::Object o;
  o.emplace("name", s.name);
  o.emplace("bits", static_cast<unsigned>(s.bits));
  o.emplace("initial", static_cast<unsigned long long>(s.initial));
  o.emplace("publisher", s.publisher);
  o.emplace("subscribers", text_list(s.subscribers));
  return json::Value(std::move(o));
}

json::Value write_lin_frame_json(const Frame& f) {
  json::Array placed;
  placed.reserve(f.signals.size());
  for (const auto& [name, offset] : f.signals) {
    placed.emplace_back(
        json::Array{json::Value(name), json::Value(static_cast<unsigned long long>(offset))});
  }
  json::Object o;
  o.emplace("name", f.name);
  o.emplace("id", static_cast<unsigned>(f.id));
  o.emplace("publisher", f.publisher);
  o.emplace("length", static_cast<unsigned long long>(f.length));
  o.emplace("signals", json::Value(std::move(placed)));
  return json::Value(std::move(o));
}

json::Value write_slot_json(const Slot& s) {
  json::Object o;
  o.emplace("frame", s.frame);
  o.emplace("delay_ms", real(s.delay_ms));
  return json::Value(std::move(o));
}

json::Value write_ldf_json(const Ldf& ldf) {
  json::Object signals;
  for (const auto& [name, s] : ldf.signals) signals.emplace(name, write_lin_signal_json(s));
  json::Array frames;
  frames.reserve(ldf.frames.size());
  for (const auto& f : ldf.frames) frames.push_back(write_lin_frame_json(f));
  json::Object schedules;
  for (const auto& [name, slots] : ldf.schedules) {
    json::Array table;
    table.reserve(slots.size());
    for (const auto& s : slots) table.push_back(write_slot_json(s));
    schedules.emplace(name, json::Value(std::move(table)));
  }
  json::Object o;
  o.emplace("speed_kbps", real(ldf.speed_kbps));
  o.emplace("version", ldf.version);
  o.emplace("master", ldf.master);
  o.emplace("slaves", text_list(ldf.slaves));
  o.emplace("signals", json::Value(std::move(signals)));
  o.emplace("frames", json::Value(std::move(frames)));
  o.emplace("schedules", json::Value(std::move(schedules)));
  o.emplace("warnings", text_list(ldf.warnings));
  return json::Value(std::move(o));
}

Result<std::map<std::string, uint64_t>> read_lin_values(const json::Value* values) {
  if (values == nullptr || values->is_null()) return std::map<std::string, uint64_t>{};
  return records::read_json<std::map<std::string, uint64_t>>(*values);
}

}  // namespace kv::lin
