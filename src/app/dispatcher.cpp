#include "app/dispatcher.h"

#include <algorithm>
#include <array>
#include <string>

#include "app/handlers.h"
#include "app/progress.h"
#include "app/test_actions.h"

namespace kv::app {

namespace {

using G = Group;
using R = ReviewRule;

// Sorted by name (byte order) for the binary search in find_action.
constexpr std::array<ActionEntry, kActionCount> kTable{{
    {"back", G::Workspace, R::Allowed, handle_back},
    {"baseline", G::Workspace, R::Allowed, handle_bit_changes},
    {"cancel_import", G::Unlocked, R::Allowed, handle_cancel_import},
    {"cancel_test", G::Unlocked, R::Allowed, handle_cancel_test},
    {"clear_masks", G::Workspace, R::Allowed, handle_clear_masks},
    {"clock", G::Workspace, R::Refused, handle_clock},
    {"compare", G::Workspace, R::Allowed, handle_bit_changes},
    {"compare_db", G::Workspace, R::Refused, handle_compare_db},
    {"connect", G::Workspace, R::Refused, handle_connect},
    {"dbc", G::Workspace, R::Refused, handle_dbc},
    {"define", G::Workspace, R::Refused, handle_define},
    {"demo", G::Load, R::HandlerGuard, handle_demo},
    {"detail", G::Workspace, R::Allowed, handle_detail},
    {"disconnect", G::Workspace, R::Refused, handle_disconnect},
    {"dual_demo", G::Load, R::HandlerGuard, handle_dual_demo},
    {"export", G::Workspace, R::Allowed, handle_export},
    {"gap", G::Workspace, R::Refused, handle_gap},
    {"heartbeat", G::Unlocked, R::Allowed, handle_heartbeat},
    {"import", G::Load, R::HandlerGuard, handle_import},
    {"init", G::Workspace, R::Allowed, handle_init},
    {"logs_add", G::Library, R::Refused, handle_logs_add},
    {"logs_remove", G::Library, R::Refused, handle_logs_remove},
    {"logs_switch", G::Library, R::Refused, handle_logs_switch},
    {"loss", G::Workspace, R::Refused, handle_loss},
    {"mark", G::Workspace, R::Refused, handle_mark},
    {"mask", G::Workspace, R::Allowed, handle_mask},
    {"message_preview", G::Workspace, R::Allowed, handle_message_preview},
    {"mux_demo", G::Load, R::HandlerGuard, handle_mux_demo},
    {"nearest", G::Workspace, R::Allowed, handle_nearest},
    {"new", G::Load, R::HandlerGuard, handle_new},
    {"open", G::Load, R::HandlerGuard, handle_open},
    {"open_plan", G::Unlocked, R::ByHandler, handle_open_plan},
    {"open_report", G::Unlocked, R::ByHandler, handle_open_report},
    {"open_suite", G::Unlocked, R::Allowed, handle_open_suite},
    {"overlay_close", G::Comparison, R::Allowed, handle_overlay_close},
    {"overlay_fit", G::Comparison, R::Allowed, handle_overlay_fit},
    {"overlay_jump", G::Library, R::Refused, handle_overlay_jump},
    {"overlay_open", G::Library, R::Refused, handle_overlay_open},
    {"overlay_read", G::Comparison, R::Allowed, handle_overlay_read},
    {"overlay_report", G::Comparison, R::Allowed, handle_overlay_report},
    {"page", G::Workspace, R::Allowed, handle_page},
    {"preview", G::Unlocked, R::Allowed, handle_preview},
    {"preview_curve", G::Workspace, R::Refused, handle_preview_curve},
    {"properties", G::Workspace, R::Refused, handle_properties},
    {"record", G::Workspace, R::Refused, handle_record},
    {"relocate_db", G::Workspace, R::Refused, handle_relocate_db},
    {"report", G::Workspace, R::Allowed, handle_report},
    {"review", G::Workspace, R::Refused, handle_review},
    {"review_plan", G::Workspace, R::Refused, handle_review_plan},
    {"run_plan", G::Unlocked, R::ByHandler, handle_run_plan},
    {"sample", G::Workspace, R::Allowed, handle_sample},
    {"save", G::Workspace, R::Refused, handle_save},
    {"save_dbc", G::Workspace, R::Refused, handle_save_dbc},
    {"save_plan", G::Workspace, R::Refused, handle_save_plan},
    {"save_suite", G::Workspace, R::Refused, handle_save_suite},
    {"scan", G::Unlocked, R::Allowed, handle_scan},
    {"send", G::Workspace, R::Refused, handle_send},
    {"series", G::Workspace, R::Allowed, handle_series},
    {"simulate", G::Workspace, R::Refused, handle_simulate},
    {"stats", G::Workspace, R::Allowed, handle_stats},
    {"status", G::Workspace, R::Allowed, handle_status},
    {"step_clock", G::Workspace, R::Refused, handle_step_clock},
    {"stop", G::Unlocked, R::Allowed, handle_stop},
    {"stop_job", G::Workspace, R::Refused, handle_stop_job},
    {"test", G::Unlocked, R::ByHandler, handle_test},
    {"wire_history", G::Workspace, R::Refused, handle_wire_history},
}};

static_assert(std::is_sorted(kTable.begin(), kTable.end(),
                             [](const ActionEntry& a, const ActionEntry& b) {
                               return a.name < b.name;
                             }));

constexpr std::string_view kBenchPrefix = "bench_";

bool bench_has_any_channel(App& app) {
  auto b = app.bench.shared->lock();
  return bench_has_channel(*b);
}

bool bench_records(App& app, const std::string& path) {
  auto b = app.bench.shared->lock();
  return is_bench_recording_path(*b, path);
}

Result<json::Value> run_handler(const ActionEntry& entry, Request& req) {
  if (std::optional<Error> e = req.app.fault(entry.name)) return fail(std::move(*e));
  return entry.handler(req);
}

const json::Value* path_text(const json::Value& arg) {
  const json::Value* p = arg.find("path");
  return p && p->is_string() ? p : nullptr;
}

Result<json::Value> run_load(const ActionEntry& entry, Request& req) {
  if (bench_has_any_channel(req.app))
    return fail("切换工程或日志前请先断开台架；当前采集请使用送入分析");
  reset_import(req.app);
  return run_handler(entry, req);
}

Result<json::Value> run_library(const ActionEntry& entry, Request& req) {
  App& app = req.app;
  reset_import(app);
  auto st = app.state.lock();
  bool refused = st->reviewing();
  if (!refused) {
    auto rt = app.runtime.shared->lock();
    refused = rt->engine.mode != Mode::Offline;
  }
  refused = refused || bench_has_any_channel(app) || app.testing.load();
  if (refused) return fail("请先断开设备并退出回看或测试");
  req.state = &*st;
  req.index = arg_opt_u64(req.arg, "index");
  return run_handler(entry, req);
}

Result<json::Value> run_comparison(const ActionEntry& entry, Request& req) {
  auto st = req.app.state.lock();
  if (const json::Value* p = path_text(req.arg); p && bench_records(req.app, p->as_string()))
    return fail("不能覆盖台架记录");
  req.token_matches = check_token(*st, req.arg) != nullptr;
  if (!req.token_matches && entry.name != "overlay_close") return fail("请重新开始对比");
  req.state = &*st;
  return run_handler(entry, req);
}

Result<json::Value> run_workspace(const ActionEntry* entry, Request& req) {
  auto st = req.app.state.lock();
  if (const json::Value* p = path_text(req.arg); p && bench_records(req.app, p->as_string()))
    return fail("请先结束此文件的台架记录");
  const bool enters_review = entry && (entry->name == "review" || entry->name == "review_plan");
  if (enters_review && bench_has_any_channel(req.app)) return fail("进入证据回看前请先断开台架");
  // Checked before the name is known: during a review an unknown name is refused like the rest.
  if (st->reviewing() && !(entry && entry->review == ReviewRule::Allowed))
    return fail("回看只读，请先返回工程");
  req.common = read_common_args(req.arg);
  if (!entry) return fail("未知操作 · " + std::string(req.action));
  req.state = &*st;
  return run_handler(*entry, req);
}

}  // namespace

std::span<const ActionEntry> action_table() { return kTable; }

const Comparison* check_token(const AppState& st, const json::Value& arg) {
  const auto& open = st.slate.comparison;
  return open && open->token == arg_text(arg, "token") ? &*open : nullptr;
}

const ActionEntry* find_action(std::string_view name) {
  const auto it =
      std::lower_bound(kTable.begin(), kTable.end(), name,
                       [](const ActionEntry& e, std::string_view n) { return e.name < n; });
  return it != kTable.end() && it->name == name ? &*it : nullptr;
}

Result<json::Value> dispatch(App& app, std::string_view action, const json::Value& arg,
                             const Shell* shell) {
  if (action.starts_with(kBenchPrefix)) return dispatch_bench(app, action, arg);
  Request req{app, action, arg, shell};
  req.seq = arg_u64(arg, "seq");
  const ActionEntry* entry = find_action(action);
  if (!entry || entry->group == Group::Workspace) return run_workspace(entry, req);
  switch (entry->group) {
    case Group::Load: return run_load(*entry, req);
    case Group::Library: return run_library(*entry, req);
    case Group::Comparison: return run_comparison(*entry, req);
    case Group::Unlocked: return run_handler(*entry, req);
    case Group::Workspace: break;
  }
  return run_workspace(entry, req);
}

Result<void> refuse_runtime_recording(App& app, std::string_view path) {
  auto rt = app.runtime.shared->lock();
  if (is_recording_path(*rt, path)) return fail("不能覆盖当前记录");
  return {};
}

Result<json::Value> not_yet_provided(Request& req) {
  return fail("尚未提供 · " + std::string(req.action));
}

}  // namespace kv::app
