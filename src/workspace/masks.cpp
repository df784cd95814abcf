#include "workspace/masks.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "records/frame_forms.h"
#include "records/workspace_forms.h"
#include "workspace/filter.h"
#include "workspace/project_v1.h"

namespace kv::workspace {

namespace {

constexpr uint64_t kMaxBit = kMaskBytes * 8 - 1;  // 511

using json::member;

json::Value mask_list_json(const std::map<Key, Mask>& set) {
  json::Array out;
  out.reserve(set.size());
  for (const auto& [key, mask] : set) {
    json::Array bytes;
    bytes.reserve(kMaskBytes);
    for (uint8_t b : mask) bytes.emplace_back(unsigned{b});
    out.push_back(json::Array{write_key_json(key), json::Value(std::move(bytes))});
  }
  return json::Value(std::move(out));
}

// Checks one stored pair and stores it in `set`, a later pair of the same key replacing an
// earlier one.
Result<void> store_pair(std::map<Key, Mask>& set, const KeyMask& pair,
                        std::string_view bad_length) {
  KV_CHECK(check_mask_key(pair.first));
  if (pair.second.size() != kMaskBytes) return fail(std::string(bad_length));
  Mask m{};
  std::copy(pair.second.begin(), pair.second.end(), m.begin());
  set[pair.first] = m;
  return {};
}

// How often one change occurred in a message, and the frame of its first occurrence.
struct Tally {
  uint64_t count = 0;
  size_t first = 0;
  void note(size_t seq) {
    if (count++ == 0) first = seq;
  }
};

json::Value change_row(const Key& key, const char* what, json::Value value, const Tally& t,
                       const formats::Log& log) {
  return json::Object{{"key", write_key_json(key)},
                      {what, std::move(value)},
                      {"count", json::Value(t.count)},
                      {"seq", json::Value(static_cast<uint64_t>(t.first))},
                      {"us", json::Value(log.frames[t.first].us)}};
}

}  // namespace

Result<void> check_mask_key(const Key& key) { return check_stored_key(key); }

Result<void> add_mask_bits(FrameView& view, const Key& key, std::span<const uint64_t> bits) {
  KV_CHECK(check_mask_key(key));
  for (uint64_t b : bits)
    if (b > kMaxBit) return fail("位越界");
  Mask& eff = view.effective.try_emplace(key, Mask{}).first->second;
  Mask& man = view.manual.try_emplace(key, Mask{}).first->second;
  for (uint64_t b : bits) {
    const uint8_t bit = static_cast<uint8_t>(1u << (b % 8));
    eff[b / 8] |= bit;
    man[b / 8] |= bit;
  }
  view.filter.reset();
  return {};
}

void reset_masks(FrameView& view) {
  view.manual.clear();
  view.effective.clear();
  view.baseline.reset();
  view.filter.reset();
}

Result<json::Value> bit_changes(FrameView& view, const formats::Log& log, const Db& db,
                                uint64_t from, uint64_t to, const Filter& filter, uint64_t limit,
                                BitMode mode) {
  if (from >= to) return fail("请在曲线上右键设置不同的 B 游标");
  const CompiledFilter compiled = KV_TRY(compile_filter(filter));
  const bool compare = mode == BitMode::Compare;
  if (compare) {
    if (!view.baseline) return fail("请先在稳态区间建立基线");
    if (view.baseline->channel != 0 && filter.channel != view.baseline->channel)
      return fail("请选择建立基线的通道，或重新建立基线");
  }

  const RangeMarks ranges(log.events);
  std::map<Key, Mask> learned = view.manual;
  uint64_t pairs = 0;
  json::Array rows;
  std::map<std::pair<size_t, size_t>, Tally> lengths;
  std::array<Tally, kMaskBytes * 8> bit_tally{};
  std::vector<uint16_t> touched;

  for (const auto& [key, indices] : log.index) {
    std::optional<MessageMatcher> matcher = match_message(compiled, db, key);
    if (!matcher) continue;
    const Mask* applied = nullptr;
    if (compare) {
      auto it = view.effective.find(key);
      if (it != view.effective.end()) applied = &it->second;
    }
    lengths.clear();
    touched.clear();
    const Frame* prev = nullptr;
    for (size_t seq : indices) {
      if (seq >= limit) break;
      const Frame& f = log.frames[seq];
      if (!f.original() || f.error || f.us < from || f.us > to) {
        prev = nullptr;  // an invalid frame ends the chain
        continue;
      }
      if (!frame_matches(*matcher, f)) continue;  // skipped: the chain goes on across it
      if (!prev || prev->us > f.us || ranges.between(prev->us, f.us)) {
        prev = &f;
        continue;
      }
      ++pairs;
      const size_t plen = prev->data.size();
      const size_t flen = f.data.size();
      if (compare && plen != flen) lengths[{plen, flen}].note(seq);
      const size_t common = std::min({plen, flen, kMaskBytes});
      for (size_t i = 0; i < common; ++i) {
        uint8_t d = prev->data[i] ^ f.data[i];
        if (applied) d &= static_cast<uint8_t>(~(*applied)[i]);
        for (unsigned k = 0; d; ++k, d >>= 1) {
          if (!(d & 1)) continue;
          const uint16_t bit = static_cast<uint16_t>(i * 8 + k);
          if (bit_tally[bit].count == 0) touched.push_back(bit);
          bit_tally[bit].note(seq);
        }
      }
      prev = &f;
    }
    std::sort(touched.begin(), touched.end());
    if (compare) {
      for (const auto& [len, t] : lengths)
        rows.push_back(change_row(
            key, "length", json::Value(fmt::format("{} → {} B", len.first, len.second)), t, log));
      for (uint16_t bit : touched)
        rows.push_back(change_row(key, "bit", json::Value(unsigned{bit}), bit_tally[bit], log));
    } else if (!touched.empty()) {
      Mask& m = learned.try_emplace(key, Mask{}).first->second;
      for (uint16_t bit : touched) m[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    }
    for (uint16_t bit : touched) bit_tally[bit] = Tally{};
  }

  if (pairs == 0) return fail("区间内没有同一报文的连续有效帧");
  if (!compare) {
    view.baseline = ChannelSpan{filter.channel, from, to};
    view.effective = std::move(learned);
    view.filter.reset();
  }
  return json::Value(std::move(rows));
}

json::Value masks_json(const FrameView& view) {
  json::Value baseline(nullptr);
  if (view.baseline)
    baseline = json::Array{json::Value(unsigned{view.baseline->channel}),
                           json::Value(view.baseline->from), json::Value(view.baseline->to)};
  return json::Object{{"manual", mask_list_json(view.manual)},
                      {"baseline", std::move(baseline)},
                      {"effective", mask_list_json(view.effective)}};
}

Result<void> restore_masks(FrameView& view, const formats::Log& log, const json::Value& value) {
  if (value.is_null()) return {};
  view.filter.reset();
  std::vector<KeyMask> manual = KV_TRY(read_key_mask_list(member(value, "manual")));
  for (const KeyMask& pair : manual) KV_CHECK(store_pair(view.manual, pair, "工程屏蔽位长度非法"));
  view.effective = view.manual;

  const json::Value& base = member(value, "baseline");
  if (base.is_null()) return {};
  ChannelSpan span = KV_TRY(channel_span_from_array(base));

  const json::Value& eff = member(value, "effective");
  if (eff.is_array()) {
    std::vector<KeyMask> pairs = KV_TRY(read_key_mask_list(eff));
    for (const KeyMask& pair : pairs) KV_CHECK(store_pair(view.effective, pair, "基线长度非法"));
    // A hand-edited file may leave manual bits out of the applied set; they stay applied.
    for (const auto& [key, man] : view.manual) {
      Mask& e = view.effective[key];
      for (size_t i = 0; i < kMaskBytes; ++i) e[i] |= man[i];
    }
    view.baseline = span;
    return {};
  }
  // A span without its learned bits: learn them again from the log.
  Filter channel_only;
  channel_only.channel = span.channel;
  const Db no_db;
  KV_TRY(
      bit_changes(view, log, no_db, span.from, span.to, channel_only, UINT64_MAX, BitMode::Learn));
  return {};
}

}  // namespace kv::workspace
