#include "db/validate.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <string_view>
#include <unordered_set>

#include "db/attributes.h"
#include "db/codec.h"
#include "records/hex.h"

namespace kv::validate {

namespace {

struct KeyHash {
  size_t operator()(const Key& k) const {
    return std::hash<uint64_t>()((uint64_t{k.channel} << 33) | (uint64_t{k.id} << 1) |
                                 (k.extended ? 1 : 0));
  }
};

struct NameHash {
  size_t operator()(const std::pair<uint16_t, std::string_view>& p) const {
    return std::hash<std::string_view>()(p.second) * 31 + p.first;
  }
};

bool ranges_meet(const std::pair<uint32_t, uint32_t>& a, const std::pair<uint32_t, uint32_t>& b) {
  return a.second >= b.first && b.second >= a.first;
}

// Some switch occurs in both chains with conditions whose ranges never meet.
bool exclusive(const std::vector<const Mux*>& s, const std::vector<const Mux*>& t) {
  if (s.empty() || t.empty()) return false;
  for (const Mux* q : s)
    for (const Mux* u : t) {
      if (q->parent != u->parent) continue;
      bool meet = false;
      for (const auto& a : q->ranges)
        for (const auto& b : u->ranges)
          if (ranges_meet(a, b)) meet = true;
      if (!meet) return true;
    }
  return false;
}

}  // namespace

const std::vector<std::string>& channel_node_list(const Db& db, uint16_t channel) {
  auto it = db.channel_nodes.find(channel);
  return it != db.channel_nodes.end() ? it->second : db.nodes;
}

Result<std::vector<const Mux*>> check_mux(const Message& m, const Signal& s) {
  std::vector<const Mux*> chain;
  const Signal* c = &s;
  size_t n = m.fields.size();
  while (c->mux) {
    if (chain.size() == n) return fail(fmt::format("{} 复用条件循环引用", s.name));
    const Signal* sw = nullptr;
    for (const Signal& f : m.fields)
      if (f.name == c->mux->parent) {
        sw = &f;
        break;
      }
    if (!sw) return fail(fmt::format("找不到信号 {}", c->mux->parent));
    if (!sw->selector) return fail(fmt::format("{} 不是复用开关", sw->name));
    const auto& ranges = c->mux->ranges;
    // Switches have at most 32 bits here (checked before the chains are walked).
    uint64_t limit = sw->bits >= 64 ? UINT64_MAX : (uint64_t{1} << sw->bits);
    bool bad = ranges.empty();
    for (const auto& [lo, hi] : ranges)
      if (lo > hi || hi >= limit) bad = true;
    if (bad) return fail(fmt::format("{} 复用范围无效", s.name));
    chain.push_back(&*c->mux);
    c = sw;
  }
  return chain;
}

Result<void> check_message(const Message& m) {
  if (m.key.channel < 1 || m.key.channel > 256) return fail("通道应在 1–256 之间");
  if (m.key.id > (m.key.extended ? 0x1FFFFFFFu : 0x7FFu))
    return fail(fmt::format("CAN ID 0x{:X} 超出范围", m.key.id));
  KV_TRY(dlc_from_len(static_cast<size_t>(std::min<uint64_t>(m.len, SIZE_MAX))));
  if (!codec::is_identifier(m.name) || !codec::is_identifier(m.sender))
    return fail("报文或节点名称非法");
  std::set<std::string_view> names;
  for (const Signal& s : m.fields) {
    KV_CHECK(codec::check_signal(s, m.len));
    if (!names.insert(s.name).second) return fail(fmt::format("重复信号 {}", s.name));
    if (s.selector && (s.signed_ || s.bits > 32))
      return fail(fmt::format("{} 复用开关须为 1–32 位无符号整数", s.name));
  }
  std::vector<std::vector<const Mux*>> chains;
  chains.reserve(m.fields.size());
  for (const Signal& s : m.fields) chains.push_back(KV_TRY(check_mux(m, s)));
  // One slot per bit position: the signals already placed there.
  std::array<std::vector<uint32_t>, 512> slots;
  for (size_t i = 0; i < m.fields.size(); ++i) {
    const Signal& s = m.fields[i];
    auto walk = KV_TRY(codec::bit_map(s, m.len));
    for (const auto& b : walk) {
      auto& slot = slots[b.pos];
      for (uint32_t t : slot)
        if (!exclusive(chains[i], chains[t]))
          return fail(fmt::format("{} 与 {} 在位 {} 重叠", s.name, m.fields[t].name, b.pos));
      slot.push_back(static_cast<uint32_t>(i));
    }
  }
  return {};
}

Result<void> validate_db(const Db& db) {
  static const std::map<std::string, Definition> kNoDefinitions;
  for (const auto& [channel, catalog] : db.catalogs) {
    for (const auto& [name, def] : catalog.definitions)
      KV_CHECK(attributes::check_definition(name, def));
    KV_CHECK(attributes::check_props(catalog.definitions, "", catalog.network));
    const auto& nodes = channel_node_list(db, channel);
    for (const auto& [node, props] : catalog.nodes) {
      if (std::find(nodes.begin(), nodes.end(), node) == nodes.end())
        return fail(fmt::format("未知节点 {}", node));
      KV_CHECK(attributes::check_props(catalog.definitions, "BU_", props));
    }
  }
  std::unordered_set<Key, KeyHash> keys;
  std::unordered_set<std::pair<uint16_t, std::string_view>, NameHash> names;
  for (const Message& m : db.messages) {
    KV_CHECK(check_message(m));
    auto cat = db.catalogs.find(m.key.channel);
    const auto& defs = cat != db.catalogs.end() ? cat->second.definitions : kNoDefinitions;
    KV_CHECK(attributes::check_props(defs, "BO_", m.props));
    for (const Signal& s : m.fields) KV_CHECK(attributes::check_props(defs, "SG_", s.props));
    if (!keys.insert(m.key).second || !names.insert({m.key.channel, m.name}).second)
      return fail(fmt::format("报文名称或 ID 冲突 · {}", m.name));
  }
  return {};
}

}  // namespace kv::validate
