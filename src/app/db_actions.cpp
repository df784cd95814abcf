#include "app/db_actions.h"

#include <string>
#include <vector>

#include "app/library_actions.h"
#include "app/replies.h"
#include "core/atomic_file.h"
#include "db/codec.h"
#include "db/compare.h"
#include "db/dbc_reader.h"
#include "db/dbc_writer.h"
#include "db/merge.h"
#include "db/validate.h"
#include "records/db_forms.h"
#include "records/frame_forms.h"
#include "workspace/library.h"
#include "workspace/paths.h"

namespace kv::app {

namespace {

// Curves and the filtered rows were decoded with the old definitions.
void drop_decoded(Slate& slate) {
  slate.view.filter.reset();
  slate.curves.clear();
}

// The stored text of a bound DBC file: the baseline of its later comparison.
void set_db_source(Assets& assets, const std::string& path, uint16_t channel, std::string text) {
  remove_source(assets, path, channel);
  assets.sources.push_back(Origin{path, channel, std::move(text)});
}

// Built member by member: an initializer list would copy the database's whole tree once more.
json::Value db_reply(const Db& db) {
  json::Value out = json::Value::object();
  out["db"] = write_db_json_text(db);
  return out;
}

}  // namespace

Result<json::Value> handle_dbc(Request& req) {
  const std::string path = KV_TRY(arg_path(req.arg));
  const uint16_t channel = req.common.channel;
  std::string text = KV_TRY(workspace::read_dbc_file(path));
  Db file = KV_TRY(dbc::read_dbc(text, channel));
  Slate& slate = req.state->slate;
  Db& db = slate.workspace.db;
  const std::vector<std::string> conflicts = merge::conflicts(db, file);
  const json::Value& replace_arg = arg_value(req.arg, "replace");
  if (!conflicts.empty() && !replace_arg.is_bool()) {
    json::Array names(conflicts.begin(), conflicts.end());
    return json::Object{{"conflicts", json::Value(std::move(names))}};
  }
  const bool replace = replace_arg.is_bool() && replace_arg.as_bool();
  // Keeping the project's side of every clash leaves nothing of the file to bind.
  const bool bind = replace || conflicts.size() < file.messages.size();
  if (bind) merge::bind_file(file, path, channel);
  KV_CHECK(merge::rebuild_db(db, std::move(file), replace));
  if (bind) set_db_source(slate.workspace.assets, path, channel, std::move(text));
  drop_decoded(slate);
  return db_reply(db);
}

Result<json::Value> handle_save_dbc(Request& req) {
  const std::string path = KV_TRY(arg_path(req.arg));
  Workspace& ws = req.state->slate.workspace;
  {
    ProjectLoan project(ws);
    KV_CHECK(workspace::check_output_path(*project, path));
  }
  KV_CHECK(refuse_runtime_recording(req.app, path));
  const std::string text = KV_TRY(dbc::write_dbc(ws.db, req.common.channel));
  KV_CHECK(write_atomic(path, [&](ByteSink& sink) -> Result<void> {
    sink.write(text);
    return sink.status();
  }));
  return json::Value();
}

Result<json::Value> handle_relocate_db(Request& req) {
  const std::string old_path = arg_text(req.arg, "old");
  const std::string path = KV_TRY(arg_path(req.arg));
  Workspace& ws = req.state->slate.workspace;
  {
    ProjectLoan project(ws);
    KV_CHECK(workspace::relocate_db(*project, old_path, path));
  }
  json::Array missing;
  for (const std::string& f : ws.db.files)
    if (!workspace::is_regular_file(f)) missing.emplace_back(f);
  json::Value out = db_reply(ws.db);
  out["missing"] = json::Value(std::move(missing));
  return out;
}

Result<json::Value> handle_define(Request& req) {
  Message message = KV_TRY(read_message_json(arg_value(req.arg, "message")));
  const json::Value& update = arg_value(req.arg, "update");
  Slate& slate = req.state->slate;
  Db& db = slate.workspace.db;
  if (!(update.is_bool() && update.as_bool()) &&
      codec::find_message(std::as_const(db.messages), message.key))
    return fail("报文 ID 已存在");
  KV_CHECK(merge::rebuild_db(db, merge::message_part(std::move(message)), true));
  drop_decoded(slate);
  return write_db_json_text(db);
}

Result<json::Value> handle_properties(Request& req) {
  Workspace& ws = req.state->slate.workspace;
  Db copy = ws.db;
  const Key key = KV_TRY(read_key_json(arg_value(req.arg, "key")));
  Message* m = codec::find_message(std::span<Message>(copy.messages), key);
  if (!m) return fail("未找到报文");
  m->props = KV_TRY(read_props_json(arg_value(req.arg, "message")));
  const json::Value& fields = arg_value(req.arg, "fields");
  for (Signal& s : m->fields) {
    s.props = KV_TRY(read_props_json(arg_value(fields, s.name)));
  }
  copy.catalogs[key.channel] = KV_TRY(read_catalog_json(arg_value(req.arg, "catalog")));
  KV_CHECK(validate::validate_db(copy));
  ws.db = std::move(copy);
  return write_db_json_text(ws.db);
}

Result<json::Value> handle_compare_db(Request& req) {
  {
    auto rt = req.app.runtime.shared->lock();
    if (rt->engine.mode != Mode::Offline || req.app.testing.load())
      return fail("请在离线状态比较 DBC");
  }
  const std::string path = KV_TRY(arg_path(req.arg));
  const uint16_t channel = req.common.channel;
  Slate& slate = req.state->slate;
  Workspace& ws = slate.workspace;
  std::optional<std::string> baseline;
  for (const Origin& o : ws.assets.sources)
    if (o.path == path && o.channel == channel) {
      baseline = o.text;
      break;
    }
  compare::Outcome out = KV_TRY(
      compare::compare_dbc(ws.db, baseline, path, channel, req.arg, workspace::read_dbc_file));
  if (!out.merged) return json::Value(value_text(out.reply));
  if (out.new_baseline) set_db_source(ws.assets, path, channel, std::move(*out.new_baseline));
  drop_decoded(slate);
  return std::move(out.reply);
}

}  // namespace kv::app
