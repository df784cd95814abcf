#include "db/merge.h"

#include <fmt/format.h>

#include <algorithm>

#include "db/codec.h"
#include "db/validate.h"

namespace kv::merge {

namespace {

template <class T> void append_unique(std::vector<T>& list, const T& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

bool has_message_on(const Db& db, uint16_t channel) {
  return std::any_of(db.messages.begin(), db.messages.end(),
                     [&](const Message& m) { return m.key.channel == channel; });
}

}  // namespace

void merge_props(bool replace, Props& target, Props incoming) {
  if (!incoming.comment.empty() && (replace || target.comment.empty()))
    target.comment = std::move(incoming.comment);
  for (auto& [name, value] : incoming.values) {
    auto it = target.values.find(name);
    if (it == target.values.end()) target.values.emplace(name, std::move(value));
    else if (replace) it->second = std::move(value);
  }
}

Result<void> rebuild_db(Db& db, Db incoming, bool replace) {
  Db work = db;
  for (auto& [channel, cat] : incoming.catalogs) {
    Catalog& target = work.catalogs[channel];
    for (auto& [name, def] : cat.definitions) {
      auto it = target.definitions.find(name);
      if (it == target.definitions.end()) {
        target.definitions.emplace(name, std::move(def));
        continue;
      }
      const Definition& old = it->second;
      if (old.scope != def.scope || old.kind != def.kind || old.args != def.args)
        return fail(fmt::format("同通道属性定义冲突 · {}", name));
      if (replace) it->second = std::move(def);
    }
    merge_props(replace, target.network, std::move(cat.network));
    for (auto& [node, props] : cat.nodes)
      merge_props(replace, target.nodes[node], std::move(props));
  }
  for (auto& [channel, names] : incoming.channel_nodes) {
    auto it = work.channel_nodes.find(channel);
    if (it == work.channel_nodes.end()) {
      // A channel that already carries messages was shown the database's whole node list.
      std::vector<std::string> start =
          has_message_on(db, channel) ? db.nodes : std::vector<std::string>{};
      it = work.channel_nodes.emplace(channel, std::move(start)).first;
    }
    for (const auto& n : names) append_unique(it->second, n);
  }
  for (auto& m : incoming.messages) {
    Message* old = codec::find_message(std::span<Message>(work.messages), m.key);
    if (!old) work.messages.push_back(std::move(m));
    else if (replace) *old = std::move(m);
  }
  for (const auto& n : incoming.nodes) append_unique(work.nodes, n);
  for (auto& w : incoming.warnings) work.warnings.push_back(std::move(w));
  for (auto& [channel, paths] : incoming.bindings) {
    auto& list = work.bindings[channel];
    for (const auto& p : paths) append_unique(list, p);
  }
  for (const auto& p : incoming.files) append_unique(work.files, p);
  KV_CHECK(validate::validate_db(work));
  db = std::move(work);
  return {};
}

Db message_part(Message message) {
  Db part;
  uint16_t channel = message.key.channel;
  if (message.sender != "Vector__XXX") {
    part.nodes.push_back(message.sender);
    part.channel_nodes[channel] = {message.sender};
  }
  part.messages.push_back(std::move(message));
  return part;
}

std::vector<std::string> conflicts(const Db& db, const Db& file) {
  std::vector<std::string> out;
  for (const Message& m : file.messages)
    if (codec::find_message(std::span<const Message>(db.messages), m.key)) out.push_back(m.name);
  return out;
}

void bind_file(Db& file, const std::string& path, uint16_t channel) {
  append_unique(file.files, path);
  append_unique(file.bindings[channel], path);
}

}  // namespace kv::merge
