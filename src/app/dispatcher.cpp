#include "app/dispatcher.h"

#include <algorithm>
#include <array>
#include <string>

#include "app/handlers.h"
#include "app/library_actions.h"
#include "app/progress.h"
#include "workspace/library.h"

namespace kv::app {

namespace {

using G = Group;
using R = ReviewRule;

// Sorted by name (byte order) for the binary search in find_action.
constexpr auto kTable = std::to_array<ActionEntry>({
    {.name = "back", .group = G::Workspace, .review = R::Allowed, .handler = handle_back},
    {.name = "baseline",
     .group = G::Workspace,
     .review = R::Allowed,
     .handler = handle_bit_changes},
    {.name = "bench_capture", .group = G::BenchWorkspace, .handler = handle_bench_capture},
    {.name = "bench_connect",
     .group = G::BenchWorkspace,
     .handler = handle_bench_connect,
     .wake = true},
    {.name = "bench_decode", .group = G::BenchJob, .handler = handle_bench_decode},
    {.name = "bench_diagnostic",
     .group = G::BenchJob,
     .handler = handle_bench_diagnostic,
     .wake = true},
    {.name = "bench_diagnostic_status",
     .group = G::BenchAnyTime,
     .review = R::Allowed,
     .handler = handle_bench_diagnostic_status},
    {.name = "bench_disconnect",
     .group = G::BenchAnyTime,
     .review = R::Allowed,
     .handler = handle_bench_disconnect},
    {.name = "bench_discover", .group = G::BenchJob, .handler = handle_bench_discover},
    {.name = "bench_j1939_claim",
     .group = G::BenchJob,
     .handler = handle_bench_j1939_claim,
     .wake = true},
    {.name = "bench_j1939_decode", .group = G::BenchJob, .handler = handle_bench_j1939_decode},
    {.name = "bench_j1939_send",
     .group = G::BenchJob,
     .handler = handle_bench_j1939_send,
     .wake = true},
    {.name = "bench_ldf", .group = G::BenchJob, .handler = handle_bench_ldf},
    {.name = "bench_lin_schedule", .group = G::BenchJob, .handler = handle_bench_lin_schedule},
    {.name = "bench_nodes", .group = G::BenchJob, .handler = handle_bench_nodes, .wake = true},
    {.name = "bench_read_report", .group = G::BenchWorkspace, .handler = handle_bench_read_report},
    {.name = "bench_read_text", .group = G::BenchWorkspace, .handler = handle_bench_read_text},
    {.name = "bench_record",
     .group = G::BenchJob,
     .handler = handle_bench_record,
     .path_guard = true,
     .wake = true},
    {.name = "bench_replay", .group = G::BenchJob, .handler = handle_bench_replay, .wake = true},
    {.name = "bench_report",
     .group = G::BenchJob,
     .handler = handle_bench_report,
     .path_guard = true},
    {.name = "bench_scan",
     .group = G::BenchAnyTime,
     .review = R::Allowed,
     .handler = handle_bench_scan},
    {.name = "bench_script", .group = G::BenchJob, .handler = handle_bench_script, .wake = true},
    {.name = "bench_send", .group = G::BenchJob, .handler = handle_bench_send, .wake = true},
    {.name = "bench_status",
     .group = G::BenchAnyTime,
     .review = R::Allowed,
     .handler = handle_bench_status},
    {.name = "bench_stop",
     .group = G::BenchAnyTime,
     .review = R::Allowed,
     .handler = handle_bench_stop},
    {.name = "bench_test", .group = G::BenchJob, .handler = handle_bench_test, .wake = true},
    {.name = "bench_write_text",
     .group = G::BenchJob,
     .handler = handle_bench_write_text,
     .path_guard = true,
     .wake = true},
    {.name = "boot", .group = G::Unlocked, .review = R::Allowed, .handler = handle_boot},
    {.name = "cancel_import",
     .group = G::Unlocked,
     .review = R::Allowed,
     .handler = handle_cancel_import},
    {.name = "cancel_test",
     .group = G::Unlocked,
     .review = R::Allowed,
     .handler = handle_cancel_test},
    {.name = "clear_masks",
     .group = G::Workspace,
     .review = R::Allowed,
     .handler = handle_clear_masks},
    {.name = "clock", .group = G::Workspace, .handler = handle_clock},
    {.name = "compare", .group = G::Workspace, .review = R::Allowed, .handler = handle_bit_changes},
    {.name = "compare_db", .group = G::Workspace, .handler = handle_compare_db},
    {.name = "connect", .group = G::Workspace, .handler = handle_connect},
    {.name = "dbc", .group = G::Workspace, .handler = handle_dbc},
    {.name = "define", .group = G::Workspace, .handler = handle_define},
    {.name = "demo", .group = G::Load, .review = R::HandlerGuard, .handler = handle_demo},
    {.name = "detail", .group = G::Workspace, .review = R::Allowed, .handler = handle_detail},
    {.name = "disconnect", .group = G::Workspace, .handler = handle_disconnect},
    {.name = "dual_demo", .group = G::Load, .review = R::HandlerGuard, .handler = handle_dual_demo},
    {.name = "export", .group = G::Workspace, .review = R::Allowed, .handler = handle_export},
    {.name = "gap", .group = G::Workspace, .handler = handle_gap},
    {.name = "heartbeat", .group = G::Unlocked, .review = R::Allowed, .handler = handle_heartbeat},
    {.name = "import", .group = G::Load, .review = R::HandlerGuard, .handler = handle_import},
    {.name = "init", .group = G::Workspace, .review = R::Allowed, .handler = handle_init},
    {.name = "logs_add", .group = G::Library, .handler = handle_logs_add},
    {.name = "logs_remove", .group = G::Library, .handler = handle_logs_remove},
    {.name = "logs_switch", .group = G::Library, .handler = handle_logs_switch},
    {.name = "loss", .group = G::Workspace, .handler = handle_loss},
    {.name = "mark", .group = G::Workspace, .handler = handle_mark},
    {.name = "mask", .group = G::Workspace, .review = R::Allowed, .handler = handle_mask},
    {.name = "message_preview",
     .group = G::Workspace,
     .review = R::Allowed,
     .handler = handle_message_preview},
    {.name = "mux_demo", .group = G::Load, .review = R::HandlerGuard, .handler = handle_mux_demo},
    {.name = "nearest", .group = G::Workspace, .review = R::Allowed, .handler = handle_nearest},
    {.name = "new", .group = G::Load, .review = R::HandlerGuard, .handler = handle_new},
    {.name = "open", .group = G::Load, .review = R::HandlerGuard, .handler = handle_open},
    {.name = "open_plan",
     .group = G::Unlocked,
     .review = R::ByHandler,
     .handler = handle_open_plan},
    {.name = "open_report",
     .group = G::Unlocked,
     .review = R::ByHandler,
     .handler = handle_open_report},
    {.name = "open_suite",
     .group = G::Unlocked,
     .review = R::Allowed,
     .handler = handle_open_suite},
    {.name = "overlay_close",
     .group = G::Comparison,
     .review = R::Allowed,
     .handler = handle_overlay_close,
     .without_token = true},
    {.name = "overlay_fit",
     .group = G::Comparison,
     .review = R::Allowed,
     .handler = handle_overlay_fit},
    {.name = "overlay_jump", .group = G::Library, .handler = handle_overlay_jump},
    {.name = "overlay_open", .group = G::Library, .handler = handle_overlay_open},
    {.name = "overlay_read",
     .group = G::Comparison,
     .review = R::Allowed,
     .handler = handle_overlay_read},
    {.name = "overlay_report",
     .group = G::Comparison,
     .review = R::Allowed,
     .handler = handle_overlay_report},
    {.name = "page", .group = G::Workspace, .review = R::Allowed, .handler = handle_page},
    {.name = "preview", .group = G::Unlocked, .review = R::Allowed, .handler = handle_preview},
    {.name = "preview_curve", .group = G::Workspace, .handler = handle_preview_curve},
    {.name = "properties", .group = G::Workspace, .handler = handle_properties},
    {.name = "record", .group = G::Workspace, .handler = handle_record},
    {.name = "relocate_db", .group = G::Workspace, .handler = handle_relocate_db},
    {.name = "report", .group = G::Workspace, .review = R::Allowed, .handler = handle_report},
    {.name = "review", .group = G::Workspace, .handler = handle_review, .enters_review = true},
    {.name = "review_plan",
     .group = G::Workspace,
     .handler = handle_review_plan,
     .enters_review = true},
    {.name = "run_plan", .group = G::Unlocked, .review = R::ByHandler, .handler = handle_run_plan},
    {.name = "sample", .group = G::Workspace, .review = R::Allowed, .handler = handle_sample},
    {.name = "save", .group = G::Workspace, .handler = handle_save},
    {.name = "save_dbc", .group = G::Workspace, .handler = handle_save_dbc},
    {.name = "save_plan", .group = G::Workspace, .handler = handle_save_plan},
    {.name = "save_suite", .group = G::Workspace, .handler = handle_save_suite},
    {.name = "scan", .group = G::Unlocked, .review = R::Allowed, .handler = handle_scan},
    {.name = "send", .group = G::Workspace, .handler = handle_send},
    {.name = "series", .group = G::Workspace, .review = R::Allowed, .handler = handle_series},
    {.name = "simulate", .group = G::Workspace, .handler = handle_simulate},
    {.name = "stats", .group = G::Workspace, .review = R::Allowed, .handler = handle_stats},
    {.name = "status", .group = G::Workspace, .review = R::Allowed, .handler = handle_status},
    {.name = "step_clock", .group = G::Workspace, .handler = handle_step_clock},
    {.name = "stop", .group = G::Unlocked, .review = R::Allowed, .handler = handle_stop},
    {.name = "stop_job", .group = G::Workspace, .handler = handle_stop_job},
    {.name = "test", .group = G::Unlocked, .review = R::ByHandler, .handler = handle_test},
    {.name = "wire_history", .group = G::Workspace, .handler = handle_wire_history},
});

static_assert(std::is_sorted(kTable.begin(), kTable.end(),
                             [](const ActionEntry& a, const ActionEntry& b) {
                               return a.name < b.name;
                             }));

constexpr std::string_view kBenchPrefix = "bench_";

// What the steps of a row's group can honour: its review rule, and the flags only that group
// reads. A bench name is always in a bench group, so an unknown name's prefix picks its refusal
// as a known one's group would. (That every row has a handler is checked by the tests: under the
// sanitizers a function's address is no constant expression.)
constexpr bool fits_group(const ActionEntry& e) {
  using enum Group;
  if (e.name.starts_with(kBenchPrefix) != is_bench_group(e.group)) return false;
  if (e.enters_review && e.group != Workspace) return false;
  if (e.without_token && e.group != Comparison) return false;
  if (e.path_guard && e.group != BenchWorkspace && e.group != BenchJob) return false;
  if (e.wake && !is_bench_group(e.group)) return false;
  switch (e.group) {
    case Load: return e.review == R::HandlerGuard;
    case Library: return e.review == R::Refused;
    case Comparison: return e.review == R::Allowed;
    case Unlocked: return e.review == R::Allowed || e.review == R::ByHandler;
    case Workspace: return e.review == R::Allowed || e.review == R::Refused;
    case BenchAnyTime: return e.review == R::Allowed;
    case BenchWorkspace:
    case BenchJob: return e.review == R::Refused;
  }
  return false;
}

static_assert(std::ranges::all_of(kTable, fits_group), "a row that its group cannot honour");

bool bench_has_any_channel(App& app) {
  auto b = app.bench.shared->lock();
  return bench_has_channel(*b);
}

bool bench_records(App& app, const std::string& path) {
  auto b = app.bench.shared->lock();
  return is_bench_recording_path(*b, path);
}

void wake_bench(App& app) {
  std::shared_ptr<bench::Parker> parker;
  {
    auto b = app.bench.shared->lock();
    parker = b->parker;
  }
  parker->unpark();
}

Result<json::Value> run_handler(const ActionEntry& entry, Request& req) {
  if (std::optional<Error> e = req.app.fault(entry.name)) return fail(std::move(*e));
  Result<json::Value> reply = entry.handler(req);
  if (reply && entry.wake) wake_bench(req.app);
  return reply;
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
  if (!req.token_matches && !entry.without_token) return fail("请重新开始对比");
  req.state = &*st;
  return run_handler(entry, req);
}

Result<json::Value> run_workspace(const ActionEntry* entry, Request& req) {
  auto st = req.app.state.lock();
  if (const json::Value* p = path_text(req.arg); p && bench_records(req.app, p->as_string()))
    return fail("请先结束此文件的台架记录");
  if (entry && entry->enters_review && bench_has_any_channel(req.app))
    return fail("进入证据回看前请先断开台架");
  // Checked before the name is known: during a review an unknown name is refused like the rest.
  if (st->reviewing() && !(entry && entry->review == ReviewRule::Allowed))
    return fail("回看只读，请先返回工程");
  req.common = read_common_args(req.arg);
  if (!entry) return fail("未知操作 · " + std::string(req.action));
  req.state = &*st;
  return run_handler(*entry, req);
}

// The output-path guard: not an input file, then the path itself, not the runtime's recording,
// not the bench's.
Result<void> output_path_guard(Request& req, std::string_view text) {
  {
    ProjectLoan project(req.state->slate.workspace);
    KV_CHECK(workspace::check_output_path(*project, text));
  }
  const std::string path = KV_TRY(arg_path(req.arg));
  KV_CHECK(refuse_runtime_recording(req.app, path));
  if (bench_records(req.app, path)) return fail("不能覆盖台架记录");
  return {};
}

// The two locked bench groups; an unknown "bench_" name is refused by their guard first.
Result<json::Value> run_bench(const ActionEntry* entry, Request& req) {
  auto st = req.app.state.lock();
  if (st->reviewing() || req.app.testing.load()) return fail("请先退出证据回看或虚拟测试");
  if (!entry) return fail("未知台架操作 " + std::string(req.action));
  req.state = &*st;
  if (const json::Value* p = path_text(req.arg); entry->path_guard && p)
    KV_CHECK(output_path_guard(req, p->as_string()));
  // Held under the workspace lock for the whole action; the node rules take their own copy.
  if (entry->group == Group::BenchJob) req.db = &st->slate.workspace.db;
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
  Request req{app, action, arg, shell};
  req.seq = arg_u64(arg, "seq");
  const ActionEntry* entry = find_action(action);
  if (!entry) {
    if (!action.starts_with(kBenchPrefix)) return run_workspace(nullptr, req);
    return run_bench(nullptr, req);
  }
  if (is_bench_group(entry->group)) req.generation = arg_opt_u64(arg, "generation");
  switch (entry->group) {
    case Group::Load: return run_load(*entry, req);
    case Group::Library: return run_library(*entry, req);
    case Group::Comparison: return run_comparison(*entry, req);
    case Group::Unlocked:
    case Group::BenchAnyTime: return run_handler(*entry, req);
    case Group::Workspace: break;
    case Group::BenchWorkspace:
    case Group::BenchJob: return run_bench(entry, req);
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
