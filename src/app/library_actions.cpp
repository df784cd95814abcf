// Opening, saving and leaving a project, and the actions of the project's log library.
#include "app/library_actions.h"

#include <string>
#include <utility>
#include <vector>

#include "app/load_steps.h"
#include "app/progress.h"
#include "app/replies.h"
#include "app/retire.h"
#include "formats/formats.h"
#include "records/fields.h"
#include "workspace/library.h"
#include "workspace/masks.h"
#include "workspace/paths.h"

namespace kv::app {

namespace {

// The reporter of file `i` of `n`: the percentage runs over all files.
formats::Progress list_reporter(App& app, size_t i, size_t n) {
  return [&app, i, n](uint64_t total, uint64_t done, std::span<const Frame> frames) {
    return import_progress(app, total * n, total * i + done, frames);
  };
}

}  // namespace

ProjectLoan::ProjectLoan(Workspace& ws) : ws_(ws) {
  project_.log = std::move(ws.log);
  project_.assets = std::move(ws.assets);
  project_.db = std::move(ws.db);
  project_.name = std::move(ws.title);
  project_.ui = std::move(ws.ui);
  project_.log_without_file = ws.log_without_file;
}

ProjectLoan::~ProjectLoan() {
  ws_.log = std::move(project_.log);
  ws_.assets = std::move(project_.assets);
  ws_.db = std::move(project_.db);
  ws_.title = std::move(project_.name);
  ws_.ui = std::move(project_.ui);
  ws_.log_without_file = project_.log_without_file;
}

Result<formats::Log> open_library_log(const workspace::Project& project, size_t index,
                                      const std::optional<std::string>& relocate,
                                      const formats::Progress& progress) {
  const Source& entry = project.assets.logs[index];
  if (!relocate) return workspace::open_source(entry, progress);
  if (workspace::is_project_input(project, *relocate)) return fail("日志已在工程中");
  formats::Log log = KV_TRY(workspace::open_log_file(*relocate, progress));
  if (!entry.view.is_null()) log.events = entry.events;
  return log;
}

// ---- load group ----

Result<json::Value> handle_open(Request& req) {
  App& app = req.app;
  const std::string path = KV_TRY(arg_path(req.arg));
  // Read without the state lock, so heartbeat and cancel_import are answered meanwhile.
  workspace::Project project = KV_TRY(
      workspace::open_project(path, arg_opt_text(req.arg, "relocate"), import_reporter(app)));

  auto st = app.state.lock();
  auto rt = KV_TRY(load_guards(app, *st));
  // The masks go into the new view before anything is installed: a project whose stored masks
  // do not fit its log leaves the current one in place.
  View fresh;
  KV_CHECK(workspace::restore_masks(fresh, project.log, arg_value(project.ui, "masks")));
  engine::reset_runtime(*rt);
  json::Value reply = take_capture(*st, workspace_from_project(std::move(project)), false);
  st->slate.view = std::move(fresh);
  return reply;
}

// ---- workspace group ----

Result<json::Value> handle_back(Request& req) {
  AppState& st = *req.state;
  if (!st.saved) return fail("无历史工程");
  retire(st, std::exchange(st.slate, std::move(*st.saved)));
  st.saved.reset();
  return workspace_json(st.slate, false);
}

Result<json::Value> handle_save(Request& req) {
  const std::string path = KV_TRY(arg_path(req.arg));
  KV_CHECK(refuse_runtime_recording(req.app, path));
  json::Value ui = arg_value(req.arg, "ui");
  if (!ui.is_object()) return fail("工程设置无效");
  Slate& slate = req.state->slate;
  ui["masks"] = workspace::masks_json(slate.view);
  const json::Value& bundle = arg_value(req.arg, "bundle");
  {
    ProjectLoan project(slate.workspace);
    KV_CHECK(workspace::save_project(*project, path, ui, bundle.is_bool() && bundle.as_bool(),
                                     import_reporter(req.app)));
  }
  slate.workspace.title = workspace::file_stem_text(path);
  return json::Value(slate.workspace.title);
}

// ---- log-library group ----

Result<json::Value> handle_logs_add(Request& req) {
  App& app = req.app;
  Slate& slate = req.state->slate;
  const std::vector<std::string> paths =
      KV_TRY((records::read_json<std::vector<std::string>>(arg_value(req.arg, "paths"))));
  if (paths.empty()) return fail("请选择日志");
  std::vector<Source> added;
  {
    ProjectLoan project(slate.workspace);
    for (size_t i = 0; i < paths.size(); ++i) {
      const std::string& path = paths[i];
      const bool earlier = std::find(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(i),
                                     path) != paths.begin() + static_cast<std::ptrdiff_t>(i);
      if (earlier || workspace::is_project_input(*project, path)) return fail("日志重复 · " + path);
      formats::Log log =
          KV_TRY(workspace::open_log_file(path, list_reporter(app, i, paths.size())));
      added.push_back(workspace::new_source(path, log));
    }
  }
  app.import_percent.store(100);
  if (app.cancel_import.load()) return fail(std::string(formats::kCancelled));
  auto& logs = slate.workspace.assets.logs;
  for (Source& s : added) logs.push_back(std::move(s));
  retire(*req.state, std::exchange(slate.comparison, std::nullopt));
  return assets_json(slate.workspace.assets);
}

Result<json::Value> handle_logs_remove(Request& req) {
  Slate& slate = req.state->slate;
  auto& logs = slate.workspace.assets.logs;
  if (!req.index || *req.index >= logs.size()) return fail("日志不存在");
  logs.erase(logs.begin() + static_cast<std::ptrdiff_t>(*req.index));
  retire(*req.state, std::exchange(slate.comparison, std::nullopt));
  return assets_json(slate.workspace.assets);
}

Result<json::Value> handle_logs_switch(Request& req) {
  App& app = req.app;
  Slate& slate = req.state->slate;
  const std::optional<std::string> relocate = arg_opt_text(req.arg, "relocate");
  json::Value ui = arg_value(req.arg, "ui");
  if (!req.index || *req.index >= slate.workspace.assets.logs.size()) return fail("无效日志");
  const size_t index = static_cast<size_t>(*req.index);
  View fresh;
  formats::Log replaced;
  {
    ProjectLoan project(slate.workspace);
    formats::Log log = KV_TRY(open_library_log(*project, index, relocate, import_reporter(app)));
    fresh = KV_TRY(workspace::save_log_view(*project, index, std::move(log), std::move(ui),
                                            slate.view, &replaced));
  }
  retire(*req.state, std::move(replaced));
  slate.view = std::move(fresh);
  slate.curves.clear();
  retire(*req.state, std::exchange(slate.comparison, std::nullopt));
  return workspace_json(slate, false);
}

}  // namespace kv::app
