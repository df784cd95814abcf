#include "sequence/judge.h"

#include <fmt/format.h>

#include <utility>

#include <cmath>

#include "db/codec.h"
#include "db/text.h"
#include "engine/capture.h"
#include "records/hex.h"

namespace kv::sequence {

std::string value_text(double v) { return db_text::plain_number(v); }

Result<SignalReading> read_signal(std::span<const Message> messages, const Frame& f,
                                  std::string_view name) {
  const Message* msg = codec::find_message(messages, f.key);
  if (!msg) return fail("未找到报文定义");
  const auto payload = f.data.span();
  if (msg->len != payload.size()) return fail("响应长度与 DBC 不符");
  const Signal* sig = KV_TRY(codec::find_signal(*msg, name));
  const bool active = KV_TRY(codec::mux_active(*msg, *sig, payload));
  if (!active) return fail(fmt::format("{} 分支未激活", name));
  const double value = KV_TRY(codec::decode_value(*sig, payload));
  if (!std::isfinite(value)) return fail("信号数值溢出");
  if ((sig->min && value < *sig->min) || (sig->max && value > *sig->max))
    return fail(fmt::format("{} = {} 超出 DBC 范围", name, value_text(value)));
  return SignalReading{value, fmt::format("{} = {} {}", name, value_text(value), sig->unit)};
}

Result<std::string> check_step_frame(std::span<const Message> messages, const Frame& f,
                                     std::string_view signal, double min, double max,
                                     std::string_view data) {
  if (!signal.empty()) {
    const SignalReading r = KV_TRY(read_signal(messages, f, signal));
    if (min <= r.value && r.value <= max)
      return fmt::format("{} · 范围 {}–{}", r.text, value_text(min), value_text(max));
    return fail(fmt::format("期望 {}–{}，实测 {}", value_text(min), value_text(max), r.text));
  }
  const Payload want = KV_TRY(parse_hex(data));
  const auto got = f.data.span();
  if (std::ranges::equal(want.span(), got)) return fmt::format("HEX 匹配 · {}", hex_bytes(got));
  return fail(fmt::format("期望 {}，实测 {}", hex_bytes(want.span()), hex_bytes(got)));
}

bool target_matches(const Target& t, std::span<const Message> messages, const Frame& f) {
  if (f.key != t.key || f.dir != Dir::Rx || f.error || f.remote() || f.fd != t.fd || !f.original())
    return false;
  if (const Message* msg = codec::find_message(messages, f.key); msg && msg->len != f.data.size())
    return false;
  return t.signal.empty() || read_signal(messages, f, t.signal).has_value();
}

const Mark* range_mark_in(std::span<const Mark> marks, uint64_t from_us, uint64_t to_us) {
  for (const Mark& m : marks) {
    if (m.end < 0) continue;
    if (static_cast<uint64_t>(m.end) >= from_us && m.us <= to_us) return &m;
  }
  return nullptr;
}

std::string gap_text(const Mark& m) {
  return fmt::format("证据不足 · 接收缺口 {}–{} ms", m.us / 1000,
                     static_cast<uint64_t>(m.end < 0 ? 0 : m.end) / 1000);
}

std::optional<uint64_t> next_response(PlanContext& ctx, const Key& key, std::optional<bool> fd,
                                      std::string_view signal) {
  const auto& frames = ctx.evidence.frames;
  while (ctx.cursor < frames.size()) {
    const size_t i = ctx.cursor++;
    const Frame& f = frames[i];
    if (f.key.channel != key.channel) continue;
    if (auto b = ctx.barriers.find(f.key.channel); b != ctx.barriers.end() && i <= b->second)
      continue;
    if (f.key != key || f.dir != Dir::Rx || f.error || f.remote()) continue;
    if (fd && f.fd != *fd) continue;
    const Message* msg = codec::find_message(std::as_const(ctx.db.messages), f.key);
    if (msg && msg->len != f.data.size()) continue;
    if (!signal.empty() && !read_signal(ctx.db.messages, f, signal)) continue;
    return i;
  }
  return std::nullopt;
}

Result<void> gap_in_window(PlanContext& ctx, uint64_t from, uint64_t to) {
  const Mark* m = range_mark_in(ctx.evidence.events, engine::ms_to_us(from), engine::ms_to_us(to));
  if (!m) return {};
  ctx.missing = true;
  return fail(gap_text(*m));
}

}  // namespace kv::sequence
