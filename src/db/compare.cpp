#include "db/compare.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "db/codec.h"
#include "db/dbc_reader.h"
#include "db/validate.h"
#include "json/writer.h"
#include "records/db_forms.h"
#include "records/fields.h"
#include "records/frame_forms.h"
#include "records/workspace_forms.h"

namespace kv::compare {

namespace {

constexpr const char* kChannelLabel = "通道属性与节点";

// One listed item as the merge needs it beside its JSON entry.
struct Item {
  std::optional<Key> key;            // none: the channel item
  std::vector<std::string> signals;  // names of its signal changes
};

struct Context {
  const Db& project;
  const Db& file;
  const Db* base;  // null without a stored baseline
  json::Array entries;
  std::vector<Item> items;
};

// Absent values count as a value of their own that equals only another absent one.
template <class T, class Eq>
bool same(const T* a, const T* b, Eq eq) {
  if (!a || !b) return a == b;
  return eq(*a, *b);
}

// The rule table; `has_base` says whether a baseline text is stored at all.
template <class T, class Eq>
const char* kind_of(const T* p, const T* f, const T* b, bool has_base, Eq eq) {
  if (!has_base) return "无基线";
  bool pb = same(p, b, eq), fb = same(f, b, eq);
  if (!pb && !fb) return "冲突";
  if (fb) return "工程修改";
  if (!p) return "新增";
  if (!f) return "删除";
  return "外部修改";
}

bool message_eq(const Message& a, const Message& b) {
  return a.props == b.props && a.key == b.key && a.name == b.name && a.len == b.len &&
         a.sender == b.sender && signals_eq(a.fields, b.fields);
}

const Signal* signal_named(const Message* m, const std::string& name) {
  if (!m) return nullptr;
  for (const Signal& s : m->fields)
    if (s.name == name) return &s;
  return nullptr;
}

json::Value message_value(const Message* m) { return m ? write_message_json(*m) : json::Value(); }

// A message item: listed unless the project and the file agree.
void change_message(Context& cx, const Key& key, const std::string& label, const Message* p,
                    const Message* f, const Message* b) {
  if (same(p, f, message_eq)) return;
  const char* kind = kind_of(p, f, b, cx.base != nullptr, message_eq);
  json::Array signals;
  Item item{key, {}};
  if (p && f) {
    std::set<std::string> names;
    for (const Signal& s : p->fields) names.insert(s.name);
    for (const Signal& s : f->fields) names.insert(s.name);
    for (const std::string& name : names) {
      const Signal* ps = signal_named(p, name);
      const Signal* fs = signal_named(f, name);
      const Signal* bs = signal_named(b, name);
      if (!ps && !fs) continue;
      if (ps && fs && *ps == *fs) continue;
      if (ps && !fs && !bs) continue;  // added in the project: no change of the file
      const char* skind = kind_of(ps, fs, bs, cx.base != nullptr,
                                  [](const Signal& x, const Signal& y) { return x == y; });
      signals.push_back(json::Object{{"kind", json::Value(skind)},
                                     {"name", json::Value(name)},
                                     {"remove", json::Value(fs == nullptr)}});
      item.signals.push_back(name);
    }
  }
  cx.entries.push_back(json::Object{{"after", message_value(f)},
                                    {"base", message_value(b)},
                                    {"before", message_value(p)},
                                    {"key", write_key_json(key)},
                                    {"kind", json::Value(kind)},
                                    {"label", json::Value(label)},
                                    {"signals", json::Value(std::move(signals))}});
  cx.items.push_back(std::move(item));
}

void change_channel(Context& cx, uint16_t channel) {
  json::Value p = channel_item_json(cx.project, channel);
  json::Value f = channel_item_json(cx.file, channel);
  json::Value b = cx.base ? channel_item_json(*cx.base, channel) : json::Value();
  if (p == f) return;
  // The channel item is present on every side that exists; without a baseline its base is null.
  const char* kind = kind_of(&p, &f, cx.base ? &b : nullptr, cx.base != nullptr,
                             [](const json::Value& x, const json::Value& y) { return x == y; });
  cx.entries.push_back(json::Object{{"after", f},
                                    {"base", b},
                                    {"before", p},
                                    {"key", json::Value()},
                                    {"kind", json::Value(kind)},
                                    {"label", json::Value(kChannelLabel)},
                                    {"signals", json::Value(json::Array{})}});
  cx.items.push_back(Item{std::nullopt, {}});
}

std::string message_label(const Key& key, const Message* p, const Message* f) {
  return fmt::format("0x{:X}{} · {}", key.id, key.extended ? "x" : "", f ? f->name : p->name);
}

const Message* find(const Db* db, const Key& key) {
  return db ? codec::find_message(std::span<const Message>(db->messages), key) : nullptr;
}

struct Preview {
  json::Value value;
  std::vector<Item> items;
};

Preview preview(const Db& project, const Db& file, const Db* base, uint16_t channel) {
  Context cx{project, file, base, {}, {}};
  change_channel(cx, channel);
  std::set<Key> keys;
  for (const Message& m : file.messages) keys.insert(m.key);
  if (base)
    for (const Message& m : base->messages) keys.insert(m.key);
  for (const Key& key : keys) {
    const Message* p = find(&project, key);
    const Message* f = find(&file, key);
    const Message* b = find(base, key);
    if (!p && !f) continue;
    if (p && f && message_eq(*p, *f)) continue;
    change_message(cx, key, message_label(key, p, f), p, f, b);
  }
  json::Array warnings;
  for (const auto& w : file.warnings) warnings.push_back(json::Value(w));
  Preview out;
  out.value = json::Object{{"baseline", json::Value(base != nullptr)},
                           {"entries", json::Value(std::move(cx.entries))},
                           {"warnings", json::Value(std::move(warnings))}};
  out.items = std::move(cx.items);
  return out;
}

std::vector<std::string> node_union(const Db& db) {
  std::set<std::string> all;
  for (const auto& [channel, names] : db.channel_nodes) all.insert(names.begin(), names.end());
  return {all.begin(), all.end()};
}

Result<Outcome> merge(Db& db, const Db& file, const Preview& pv, uint16_t channel,
                      const json::Value& arg, const std::string& file_text) {
  const json::Value* text = arg.find("preview");
  if (!text || !text->is_string() || text->as_string() != json::to_compact(pv.value))
    return fail("文件或工程在预览后发生变化，请重新比较");
  const std::set<uint64_t> selected = KV_TRY(read_index_set(*arg.find("selected")));
  std::set<SignalPart> parts;
  if (const json::Value* pv_parts = arg.find("parts"); pv_parts && !pv_parts->is_null())
    parts = KV_TRY(read_part_set(*pv_parts));
  const auto& items = pv.items;
  if (selected.empty() && parts.empty()) return fail("请选择有效差异");
  for (uint64_t i : selected)
    if (i >= items.size()) return fail("请选择有效差异");

  Db work = db;
  for (uint64_t i : selected) {
    const Item& item = items[i];
    if (!item.key) {
      work.channel_nodes[channel] = file.nodes;
      auto fc = file.catalogs.find(channel);
      if (fc != file.catalogs.end())
        work.catalogs[channel] = fc->second;
      else
        work.catalogs.erase(channel);
      work.nodes = node_union(work);
      continue;
    }
    Message* mine = codec::find_message(std::span<Message>(work.messages), *item.key);
    const Message* theirs = find(&file, *item.key);
    if (mine && theirs)
      *mine = *theirs;
    else if (mine)
      work.messages.erase(work.messages.begin() + (mine - work.messages.data()));
    else if (theirs)
      work.messages.push_back(*theirs);
  }
  for (const auto& [i, name] : parts) {
    if (i >= items.size()) return fail("信号所属报文已变化");
    const Item& item = items[i];
    if (selected.count(i) ||
        std::find(item.signals.begin(), item.signals.end(), name) == item.signals.end())
      return fail("整条报文和信号重复选择，或信号选择已失效");
    Message* mine = codec::find_message(std::span<Message>(work.messages), *item.key);
    if (!mine) return fail("工程报文不存在");
    const Message* theirs = find(&file, *item.key);
    if (!theirs) return fail("文件报文不存在");
    const Signal* fs = signal_named(theirs, name);
    auto it = std::find_if(mine->fields.begin(), mine->fields.end(),
                           [&](const Signal& s) { return s.name == name; });
    if (it != mine->fields.end()) {
      if (fs)
        *it = *fs;
      else
        mine->fields.erase(it);
    } else if (fs) {
      mine->fields.push_back(*fs);
    } else {
      return fail("无效信号选择");
    }
  }
  KV_CHECK(validate::validate_db(work));
  for (const auto& w : file.warnings)
    if (std::find(work.warnings.begin(), work.warnings.end(), w) == work.warnings.end())
      work.warnings.push_back(w);
  db = std::move(work);
  Outcome out;
  out.merged = true;
  if (selected.size() == items.size()) out.new_baseline = file_text;
  out.reply = json::Object{{"db", write_db_json(db)}};
  return out;
}

}  // namespace

json::Value channel_item_json(const Db& db, uint16_t channel) {
  json::Value catalog, nodes;
  if (auto it = db.catalogs.find(channel); it != db.catalogs.end())
    catalog = write_catalog_json(it->second);
  if (auto it = db.channel_nodes.find(channel); it != db.channel_nodes.end()) {
    json::Array list;
    for (const auto& n : it->second) list.push_back(json::Value(n));
    nodes = json::Value(std::move(list));
  }
  return json::Object{{"catalog", std::move(catalog)}, {"nodes", std::move(nodes)}};
}

bool signals_eq(const std::vector<Signal>& a, const std::vector<Signal>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

Result<Outcome> compare_dbc(Db& db, const std::optional<std::string>& baseline,
                            const std::string& path, uint16_t channel, const json::Value& arg,
                            const ReadText& read_text) {
  auto bound = db.bindings.find(channel);
  if (bound == db.bindings.end() ||
      std::find(bound->second.begin(), bound->second.end(), path) == bound->second.end())
    return fail("未绑定此 DBC");
  std::string text = KV_TRY(read_text(path));
  Db file = KV_TRY(dbc::read_dbc(text, channel));
  std::optional<Db> base;
  if (baseline) base = KV_TRY(dbc::read_dbc(*baseline, channel));
  Preview pv = preview(db, file, base ? &*base : nullptr, channel);
  const json::Value* selected = arg.find("selected");
  if (!selected || selected->is_null()) return Outcome{std::move(pv.value), false, std::nullopt};
  return merge(db, file, pv, channel, arg, text);
}

}  // namespace kv::compare
