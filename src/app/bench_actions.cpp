// The bench's action table: the 25 "bench_" actions in their three groups. The first group runs
// at any time with at most the bench lock; the others hold the workspace lock from the review
// check to their end and take the runtime and bench locks inside it, in that order. Actions that
// start or change a bench job wake the bench thread after they answer.
#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <fmt/format.h>

#include "app/args.h"
#include "app/bench_analysis.h"
#include "app/dispatcher.h"
#include "app/handlers.h"
#include "app/library_actions.h"
#include "app/replies.h"
#include "bench/evidence.h"
#include "bench/nodes.h"
#include "bench/replay.h"
#include "bench/scripting.h"
#include "core/os.h"
#include "core/text.h"
#include "core/visit.h"
#include "formats/contexts.h"
#include "formats/export.h"
#include "formats/formats.h"
#include "protocols/diagnostics/transaction.h"
#include "protocols/j1939/frames.h"
#include "records/bench_report_forms.h"
#include "records/bench_request_forms.h"
#include "records/frame_forms.h"
#include "records/live_test_forms.h"
#include "records/task_forms.h"
#include "sequence/live_test.h"
#include "workspace/library.h"

namespace kv::app {

namespace {

constexpr size_t kMaxBenchChannels = 16;
constexpr uint64_t kTextFileLimit = 1'048'576;
constexpr std::string_view kTextTooLarge = "配置文件超过 1 MiB";
constexpr uint64_t kMaxScriptIntervalArg = 60'000;

// One bench request as its handler sees it.
struct BenchRequest {
  App& app;
  std::string_view action;
  const json::Value& arg;
  std::optional<uint64_t> generation;  // none: the request carries no generation
  AppState* state = nullptr;           // held for every group but the first
  const Db* db = nullptr;              // the workspace's signal database, third group
};

using BenchHandler = Result<json::Value> (*)(BenchRequest&);

enum class BenchGroup : uint8_t {
  Free,       // at all times, no workspace lock
  Workspace,  // under the workspace lock
  Job,        // under the workspace lock, with a copy of the signal database
};

struct BenchEntry {
  std::string_view name;
  BenchGroup group;
  BenchHandler handler;
  bool path_guard;  // a text "path" passes the output-path guard first
  bool wake;        // the bench thread is woken after a success
};

const json::Value* text_arg(const json::Value& arg, std::string_view key) {
  const json::Value* v = arg.find(key);
  return v && v->is_string() ? v : nullptr;
}

void wake_bench(App& app) {
  std::shared_ptr<bench::Parker> parker;
  {
    auto b = app.bench.shared->lock();
    parker = b->parker;
  }
  parker->unpark();
}

// ---- first group ----

Result<json::Value> bench_scan(BenchRequest& r) { return handle_bench_scan(r.app); }

Result<json::Value> bench_stop(BenchRequest& r) {
  auto b = r.app.bench.shared->lock();
  bench::stop_bench_jobs(*b, "停止全部台架任务");
  return json::Value();
}

Result<json::Value> bench_status(BenchRequest& r) {
  auto b = r.app.bench.shared->lock();
  return bench::bench_status_json(*b);
}

Result<json::Value> bench_disconnect(BenchRequest& r) {
  auto b = r.app.bench.shared->lock();
  bench::stop_bench_jobs(*b, "台架断开");
  bench::release_bench(*b);
  return json::Value();
}

Result<json::Value> bench_diagnostic_status(BenchRequest& r) {
  auto b = r.app.bench.shared->lock();
  if (!b->transaction) return json::Value();
  return diagnostics::status_json(diagnostics::transaction_status(*b->transaction));
}

// ---- second group ----

// What identifies the adapter behind a configuration: a PCAN handle by the opener's own parse, a
// path by its canonical form, any other name in ASCII lower case.
Result<std::string> endpoint_key(const devices::Config& c) {
  if (c.driver == "pcan")
    return fmt::format("{:x}", KV_TRY(devices::parse_pcan_endpoint(c.endpoint)));
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::canonical(c.endpoint, ec);
  if (!ec && !c.endpoint.empty()) return canonical.string();
  return lower_ascii(c.endpoint);
}

Result<json::Value> bench_connect(BenchRequest& r) {
  auto rt = r.app.runtime.shared->lock();
  if (rt->engine.mode != Mode::Offline) return fail("请先断开原有单通道或虚拟总线");
  auto b = r.app.bench.shared->lock();
  std::vector<devices::Config> configs =
      KV_TRY(read_device_config_list(arg_value(r.arg, "channels")));
  const json::Value& confirmed_arg = arg_value(r.arg, "confirmed");
  const bool confirmed = confirmed_arg.is_bool() && confirmed_arg.as_bool();
  if (!b->channels.empty() || r.generation != b->generation)
    return fail("请先断开台架设备并刷新状态");
  if (configs.empty() || configs.size() > kMaxBenchChannels)
    return fail("台架支持 1–16 个同时连接的通道");
  std::set<uint16_t> numbers;
  std::set<std::pair<std::string, std::string>> endpoints;
  for (const devices::Config& c : configs) {
    KV_CHECK(devices::check_device_config(c));
    if (!c.silent && !confirmed && c.driver != "loopback") return fail("请确认物理收发模式及配置");
    if (!numbers.insert(c.channel).second) return fail("逻辑通道重复");
    std::string key = KV_TRY(endpoint_key(c));
    if (!endpoints.emplace(c.driver, std::move(key)).second) return fail("设备端口重复绑定");
  }
  std::map<uint16_t, bench::BenchChannel> opened;
  for (devices::Config& c : configs) {
    // A failure drops what is open so far, which closes it.
    std::unique_ptr<devices::Device> device =
        KV_TRY(formats::channel_error(devices::open_device(c), c.channel, c.endpoint));
    bench::BenchChannel ch;
    ch.device = std::move(device);
    ch.config = std::move(c);
    opened.emplace(ch.config.channel, std::move(ch));
  }
  bench::BenchState fresh = bench::renew_bench(*b);
  fresh.channels = std::move(opened);
  for (const auto& [number, ch] : fresh.channels) fresh.order.push_back(number);
  *b = std::move(fresh);
  bench::log_bench_event(*b, bench::kConnectedEvent);
  return json::Value();
}

Result<json::Value> bench_capture(BenchRequest& r) {
  {
    auto rt = r.app.runtime.shared->lock();
    if (rt->engine.mode != Mode::Offline) return fail("请先断开原有总线");
  }
  bench::BenchCapture capture;
  {
    auto b = r.app.bench.shared->lock();
    capture = bench::take_bench_capture(*b);
  }
  formats::Log snapshot = bench::bench_capture_snapshot(capture);
  if (snapshot.frames.empty()) return fail("台架尚无采集数据");
  AppState& st = *r.state;
  const json::Value& ui = arg_value(r.arg, "ui");
  Workspace& old = st.slate.workspace;
  std::optional<Source> filed;
  if (!old.log.frames.empty() || !old.log.events.empty()) {
    ProjectLoan project(old);
    filed = KV_TRY(workspace::source_of_log(*project, ui));
  }
  if (filed) old.assets.logs.push_back(std::move(*filed));
  Workspace fresh;
  fresh.log = std::move(snapshot);
  fresh.assets = std::move(old.assets);
  fresh.db = old.db;
  fresh.title = old.title;
  fresh.ui = ui;
  return take_capture(st, std::move(fresh), false);
}

Result<json::Value> bench_read_text(BenchRequest& r) {
  if (!text_arg(r.arg, "path")) return fail("未选择文件");
  const std::string path = KV_TRY(arg_path(r.arg));
  std::string text = KV_TRY(read_whole_file(path, ReadLimit{kTextFileLimit, kTextTooLarge}));
  if (!utf8_valid(text)) return fail(file_error(path, Error(std::string(kInvalidUtf8))));
  return json::Value(std::move(text));
}

Result<json::Value> bench_read_report(BenchRequest& r) {
  if (!text_arg(r.arg, "path")) return fail("未选择文件");
  const std::string path = KV_TRY(arg_path(r.arg));
  return write_report_json(KV_TRY(open_report_file(path)));
}

// ---- third group ----

Result<json::Value> bench_send(BenchRequest& r) {
  auto b = r.app.bench.shared->lock();
  KV_CHECK(bench::check_session(*b, r.generation));
  const Frame frame = KV_TRY(read_frame_json(arg_value(r.arg, "frame")));
  KV_TRY(bench::bench_send_frame(*b, frame));
  return json::Value();
}

// What a live-test step needs of the open bench before the test starts.
Result<void> check_live_step(const bench::BenchState& b, const live_test::Step& step) {
  using R = Result<void>;
  namespace steps = live_test::steps;
  return visit_cases(
      step, Arms{[&](const steps::Send& s) -> R { return bench::check_bench_send(b, s.frame); },
                 [&](const steps::Wait& s) -> R {
                   if (!b.channels.contains(s.condition.key.channel)) return fail("响应通道未连接");
                   return {};
                 },
                 [](const OneOf<steps::Delay, steps::Mark> auto&) -> R { return {}; }});
}

Result<json::Value> bench_test(BenchRequest& r) {
  auto b = r.app.bench.shared->lock();
  live_test::Plan plan = KV_TRY(read_live_plan_json(arg_value(r.arg, "plan")));
  KV_CHECK(bench::check_session(*b, r.generation));
  KV_CHECK(bench::check_bench_idle(*b));
  for (const live_test::Step& step : plan.steps) KV_CHECK(check_live_step(*b, step));
  live_test::LiveTest test =
      KV_TRY(live_test::start_live_test(std::move(plan), *r.db, bench::bench_us(*b)));
  test.report.devices = bench::bench_channels_json(*b);
  b->live_test = std::move(test);
  return json::Value();
}

Result<json::Value> bench_nodes(BenchRequest& r) {
  auto b = r.app.bench.shared->lock();
  std::vector<Node> nodes = KV_TRY(read_node_list(arg_value(r.arg, "nodes")));
  KV_CHECK(bench::set_bench_nodes(*b, std::move(nodes), *r.db, r.generation));
  return json::Value();
}

// The frames of one replay item: a file imported under its path, or a copy of the current log;
// the session is checked again before every log.
Result<replay::ReplayPlan> build_replay(BenchRequest& r, const replay::Config& config) {
  const formats::Log& current = r.state->slate.workspace.log;
  return replay::build_plan(config,
                            [&](size_t, const replay::Item& item) -> Result<std::vector<Frame>> {
                              {
                                auto b = r.app.bench.shared->lock();
                                KV_CHECK(bench::check_session(*b, r.generation));
                              }
                              if (item.path.empty()) return current.frames;
                              formats::Log log = KV_TRY(formats::import_file(item.path));
                              return std::move(log.frames);
                            });
}

Result<json::Value> bench_replay(BenchRequest& r) {
  const replay::Config config = KV_TRY(read_bench_config_json(arg_value(r.arg, "config")));
  if (config.items.size() > replay::kMaxItems) return fail("最多 32 个回灌文件");
  {
    auto b = r.app.bench.shared->lock();
    KV_CHECK(bench::check_session(*b, r.generation));
  }
  replay::ReplayPlan plan = KV_TRY(build_replay(r, config));
  auto b = r.app.bench.shared->lock();
  KV_CHECK(bench::start_replay(*b, std::move(plan), r.generation));
  return json::Value();
}

Result<json::Value> bench_script(BenchRequest& r) {
  auto b = r.app.bench.shared->lock();
  const json::Value* source = text_arg(r.arg, "source");
  if (!source) return fail("缺少脚本");
  const std::optional<uint64_t> interval = arg_opt_u64(r.arg, "interval_ms");
  if (!interval || *interval > kMaxScriptIntervalArg) return fail("脚本周期无效");
  KV_CHECK(bench::start_bench_script(*b, source->as_string(), *interval, r.generation));
  return json::Value();
}

Result<json::Value> bench_record(BenchRequest& r) {
  auto b = r.app.bench.shared->lock();
  KV_CHECK(bench::toggle_bench_recording(*b, arg_opt_text(r.arg, "path")));
  return json::Value();
}

Result<json::Value> bench_report(BenchRequest& r) {
  live_test::Report report;
  {
    auto b = r.app.bench.shared->lock();
    if (!b->live_test) return fail("尚无台架测试报告");
    report = bench::bench_report_json(*b->live_test);
  }
  json::Value value = write_report_json(report);
  if (text_arg(r.arg, "path")) {
    const std::string path = KV_TRY(arg_path(r.arg));
    KV_CHECK(formats::write_json_file(path, value));
  }
  return value;
}

// A J1939 transmission goes out as a replay of its frames: one item, one pass, 100 µs apart.
Result<json::Value> replay_frames(BenchRequest& r, formats::Log frames) {
  replay::Config config;
  replay::Item item;
  item.repeats = 1;
  config.items.push_back(std::move(item));
  config.cycles = 1;
  config.speed = 1.0;
  config.gap_us = 100;
  std::vector<formats::Log> logs;
  logs.push_back(std::move(frames));
  replay::ReplayPlan plan = KV_TRY(replay::build_frame_replay(config, std::move(logs)));
  auto b = r.app.bench.shared->lock();
  KV_CHECK(bench::start_replay(*b, std::move(plan), r.generation));
  return json::Value();
}

Result<json::Value> bench_j1939_send(BenchRequest& r) {
  const j1939::Config config = KV_TRY(read_j1939_config_json(arg_value(r.arg, "config")));
  return replay_frames(r, KV_TRY(j1939::j1939_frames(config)));
}

Result<json::Value> bench_j1939_claim(BenchRequest& r) {
  const j1939::Config config = KV_TRY(read_j1939_config_json(arg_value(r.arg, "config")));
  const json::Value* name = text_arg(r.arg, "name");
  if (!name) return fail("缺少 NAME");
  return replay_frames(
      r, KV_TRY(j1939::parse_j1939_name(config.channel, config.source, name->as_string())));
}

Result<json::Value> bench_diagnostic(BenchRequest& r) {
  auto b = r.app.bench.shared->lock();
  const DiagRequest request = KV_TRY(read_diagnostics_config_json(arg_value(r.arg, "config")));
  KV_CHECK(bench::check_session(*b, r.generation));
  KV_CHECK(bench::check_bench_idle(*b));
  diagnostics::Transaction t = KV_TRY(diagnostics::start_transaction(request, bench::bench_us(*b)));
  Frame probe;
  probe.key = request.tx;
  probe.fd = request.link.fd;
  probe.brs = request.link.brs;
  probe.dir = Dir::Tx;
  probe.source = SharedText("UDS");
  KV_CHECK(bench::check_bench_send(*b, probe));
  b->transaction = std::move(t);
  return json::Value();
}

Result<json::Value> bench_write_text(BenchRequest& r) {
  const json::Value* text = text_arg(r.arg, "text");
  if (!text) return fail("缺少文件内容");
  if (text->as_string().size() > kTextFileLimit) return fail(std::string(kTextTooLarge));
  const std::string path = KV_TRY(arg_path(r.arg));
  KV_CHECK(formats::write_text_file(path, text->as_string()));
  return json::Value();
}

Result<json::Value> run_analysis(BenchRequest& r) {
  return find_analysis_bench(r.action)(r.state->slate.workspace.log, r.arg);
}

using G = BenchGroup;

// Sorted by name (byte order) for the binary search.
constexpr std::array<BenchEntry, 25> kBenchTable{{
    {"bench_capture", G::Workspace, bench_capture, false, false},
    {"bench_connect", G::Workspace, bench_connect, false, true},
    {"bench_decode", G::Job, run_analysis, false, false},
    {"bench_diagnostic", G::Job, bench_diagnostic, false, true},
    {"bench_diagnostic_status", G::Free, bench_diagnostic_status, false, false},
    {"bench_disconnect", G::Free, bench_disconnect, false, false},
    {"bench_discover", G::Job, run_analysis, false, false},
    {"bench_j1939_claim", G::Job, bench_j1939_claim, false, true},
    {"bench_j1939_decode", G::Job, run_analysis, false, false},
    {"bench_j1939_send", G::Job, bench_j1939_send, false, true},
    {"bench_ldf", G::Job, run_analysis, false, false},
    {"bench_lin_schedule", G::Job, run_analysis, false, false},
    {"bench_nodes", G::Job, bench_nodes, false, true},
    {"bench_read_report", G::Workspace, bench_read_report, false, false},
    {"bench_read_text", G::Workspace, bench_read_text, false, false},
    {"bench_record", G::Job, bench_record, true, true},
    {"bench_replay", G::Job, bench_replay, false, true},
    {"bench_report", G::Job, bench_report, true, false},
    {"bench_scan", G::Free, bench_scan, false, false},
    {"bench_script", G::Job, bench_script, false, true},
    {"bench_send", G::Job, bench_send, false, true},
    {"bench_status", G::Free, bench_status, false, false},
    {"bench_stop", G::Free, bench_stop, false, false},
    {"bench_test", G::Job, bench_test, false, true},
    {"bench_write_text", G::Job, bench_write_text, true, true},
}};

static_assert(std::is_sorted(kBenchTable.begin(), kBenchTable.end(),
                             [](const BenchEntry& a, const BenchEntry& b) {
                               return a.name < b.name;
                             }));

const BenchEntry* find_bench_action(std::string_view name) {
  const auto it =
      std::lower_bound(kBenchTable.begin(), kBenchTable.end(), name,
                       [](const BenchEntry& e, std::string_view n) { return e.name < n; });
  return it != kBenchTable.end() && it->name == name ? &*it : nullptr;
}

// The output-path guard: not an input file, then the path itself, not the runtime's recording,
// not the bench's.
Result<void> output_path_guard(BenchRequest& r, std::string_view path_text) {
  {
    ProjectLoan project(r.state->slate.workspace);
    KV_CHECK(workspace::check_output_path(*project, path_text));
  }
  const std::string path = KV_TRY(arg_path(r.arg));
  KV_CHECK(refuse_runtime_recording(r.app, path));
  auto b = r.app.bench.shared->lock();
  if (bench::is_bench_recording_path(*b, path)) return fail("不能覆盖台架记录");
  return {};
}

Result<json::Value> run_entry(const BenchEntry& entry, BenchRequest& r) {
  if (std::optional<Error> e = r.app.fault(entry.name)) return fail(std::move(*e));
  Result<json::Value> reply = entry.handler(r);
  if (reply && entry.wake) wake_bench(r.app);
  return reply;
}

}  // namespace

Result<json::Value> dispatch_bench(App& app, std::string_view action, const json::Value& arg) {
  BenchRequest r{app, action, arg, arg_opt_u64(arg, "generation")};
  const BenchEntry* entry = find_bench_action(action);
  if (entry && entry->group == G::Free) return run_entry(*entry, r);
  auto st = app.state.lock();
  if (st->reviewing() || app.testing.load()) return fail("请先退出证据回看或虚拟测试");
  if (!entry) return fail("未知台架操作 " + std::string(action));
  r.state = &*st;
  if (const json::Value* path = text_arg(arg, "path"); entry->path_guard && path)
    KV_CHECK(output_path_guard(r, path->as_string()));
  // Held under the workspace lock for the whole action; the node rules take their own copy.
  if (entry->group == G::Job) r.db = &st->slate.workspace.db;
  return run_entry(*entry, r);
}

}  // namespace kv::app
