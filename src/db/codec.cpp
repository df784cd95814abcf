#include "db/codec.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/bytes.h"
#include "core/text.h"

namespace kv::codec {

namespace {

__extension__ typedef unsigned __int128 U128;

bool word_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

uint64_t low_mask(unsigned bits) { return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1; }

// Big-endian linear index of a Motorola position: byte 0 bit 7 is 0, byte 0 bit 0 is 7, byte 1
// bit 7 is 8. The Motorola walk is +1 steps on this index.
unsigned be_index(unsigned p) { return (p / 8) * 8 + (7 - p % 8); }

Error range_error(const Signal& s) { return Error(fmt::format("{} 位范围无效", s.name)); }
Error short_error(const Signal& s, unsigned pos) {
  return Error(fmt::format("{} 数据不足，无法读取位 {}", s.name, pos));
}

// The raw value without building the walk; the failure texts are those of the walk: the first
// position of the walk that lies past the payload.
Result<uint64_t> extract(const Signal& s, const uint8_t* d, size_t len) {
  unsigned n = s.bits, start = s.start;
  if (n < 1 || n > 64 || start >= 512) return std::unexpected(range_error(s));
  size_t total = len * 8;
  if (s.little) {
    if (start + n > total) return std::unexpected(short_error(s, std::max<size_t>(start, total)));
    unsigned first = start / 8, last = (start + n - 1) / 8;
    U128 acc = 0;
    for (unsigned k = 0; k + first <= last; ++k) acc |= U128(d[first + k]) << (8 * k);
    return static_cast<uint64_t>(acc >> (start % 8)) & low_mask(n);
  }
  unsigned q0 = be_index(start);
  if (q0 + n > total) {
    // The walk leaves the payload at q = max(q0, total): back to a position of the walk.
    if (q0 >= total) return std::unexpected(short_error(s, start));
    return std::unexpected(short_error(s, static_cast<unsigned>(total) + 7));
  }
  unsigned first = q0 / 8, last = (q0 + n - 1) / 8;
  U128 acc = 0;
  for (unsigned k = first; k <= last; ++k) acc = (acc << 8) | d[k];
  unsigned width = 8 * (last - first + 1);
  return static_cast<uint64_t>(acc >> (width - q0 % 8 - n)) & low_mask(n);
}

// The raw value from a payload copied into a zero-padded buffer of at least len + 8 bytes, so
// that every signal is one 8-byte load (two when it straddles nine bytes). Same walk and bounds
// as extract(); none where extract() fails.
std::optional<uint64_t> extract_padded(const Signal& s, const uint8_t* d, size_t len) {
  unsigned n = s.bits, start = s.start;
  if (n < 1 || n > 64 || start >= 512) return std::nullopt;
  size_t total = len * 8;
  if (s.little) {
    if (start + n > total) return std::nullopt;
    unsigned first = start / 8, shift = start % 8;
    uint64_t v = load_le64(d + first) >> shift;
    if (shift + n > 64) v |= uint64_t{d[first + 8]} << (64 - shift);
    return v & low_mask(n);
  }
  unsigned q0 = be_index(start);
  if (q0 + n > total) return std::nullopt;
  unsigned first = q0 / 8, skip = q0 % 8;
  uint64_t v = load_be64(d + first) << skip;
  if (skip + n > 64) v |= uint64_t{d[first + 8]} >> (8 - skip);
  return v >> (64 - n);
}

[[gnu::always_inline]] inline double to_number(const Signal& s, uint64_t raw) {
  if (s.float_type == 1) {
    uint32_t b = static_cast<uint32_t>(raw);
    return static_cast<double>(std::bit_cast<float>(b));
  }
  if (s.float_type == 2) return std::bit_cast<double>(raw);
  if (s.signed_) {
    unsigned n = s.bits;
    if (n < 64 && (raw >> (n - 1)) & 1) raw |= ~low_mask(n);
    return static_cast<double>(static_cast<int64_t>(raw));
  }
  return static_cast<double>(raw);
}

// raw x factor + offset, a multiplication then an addition, each rounded; false when not finite.
// Written through `out` and inlined: the hot decode loop calls it once per signal.
[[gnu::always_inline]] inline bool physical(const Signal& s, uint64_t raw, double& out) {
  double v = to_number(s, raw) * s.factor;
  out = v + s.offset;
  return std::isfinite(out);
}

}  // namespace

bool is_identifier(std::string_view name) {
  if (name.empty()) return false;
  char c = name.front();
  if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_')) return false;
  for (char x : name)
    if (!word_char(x)) return false;
  return true;
}

const Message* find_message(std::span<const Message> messages, const Key& key) {
  for (const Message& m : messages)
    if (m.key == key) return &m;
  return nullptr;
}

Message* find_message(std::span<Message> messages, const Key& key) {
  for (Message& m : messages)
    if (m.key == key) return &m;
  return nullptr;
}

Result<const Signal*> find_signal(const Message& message, std::string_view name) {
  for (const Signal& s : message.fields)
    if (s.name == name) return &s;
  return fail(fmt::format("找不到信号 {}", name));
}

Result<std::vector<BitPos>> bit_map(const Signal& s, size_t len) {
  if (s.bits < 1 || s.bits > 64 || s.start >= 512) return std::unexpected(range_error(s));
  std::vector<BitPos> out;
  out.reserve(s.bits);
  unsigned p = s.start;
  size_t total = len * 8;
  for (unsigned i = 0; i < s.bits; ++i) {
    if (p >= total) return std::unexpected(short_error(s, p));
    out.push_back({static_cast<uint16_t>(p), static_cast<uint8_t>(s.little ? i : s.bits - 1 - i)});
    if (s.little)
      p += 1;
    else if (p % 8 != 0)
      p -= 1;
    else
      p += 15;
  }
  return out;
}

Result<uint64_t> raw_value(const Signal& signal, std::span<const uint8_t> data) {
  return extract(signal, data.data(), data.size());
}

Result<double> decode_value(const Signal& signal, std::span<const uint8_t> data) {
  uint64_t raw = KV_TRY(extract(signal, data.data(), data.size()));
  double v;
  if (!physical(signal, raw, v)) return fail("信号数值溢出");
  return v;
}

Result<void> check_signal(const Signal& s, size_t len) {
  if (!is_identifier(s.name)) return fail(fmt::format("信号名无效 · {}", s.name));
  if (!std::isfinite(s.factor) || s.factor == 0 || !std::isfinite(s.offset))
    return fail("比例和偏移无效");
  // Non-finite bounds are refused too, so every accepted signal writes and reads back.
  if (s.min.has_value() != s.max.has_value() ||
      (s.min && (!std::isfinite(*s.min) || !std::isfinite(*s.max) || !(*s.max >= *s.min))))
    return fail("请同时填写有效的最小、最大值");
  auto bad_text = [](std::string_view t) { return t.find_first_of("\r\n\"") != t.npos; };
  bool bad = bad_text(s.unit);
  for (const auto& [value, text] : s.labels) bad = bad || bad_text(text);
  if (bad) return fail("单位或枚举包含非法字符");
  if (!s.receiver.empty()) {
    std::string_view rest = s.receiver;
    while (true) {
      size_t comma = rest.find(',');
      std::string_view piece = trim_white_space(rest.substr(0, comma));
      if (!is_identifier(piece)) return fail("接收节点名称非法");
      if (comma == rest.npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (s.float_type != 0) {
    bool ok =
        !s.selector && ((s.float_type == 1 && s.bits == 32) || (s.float_type == 2 && s.bits == 64));
    if (!ok) return fail(fmt::format("{} 浮点信号须为 32 或 64 位且不能用于复用开关", s.name));
  }
  KV_TRY(bit_map(s, len));
  return {};
}

Result<void> encode_value(const Signal& s, std::span<uint8_t> data, double value) {
  KV_CHECK(check_signal(s, data.size()));
  auto out_of_range = [&] { return fail(fmt::format("{} 数值越界", s.name)); };
  double raw = (value - s.offset) / s.factor;
  if (!std::isfinite(raw)) return out_of_range();
  if (s.min && !(value >= *s.min)) return out_of_range();
  if (s.max && !(value <= *s.max)) return out_of_range();
  uint64_t bits_value = 0;
  if (s.float_type == 1) {
    // Conversion overflows to infinity from FLT_MAX plus half an ulp upwards (ties to even).
    if (std::fabs(raw) >= 0x1.ffffffp+127) return fail("单精度浮点溢出");
    float f = static_cast<float>(raw);
    if (!std::isfinite(f)) return fail("单精度浮点溢出");
    bits_value = std::bit_cast<uint32_t>(f);
  } else if (s.float_type == 2) {
    bits_value = std::bit_cast<uint64_t>(raw);
  } else {
    double d = std::round(raw);
    double limit = std::ldexp(1.0, s.signed_ ? s.bits - 1 : s.bits);
    bool in_range = s.signed_ ? (d >= -limit && d < limit) : (d >= 0 && d < limit);
    if (!in_range) return out_of_range();
    if (!(std::fabs(raw - d) < 1e-8)) return fail(fmt::format("{} 无法精确表示该物理值", s.name));
    if (s.signed_)
      bits_value = static_cast<uint64_t>(static_cast<int64_t>(d));
    else
      bits_value = static_cast<uint64_t>(d);
  }
  auto walk = KV_TRY(bit_map(s, data.size()));
  for (const BitPos& b : walk) {
    uint8_t mask = static_cast<uint8_t>(1u << (b.pos % 8));
    if ((bits_value >> b.bit) & 1)
      data[b.pos / 8] |= mask;
    else
      data[b.pos / 8] &= static_cast<uint8_t>(~mask);
  }
  return {};
}

Result<bool> mux_active(const Message& message, const Signal& signal,
                        std::span<const uint8_t> data) {
  if (!signal.mux) return true;
  const Mux* cond = &*signal.mux;
  size_t n = message.fields.size(), level = 0;
  while (true) {
    const Signal* parent = KV_TRY(find_signal(message, cond->parent));
    uint64_t raw = KV_TRY(raw_value(*parent, data));
    bool hit = false;
    for (const auto& [lo, hi] : cond->ranges)
      if (lo <= raw && raw <= hi) hit = true;
    if (!hit) return false;
    if (level == n) return fail("复用条件循环引用");
    ++level;
    if (!parent->mux) return true;
    cond = &*parent->mux;
  }
}

Result<void> encode_signal(const Message& message, std::string_view name, std::span<uint8_t> data,
                           double value) {
  const Signal* s = KV_TRY(find_signal(message, name));
  if (data.size() != message.len) return fail("报文长度与 DBC 不符");
  bool active = KV_TRY(mux_active(message, *s, data));
  if (!active) return fail(fmt::format("{} 当前分支未激活", s->name));
  return encode_value(*s, data, value);
}

void decode_message(const Message& message, std::span<const uint8_t> data, Decoded& out) {
  size_t n = message.fields.size();
  out.active.resize(n);
  out.values.resize(n);
  // One zero-padded copy per frame lets every signal read with plain 8-byte loads.
  uint8_t padded[64 + 16] = {};
  bool fast = data.size() <= 64;
  if (fast && !data.empty()) std::memcpy(padded, data.data(), data.size());
  for (size_t i = 0; i < n; ++i) {
    const Signal& s = message.fields[i];
    out.values[i].reset();
    if (s.mux) {
      auto active = mux_active(message, s, data);
      if (!active || !*active) {
        out.active[i] = false;
        continue;
      }
    }
    out.active[i] = true;
    // decode_value without building failure texts that would be dropped here anyway
    std::optional<uint64_t> raw;
    if (fast)
      raw = extract_padded(s, padded, data.size());
    else if (auto r = extract(s, data.data(), data.size()))
      raw = *r;
    double v;
    if (raw && physical(s, *raw, v)) out.values[i] = v;
  }
}

Decoded decode_message(const Message& message, std::span<const uint8_t> data) {
  Decoded out;
  decode_message(message, data, out);
  return out;
}

}  // namespace kv::codec
