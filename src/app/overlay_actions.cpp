#include "app/overlay_actions.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/library_actions.h"
#include "app/load_steps.h"
#include "app/progress.h"
#include "app/replies.h"
#include "app/retire.h"
#include "formats/export.h"
#include "records/workspace_forms.h"
#include "workspace/drift.h"
#include "workspace/library.h"
#include "workspace/overlay.h"

namespace kv::app {

namespace {

constexpr std::string_view kJumpCancelled = "已取消跳转";

// The import reporter of `app`, noting whether it asked the import to stop.
formats::Progress watched_reporter(App& app, bool& stopped) {
  return [&app, &stopped](uint64_t total, uint64_t done, std::span<const Frame> frames) {
    const bool go = import_progress(app, total, done, frames);
    if (!go) stopped = true;
    return go;
  };
}

// The report the front-end assembled: an object with "version" the integer 1 and a "logs" array.
bool valid_report(const json::Value& report) {
  const json::Value& version = json::member(report, "version");
  return report.is_object() && version.is_uint() && version.as_uint() == 1 &&
         json::member(report, "logs").is_array();
}

}  // namespace

// ---- log-library group ----

Result<json::Value> handle_overlay_open(Request& req) {
  const kv::Request request = KV_TRY(workspace::read_overlay_request(req.arg));
  Slate& slate = req.state->slate;
  const Workspace& ws = slate.workspace;
  Comparison opened = KV_TRY(
      workspace::open_overlay(ws.log, ws.assets.logs, ws.db, request, import_reporter(req.app)));
  json::Value reply = workspace::summarize_overlay(opened);
  retire(*req.state, std::exchange(slate.comparison, std::move(opened)));
  return reply;
}

Result<json::Value> handle_overlay_jump(Request& req) {
  App& app = req.app;
  Slate& slate = req.state->slate;
  const Comparison* open = check_token(*req.state, req.arg);
  if (!open) return fail("对比已关闭");
  if (!req.index || *req.index >= slate.workspace.assets.logs.size()) return fail("日志不存在");
  const size_t index = static_cast<size_t>(*req.index);
  const std::optional<std::string> relocate = arg_opt_text(req.arg, "relocate");
  json::Value ui = arg_value(req.arg, "ui");
  View fresh;
  formats::Log replaced;
  {
    ProjectLoan project(slate.workspace);
    bool stopped = false;
    auto log = open_library_log(*project, index, relocate, watched_reporter(app, stopped));
    if (!log) {
      if (stopped) return fail(std::string(kJumpCancelled));
      return fail(std::move(log).error());
    }
    KV_CHECK(workspace::overlay_sample(*open, index, req.seq, *log, project->db));
    app.import_percent.store(100);
    if (app.cancel_import.load()) return fail(std::string(kJumpCancelled));
    fresh = KV_TRY(workspace::save_log_view(*project, index, std::move(*log), std::move(ui),
                                            slate.view, &replaced));
  }
  retire(*req.state, std::move(replaced));
  slate.view = std::move(fresh);
  slate.curves.clear();
  retire(*req.state, std::exchange(slate.comparison, std::nullopt));
  return workspace_json(slate, false);
}

// ---- comparison group ----

Result<json::Value> handle_overlay_read(Request& req) {
  const Comparison* open = check_token(*req.state, req.arg);
  KV_INVARIANT(open != nullptr);
  const std::vector<Window> windows = KV_TRY(read_window_list(arg_value(req.arg, "windows")));
  const json::Value& graph = arg_value(req.arg, "graph");
  return workspace::read_overlay(*open, windows, graph.is_bool() && graph.as_bool());
}

Result<json::Value> handle_overlay_fit(Request& req) {
  const Comparison* open = check_token(*req.state, req.arg);
  KV_INVARIANT(open != nullptr);
  return workspace::estimate_drift(open->sources);
}

Result<json::Value> handle_overlay_close(Request& req) {
  if (req.token_matches)
    retire(*req.state, std::exchange(req.state->slate.comparison, std::nullopt));
  return json::Value();
}

Result<json::Value> handle_overlay_report(Request& req) {
  const std::string path = KV_TRY(arg_path(req.arg));
  {
    ProjectLoan project(req.state->slate.workspace);
    KV_CHECK(workspace::check_output_path(*project, path));
  }
  KV_CHECK(refuse_runtime_recording(req.app, path));
  const json::Value& report = arg_value(req.arg, "report");
  if (!valid_report(report)) return fail("无效比较报告");
  const std::optional<std::string> csv = arg_opt_text(req.arg, "csv");
  KV_CHECK(formats::export_report(path, report,
                                  csv ? std::optional<std::string_view>(*csv) : std::nullopt));
  return json::Value();
}

}  // namespace kv::app
