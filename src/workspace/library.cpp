/*
 * Moves logs between files, text embedded in the project and the project's current log, and keeps
 * track of the paths the project refers to. A Source is read from its embedded text if it has any,
 * else from its path. save_log_view swaps the current log for another: source_of_log turns the
 * outgoing log into a list entry, with embedded text when log_has_own_file finds no readable file.
 * The other functions recognise the project's input files and move a DBC link to a new path.
 */
#include "workspace/library.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "core/atomic_file.h"
#include "core/os.h"
#include "core/text.h"
#include "db/dbc_reader.h"
#include "formats/asc.h"
#include "formats/byte_stream.h"
#include "formats/contexts.h"
#include "workspace/demo.h"
#include "workspace/paths.h"

namespace kv::workspace {

namespace {

using json::member;

bool in_list(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

Result<formats::Log> open_log_file(const std::string& path, const formats::Progress& progress) {
  formats::ByteStream source =
      KV_TRY(formats::missing_log_error(formats::ByteStream::open_file(path), path));
  return formats::import_log(source, path, progress, std::max<uint64_t>(source.size(), 1));
}

Result<formats::Log> open_source(const Source& source, const formats::Progress& progress) {
  formats::Log log;
  if (!source.asc.empty()) {
    log = KV_TRY(formats::import_bytes(source.asc, kEmbeddedLogName, progress));
    // The name passed in only serves the import. It is cleared afterwards because current_log_file
    // treats a log's name as its path.
    log.name.clear();
  } else {
    log = KV_TRY(open_log_file(source.path, progress));
  }
  // A source with a stored view brings its own events, which replace the imported ones even when
  // its list is empty. With a null view the imported events stay.
  if (!source.view.is_null()) log.events = source.events;
  return log;
}

Result<void> embed_log(Source& source, const formats::Progress& progress) {
  if (source.asc.empty()) {
    formats::Log log = KV_TRY(open_log_file(source.path, progress));
    if (!source.view.is_null()) log.events = source.events;
    source.asc = KV_TRY(formats::log_to_text(log));
  }
  // Reached only once the text exists: a failed import or conversion returns earlier and leaves
  // the path in place.
  source.path.clear();
  return {};
}

Source new_source(const std::string& path, const formats::Log& log) {
  Source s;
  s.name = file_name_text(path);
  s.path = path;
  s.count = log.frames.size();
  s.duration = formats::log_end_us(log);
  s.events = log.events;
  return s;
}

std::string_view current_log_file(const Project& project) {
  // The result points into the project's log name, so it must not be used after the log is
  // replaced.
  return project.log_without_file ? std::string_view() : std::string_view(project.log.name);
}

bool log_has_own_file(const Project& project) {
  const std::string file(current_log_file(project));
  // The name kMotorLogName never counts as a file, even if one of that name exists.
  return file != kMotorLogName && is_regular_file(file) && ::access(file.c_str(), R_OK) == 0;
}

Result<std::optional<Source>> source_of_log(const Project& project, json::Value view) {
  const formats::Log& log = project.log;
  if (log.frames.empty() && log.events.empty()) return std::optional<Source>{};
  Source s = new_source(log.name, log);
  // The label wins over the file name taken from the log, and the project name is the last resort.
  if (!project.assets.label.empty()) s.name = project.assets.label;
  if (s.name.empty()) s.name = project.name;
  // Without a readable file the entry must carry the log itself, or it could not be opened again.
  if (!log_has_own_file(project)) {
    s.asc = KV_TRY(formats::log_to_text(log));
    s.path.clear();
  }
  s.view = std::move(view);
  return std::optional<Source>(std::move(s));
}

Result<FrameView> save_log_view(Project& project, std::optional<size_t> index, formats::Log log,
                                json::Value ui, const FrameView& view, formats::Log* replaced) {
  if (!ui.is_object()) return fail("工程视图无效");
  json::Object& snapshot = ui.as_object();
  snapshot["masks"] = masks_json(view);
  json::Value stored = json::Value::object();
  // The outgoing log's view keys are moved out of the ui, so they do not carry over to the
  // incoming log; a missing key is stored as null. Other ui keys stay for both.
  for (std::string_view key : kViewKeys) {
    auto it = snapshot.find(key);
    if (it == snapshot.end()) {
      stored[key] = json::Value(nullptr);
    } else {
      stored[key] = std::move(it->second);
      snapshot.erase(it);
    }
  }

  FrameView fresh;
  std::string label = file_name_text(log.name);
  if (index) {
    if (*index >= project.assets.logs.size()) return fail("无效日志");
    // This reference dies with the erase below, so the label and the view values are copied out of
    // it first.
    const Source& entry = project.assets.logs[*index];
    label = entry.name;
    if (!entry.view.is_null()) {
      for (std::string_view key : kViewKeys)
        if (const json::Value& v = member(entry.view, key); !v.is_null())
          snapshot[std::string(key)] = v;
      // Needs the incoming log before it is moved into the project, and a failure here still
      // leaves the project untouched.
      KV_CHECK(restore_masks(fresh, log, member(entry.view, "masks")));
    }
  }
  // Must run before the assignments below, since it reads the outgoing log, its label and
  // log_without_file from the project.
  std::optional<Source> old = KV_TRY(source_of_log(project, std::move(stored)));

  // Nothing below fails.
  auto& logs = project.assets.logs;
  // The opened entry leaves the list and the outgoing log goes to its end: with A, B, C listed, D
  // current and index 1, the list becomes A, C, D and B is current.
  if (index) logs.erase(logs.begin() + static_cast<std::ptrdiff_t>(*index));
  if (old) logs.push_back(std::move(*old));
  project.assets.label = std::move(label);
  if (replaced) *replaced = std::exchange(project.log, std::move(log));
  else project.log = std::move(log);
  project.log_without_file = false;
  project.ui = std::move(ui);
  return fresh;
}

Result<void> check_output_path(const Project& project, std::string_view path) {
  auto target = canonical_form(path);
  // A path without a canonical form cannot be compared with the inputs, so it is accepted here.
  if (!target) return {};
  auto same = [&](std::string_view candidate) {
    auto c = canonical_form(candidate);
    return c && *c == *target;
  };
  bool input = std::any_of(project.db.files.begin(), project.db.files.end(),
                           [&](const std::string& f) { return same(f); }) ||
               same(current_log_file(project)) ||
               std::any_of(project.assets.logs.begin(), project.assets.logs.end(),
                           [&](const Source& s) { return same(s.path); });
  if (input) return fail("请选择新文件，不能覆盖输入文件");
  return {};
}

Result<void> relocate_db(Project& project, const std::string& old_path,
                         const std::string& new_path) {
  Db& db = project.db;
  if (!in_list(db.files, old_path)) return fail("找不到原始关联");
  if (in_list(db.files, new_path)) return fail("该文件已关联");
  std::string text = KV_TRY(read_dbc_file(new_path));
  // The file is read only to compare its messages; those in the project stay as they are. Its keys
  // get channel 1, so the comparison below takes the channel from the binding instead.
  Db file = KV_TRY(dbc::read_dbc(text, 1));
  // Each channel bound to the old file must have at least one message in common with the new one.
  // All checks come before the first path is changed, so a failure changes nothing.
  for (const auto& [channel, paths] : db.bindings) {
    if (!in_list(paths, old_path)) continue;
    bool shared = std::any_of(file.messages.begin(), file.messages.end(), [&](const Message& n) {
      return std::any_of(db.messages.begin(), db.messages.end(), [&](const Message& m) {
        return m.key.channel == channel && m.key.id == n.key.id && m.key.extended == n.key.extended;
      });
    });
    if (!shared) return fail(fmt::format("新 DBC 与 CAN {} 没有相同的报文 ID 和格式", channel));
  }
  // The path is kept in three places, the origins, the file list and the channel bindings, and
  // they have to change together.
  for (Origin& o : project.assets.sources)
    if (o.path == old_path) o.path = new_path;
  for (std::string& f : db.files)
    if (f == old_path) f = new_path;
  for (auto& [channel, paths] : db.bindings)
    for (std::string& p : paths)
      if (p == old_path) p = new_path;
  return {};
}

bool same_path(std::string_view a, std::string_view b) {
  // An empty path stands for a log without a file or a source with embedded text, and must match
  // nothing, not even another empty path.
  if (b.empty()) return false;
  if (a == b) return true;
  return same_file(a, b);
}

// Covers logs only; unlike check_output_path it does not look at the DBC files.
bool is_project_input(const Project& project, std::string_view path) {
  if (same_path(path, current_log_file(project))) return true;
  return std::any_of(project.assets.logs.begin(), project.assets.logs.end(),
                     [&](const Source& s) { return same_path(path, s.path); });
}

Result<std::string> read_dbc_file(const std::string& path) {
  std::string text = KV_TRY(read_whole_file(path, {kDbcFileLimit, kDbcTooLarge}));
  if (!utf8_valid(text)) return std::unexpected(file_error(path, Error(std::string(kInvalidUtf8))));
  return text;
}

}  // namespace kv::workspace
