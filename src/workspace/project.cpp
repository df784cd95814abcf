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
#include "json/string_sink.h"
#include "json/writer.h"
#include "records/db_forms.h"
#include "records/frame_forms.h"
#include "records/workspace_forms.h"
#include "workspace/library.h"
#include "workspace/paths.h"
#include "workspace/project_text.h"
#include "workspace/project_v1.h"

namespace kv::workspace {

namespace {

using json::member;

// The slices in which an embedded log's text is read from the file.
constexpr size_t kTextPiece = 1 << 20;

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

// The current log of a project file: embedded text first, else the referenced file.
Result<formats::Log> read_current_log(ProjectText& file, const std::string& folder,
                                      const std::optional<std::string>& relocate,
                                      const formats::Progress& progress,
                                      const formats::ReadOptions& options) {
  // The embedded text is read in pieces, never whole: once for its length, its first bytes and
  // its own errors, then into the text reader.
  uint64_t length = 0;
  std::string prefix;
  KV_CHECK(file.text_pieces("asc", kTextPiece, [&](std::string_view piece) -> Result<void> {
    length += piece.size();
    if (prefix.size() < formats::ByteStream::kPrefix)
      prefix.append(piece.substr(0, formats::ByteStream::kPrefix - prefix.size()));
    return {};
  }));
  if (length > 0) {
    formats::Log log;
    if (formats::log_format(formats::detect_log_format(prefix, kEmbeddedLogName)).read ==
        formats::read_text) {
      formats::TextPieceReader reader(kEmbeddedLogName, progress, length, options);
      KV_CHECK(file.text_pieces("asc", kTextPiece,
                                [&](std::string_view piece) { return reader.add(piece); }));
      log = KV_TRY(reader.finish());
    } else {
      // Another format's bytes in a hand-made file: read whole, as any block in memory.
      std::string asc = KV_TRY(file.text("asc")).value_or(std::string());
      log = KV_TRY(formats::import_bytes(asc, kEmbeddedLogName, progress));
    }
    log.name.clear();
    return log;
  }
  if (std::optional<std::string> rel = KV_TRY(file.text("log")); rel && !rel->empty()) {
    std::string path = relocate ? *relocate : join_folder(folder, *rel);
    return open_log_file(path, progress);
  }
  return formats::Log{};
}

// Every member a project file is read from, in either version.
constexpr auto kProjectKeys = [] {
  constexpr std::string_view own[] = {"asc", "assets", "db", "events", "log", "ui", "version"};
  std::array<std::string_view, std::size(own) + kVersion1Keys.size()> all{};
  std::copy(std::begin(own), std::end(own), all.begin());
  std::copy(kVersion1Keys.begin(), kVersion1Keys.end(), all.begin() + std::size(own));
  return all;
}();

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

  const bool referenced = !bundle && log_has_own_file(project);
  const bool embedded = !referenced && !log.frames.empty();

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

  const std::string log_path = referenced ? relative_path(folder, log.name) : std::string();
  // The seven members in byte order, each written straight from its record into the file: a tree
  // of the whole file would take a bundle's logs and a large database many times over.
  return write_atomic(path, [&](ByteSink& sink) -> Result<void> {
    auto key = [&](std::string_view name) {
      sink.put(name == "asc" ? '{' : ',');
      json::write_string(sink, name);
      sink.put(':');
    };
    key("asc");
    // The log's text goes into the file as it is written, never whole in memory.
    json::StringValueSink asc(sink);
    if (embedded) KV_CHECK(formats::write_asc(log, asc, 0, UINT64_MAX));
    KV_CHECK(asc.finish());
    key("assets");
    records::write_value_text(sink, assets);
    key("db");
    records::write_value_text(sink, db);
    key("events");
    sink.put('[');
    for (size_t i = 0; i < log.events.size(); ++i) {
      if (i) sink.put(',');
      json::write_compact(sink, write_mark_json(log.events[i]));
    }
    sink.put(']');
    key("log");
    json::write_string(sink, log_path);
    key("ui");
    json::write_compact(sink, snapshot);
    key("version");
    json::write_uint(sink, 2);
    sink.put('}');
    return sink.status();
  });
}

Result<Project> open_project(const std::string& path, const std::optional<std::string>& relocate,
                             const formats::Progress& progress,
                             const formats::ReadOptions& options) {
  std::optional<std::string> parent = parent_folder(path);
  if (!parent) return fail("路径无效");
  // The stored paths were made relative to the folder's resolved form: they are joined to it too.
  const std::string folder = resolution_base(*parent);
  ProjectText file = KV_TRY(ProjectText::read(path, kProjectKeys));

  const std::optional<uint64_t> version = KV_TRY(file.unsigned_integer("version"));
  if (!version) return fail("缺少版本");
  if (*version != 1 && *version != 2) return fail("不支持的工程版本");

  Project project;
  project.log = KV_TRY(read_current_log(file, folder, relocate, progress, options));
  if (file.first("events") == '[')
    project.log.events = KV_TRY(parse_mark_list(*KV_TRY(file.at("events"))));

  if (*version == 1) {
    const json::Value root = KV_TRY(file.object_of(kVersion1Keys));
    ProjectUi converted = KV_TRY(read_project_ui(root, folder));
    project.db = std::move(converted.db);
    project.ui = std::move(converted.ui);
  } else {
    // An absent database fails as a null one.
    project.db = file.first("db") >= 0 ? KV_TRY(read_db_json(*KV_TRY(file.at("db"))))
                                       : KV_TRY(read_db_json(json::Value()));
    for (std::string& f : project.db.files) f = absolute_in(folder, f);
    for (auto& [channel, paths] : project.db.bindings)
      for (std::string& p : paths) p = absolute_in(folder, p);
    project.ui = KV_TRY(file.value("ui"));
  }
  KV_CHECK(validate::validate_db(project.db));

  if (*version == 2 && file.first("assets") == '{')
    project.assets = KV_TRY(read_assets_json(*KV_TRY(file.at("assets"))));
  project.assets = resolve_asset_paths(std::move(project.assets), folder);
  project.name = file_stem_text(path);
  return project;
}

}  // namespace kv::workspace
