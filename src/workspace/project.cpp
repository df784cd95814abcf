#include "workspace/project.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/atomic_file.h"
#include "db/validate.h"
#include "formats/asc.h"
#include "formats/byte_stream.h"
#include "formats/contexts.h"
#include "json/reader.h"
#include "json/writer.h"
#include "records/db_forms.h"
#include "records/frame_forms.h"
#include "records/workspace_forms.h"
#include "workspace/library.h"
#include "workspace/paths.h"
#include "workspace/project_v1.h"

namespace kv::workspace {

namespace {

using json::member;

// Takes `key` out of an object snapshot; none when it was absent (or the snapshot no object).
std::optional<json::Value> take_key(json::Value& ui, std::string_view key) {
  if (!ui.is_object()) return std::nullopt;
  json::Object& o = ui.as_object();
  auto it = o.find(key);
  if (it == o.end()) return std::nullopt;
  json::Value v = std::move(it->second);
  o.erase(it);
  return v;
}

bool in(const std::vector<uint16_t>& channels, uint16_t c) {
  return std::find(channels.begin(), channels.end(), c) != channels.end();
}

// The database and traces of a bundle that keeps only the listed channels.
Result<void> thin_database(Db& db, json::Value& ui, const json::Value& include_db) {
  std::vector<uint16_t> channels = KV_TRY(read_channel_list(include_db));
  std::erase_if(db.messages, [&](const Message& m) { return !in(channels, m.key.channel); });
  std::erase_if(db.channel_nodes, [&](const auto& e) { return !in(channels, e.first); });
  std::erase_if(db.catalogs, [&](const auto& e) { return !in(channels, e.first); });
  std::set<std::string> nodes;
  for (const auto& [channel, names] : db.channel_nodes) nodes.insert(names.begin(), names.end());
  db.nodes.assign(nodes.begin(), nodes.end());
  KV_CHECK(validate::validate_db(db));
  if (!ui.is_object()) return {};
  json::Value& traces = ui["traces"];  // a snapshot without traces gains "traces": null
  if (!traces.is_array()) return {};
  std::erase_if(traces.as_array(), [&](const json::Value& t) {
    if (member(t, "temporary") == json::Value(true)) return false;
    const json::Value& c = member(member(t, "key"), "channel");
    return !(c.is_uint() && c.as_uint() <= UINT16_MAX &&
             in(channels, static_cast<uint16_t>(c.as_uint())));
  });
  return {};
}

Result<void> keep_logs(std::vector<Source>& logs, const json::Value& include_logs) {
  std::vector<uint64_t> listed = KV_TRY(read_index_list(include_logs));
  std::vector<bool> keep(logs.size(), false);
  for (uint64_t i : listed) {
    if (i >= logs.size()) return fail("日志清单已变化");
    keep[i] = true;
  }
  std::vector<Source> kept;
  for (size_t i = 0; i < logs.size(); ++i)
    if (keep[i]) kept.push_back(std::move(logs[i]));
  logs = std::move(kept);
  return {};
}

void relative_db_paths(Db& db, const std::string& folder) {
  for (std::string& f : db.files) f = relative_path(folder, f);
  for (auto& [channel, paths] : db.bindings)
    for (std::string& p : paths) p = relative_path(folder, p);
}

void relative_asset_paths(Assets& assets, const std::string& folder) {
  for (Source& s : assets.logs)
    if (!s.path.empty()) s.path = relative_path(folder, s.path);
  for (Origin& o : assets.sources)
    if (!o.path.empty()) o.path = relative_path(folder, o.path);
}

json::Value marks_json(const std::vector<Mark>& marks) {
  json::Array out;
  out.reserve(marks.size());
  for (const Mark& m : marks) out.push_back(write_mark_json(m));
  return json::Value(std::move(out));
}

// The current log of a project file: embedded text first, else the referenced file.
Result<formats::Log> read_current_log(const json::Value& root, const std::string& folder,
                                      const std::optional<std::string>& relocate,
                                      const formats::Progress& progress) {
  if (const json::Value& asc = member(root, "asc"); asc.is_string() && !asc.as_string().empty()) {
    formats::Log log = KV_TRY(formats::import_bytes(asc.as_string(), kEmbeddedLogName, progress));
    log.name.clear();
    return log;
  }
  if (const json::Value& rel = member(root, "log"); rel.is_string() && !rel.as_string().empty()) {
    std::string path = relocate ? *relocate : join_folder(folder, rel.as_string());
    return open_log_file(path, progress);
  }
  return formats::Log{};
}

}  // namespace

Assets resolve_asset_paths(Assets assets, std::string_view folder) {
  for (Source& s : assets.logs)
    if (!s.path.empty()) s.path = absolute_in(folder, s.path);
  for (Origin& o : assets.sources)
    if (!o.path.empty()) o.path = absolute_in(folder, o.path);
  return assets;
}

Result<void> save_project(const Project& project, const std::string& path, const json::Value& ui,
                          bool bundle, const formats::Progress& progress) {
  KV_CHECK(check_output_path(project, path));
  std::optional<std::string> parent = parent_folder(path);
  if (!parent) return fail("无效路径");
  const std::string& folder = *parent;
  const formats::Log& log = project.log;

  const bool referenced = !bundle && is_regular_file(log.name) && log.name != formats::kDemoLogName;
  std::string asc;
  if (!referenced && !log.frames.empty()) asc = KV_TRY(formats::log_to_text(log));

  Assets assets = project.assets;
  Db db = project.db;
  if (assets.label.empty() && !log.frames.empty()) {
    assets.label = file_name_text(log.name);
    if (assets.label.empty()) assets.label = project.name;
  }

  json::Value snapshot = ui;
  std::optional<json::Value> include_logs = take_key(snapshot, "includeLogs");

  if (!bundle) {
    relative_db_paths(db, folder);
    relative_asset_paths(assets, folder);
  } else {
    if (std::optional<json::Value> include_db = take_key(snapshot, "includeDb"))
      KV_CHECK(thin_database(db, snapshot, *include_db));
    if (include_logs) KV_CHECK(keep_logs(assets.logs, *include_logs));
    for (Source& s : assets.logs) KV_CHECK(embed_log(s, progress));
    assets.sources.clear();
    if (snapshot.is_object()) snapshot["directory"] = json::Value("");
    db.files.clear();
    db.bindings.clear();
  }

  json::Value root = json::Value::object();
  root["version"] = json::Value(2u);
  root["assets"] = write_assets_json(assets);
  root["db"] = write_db_json(db);
  root["ui"] = std::move(snapshot);
  root["events"] = marks_json(log.events);
  root["asc"] = json::Value(std::move(asc));
  root["log"] = json::Value(referenced ? relative_path(folder, log.name) : std::string());

  return write_atomic(path, [&](ByteSink& sink) -> Result<void> {
    json::write_compact(sink, root);
    return sink.status();
  });
}

Result<Project> open_project(const std::string& path, const std::optional<std::string>& relocate,
                             const formats::Progress& progress) {
  std::optional<std::string> parent = parent_folder(path);
  if (!parent) return fail("路径无效");
  const std::string& folder = *parent;
  const json::Value root = KV_TRY(json::parse_file(path));

  const json::Value& version = member(root, "version");
  if (!version.is_uint()) return fail("缺少版本");
  if (version.as_uint() != 1 && version.as_uint() != 2) return fail("不支持的工程版本");

  Project project;
  project.log = KV_TRY(read_current_log(root, folder, relocate, progress));
  if (const json::Value& events = member(root, "events"); events.is_array())
    project.log.events = KV_TRY(read_mark_list(events));

  if (version.as_uint() == 1) {
    ProjectUi converted = KV_TRY(read_project_ui(root, folder));
    project.db = std::move(converted.db);
    project.ui = std::move(converted.ui);
  } else {
    project.db = KV_TRY(read_db_json(member(root, "db")));
    for (std::string& f : project.db.files) f = absolute_in(folder, f);
    for (auto& [channel, paths] : project.db.bindings)
      for (std::string& p : paths) p = absolute_in(folder, p);
    project.ui = member(root, "ui");
  }
  KV_CHECK(validate::validate_db(project.db));

  if (const json::Value& assets = member(root, "assets");
      version.as_uint() == 2 && assets.is_object())
    project.assets = KV_TRY(read_assets_json(assets));
  project.assets = resolve_asset_paths(std::move(project.assets), folder);
  project.name = file_stem_text(path);
  return project;
}

}  // namespace kv::workspace
