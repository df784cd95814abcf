#include "protocols/lin/schedule.h"

#include <cmath>
#include <limits>
#include <vector>

#include "records/fields.h"

namespace kv::lin {

namespace {

unsigned bit(uint8_t v, int n) { return (v >> n) & 1u; }

uint64_t add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

const Frame* frame_named(const Ldf& ldf, std::string_view name) {
  for (const Frame& f : ldf.frames)
    if (f.name == name) return &f;
  return nullptr;
}

// The row of one slot, the same in every cycle but for "us".
Result<json::Object> slot_row(const Ldf& ldf, const Slot& slot,
                              const std::map<std::string, uint64_t>& values) {
  const Frame* frame = frame_named(ldf, slot.frame);
  KV_INVARIANT(frame != nullptr);
  KV_INVARIANT(frame->length <= 8);
  uint8_t data[8] = {};
  for (const auto& [name, start] : frame->signals) {
    const auto s = ldf.signals.find(name);
    KV_INVARIANT(s != ldf.signals.end());
    KV_INVARIANT(start <= 64 && start + s->second.bits <= frame->length * 8);
    const auto given = values.find(name);
    const uint64_t value = given != values.end() ? given->second : s->second.initial;
    for (uint64_t k = 0; k < s->second.bits; ++k) {
      if (!((value >> k) & 1)) continue;
      const uint64_t p = start + k;
      data[p / 8] = static_cast<uint8_t>(data[p / 8] | 1u << (p % 8));
    }
  }
  const std::span<const uint8_t> bytes(data, static_cast<size_t>(frame->length));
  const uint8_t pid = protected_id(frame->id);
  const bool enhanced = enhanced_checksum(ldf.version, frame->id);
  json::Object row;
  row.emplace("us", uint64_t{0});
  row.emplace("frame", frame->name);
  row.emplace("id", unsigned{frame->id});
  row.emplace("pid", unsigned{pid});
  row.emplace("headerPublisher", ldf.master);
  row.emplace("responsePublisher", frame->publisher);
  row.emplace("data", records::to_value(std::vector<uint8_t>(bytes.begin(), bytes.end())));
  row.emplace("checksum", unsigned{checksum(bytes, enhanced ? pid : 0)});
  row.emplace("checksumModel", enhanced ? "enhanced" : "classic");
  return row;
}

}  // namespace

uint8_t protected_id(uint8_t id) {
  const unsigned p0 = bit(id, 0) ^ bit(id, 1) ^ bit(id, 2) ^ bit(id, 4);
  const unsigned p1 = 1u ^ (bit(id, 1) ^ bit(id, 3) ^ bit(id, 4) ^ bit(id, 5));
  return static_cast<uint8_t>((id & 0x3F) | p0 << 6 | p1 << 7);
}

bool enhanced_checksum(std::string_view version, uint8_t id) {
  return version.starts_with('2') && id != 0x3C && id != 0x3D;
}

uint8_t checksum(std::span<const uint8_t> data, uint8_t seed) {
  unsigned sum = seed;
  for (uint8_t b : data) {
    sum += b;
    if (sum >= 256) sum -= 255;
  }
  return static_cast<uint8_t>(255 - sum);
}

uint64_t slot_us(double delay_ms) {
  const double us = std::round(delay_ms * 1000.0);
  if (!(us > 0)) return 0;  // NaN too
  if (us >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(us);
}

Result<json::Value> run_schedule(const Ldf& ldf, const std::optional<std::string>& table,
                                 uint32_t cycles, const std::map<std::string, uint64_t>& values) {
  auto it = ldf.schedules.begin();
  if (table) {
    it = ldf.schedules.find(*table);
    if (it == ldf.schedules.end()) return fail("调度表不存在");
  } else if (it == ldf.schedules.end()) {
    return fail("没有调度表");
  }
  const std::vector<Slot>& slots = it->second;
  if (cycles < 1 || cycles > kMaxCycles || uint64_t{cycles} * slots.size() > kMaxRows)
    return fail("调度次数过多");
  for (const auto& [name, value] : values) {
    const auto s = ldf.signals.find(name);
    if (s == ldf.signals.end()) return fail("未知信号值");
    if (s->second.bits < 64 && value >> s->second.bits != 0) return fail("LIN 信号值超出位宽");
  }

  std::vector<json::Object> templates;
  std::vector<uint64_t> times;
  templates.reserve(slots.size());
  times.reserve(slots.size());
  for (const Slot& slot : slots) {
    templates.push_back(KV_TRY(slot_row(ldf, slot, values)));
    times.push_back(slot_us(slot.delay_ms));
  }
  json::Array rows;
  rows.reserve(uint64_t{cycles} * slots.size());
  uint64_t t = 0;
  for (uint32_t c = 0; c < cycles; ++c) {
    for (size_t i = 0; i < slots.size(); ++i) {
      json::Object row = templates[i];
      row["us"] = json::Value(t);
      rows.emplace_back(std::move(row));
      t = add(t, times[i]);
    }
  }
  json::Object reply;
  reply.emplace("schedule", it->first);
  reply.emplace("duration_us", t);
  reply.emplace("frames", std::move(rows));
  reply.emplace("mode", "offline");
  return json::Value(std::move(reply));
}

}  // namespace kv::lin
