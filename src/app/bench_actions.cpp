#include "app/bench_actions.h"

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <fmt/format.h>

#include "app/args.h"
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

const json::Value* text_arg(const json::Value& arg, std::string_view key) {
  const json::Value* v = arg.find(key);
  return v && v->is_string() ? v : nullptr;
}

}  // namespace

// ---- at any time ----

Result<json::Value> handle_bench_stop(Request& r) {
  auto b = r.app.bench.shared->lock();
  bench::stop_bench_jobs(*b, "停止全部台架任务");
  return json::Value();
}

Result<json::Value> handle_bench_status(Request& r) {
  auto b = r.app.bench.shared->lock();
  return bench::bench_status_json(*b);
}

Result<json::Value> handle_bench_disconnect(Request& r) {
  auto b = r.app.bench.shared->lock();
  bench::stop_bench_jobs(*b, "台架断开");
  bench::release_bench(*b);
  return json::Value();
}

Result<json::Value> handle_bench_diagnostic_status(Request& r) {
  auto b = r.app.bench.shared->lock();
  if (!b->transaction) return json::Value();
  return diagnostics::status_json(diagnostics::transaction_status(*b->transaction));
}

// ---- under the workspace lock ----

namespace {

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

}  // namespace

Result<json::Value> handle_bench_connect(Request& r) {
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
    const bool physical =
        devices::driver_capabilities(c.driver).value_or(devices::Capabilities{}).physical;
    if (!c.silent && !confirmed && physical) return fail("请确认物理收发模式及配置");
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

Result<json::Value> handle_bench_capture(Request& r) {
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

Result<json::Value> handle_bench_read_text(Request& r) {
  if (!text_arg(r.arg, "path")) return fail("未选择文件");
  const std::string path = KV_TRY(arg_path(r.arg));
  std::string text = KV_TRY(read_whole_file(path, ReadLimit{kTextFileLimit, kTextTooLarge}));
  if (!utf8_valid(text)) return fail(file_error(path, Error(std::string(kInvalidUtf8))));
  return json::Value(std::move(text));
}

Result<json::Value> handle_bench_read_report(Request& r) {
  if (!text_arg(r.arg, "path")) return fail("未选择文件");
  const std::string path = KV_TRY(arg_path(r.arg));
  return write_report_json(KV_TRY(open_report_file(path)));
}

// ---- under the workspace lock, with the signal database ----

Result<json::Value> handle_bench_send(Request& r) {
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

Result<json::Value> handle_bench_test(Request& r) {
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

Result<json::Value> handle_bench_nodes(Request& r) {
  auto b = r.app.bench.shared->lock();
  std::vector<Node> nodes = KV_TRY(read_node_list(arg_value(r.arg, "nodes")));
  KV_CHECK(bench::set_bench_nodes(*b, std::move(nodes), *r.db, r.generation));
  return json::Value();
}

namespace {

// The frames of one replay item: a file imported under its path, or a copy of the current log;
// the session is checked again before every log.
Result<replay::ReplayPlan> build_replay(Request& r, const replay::Config& config) {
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

}  // namespace

Result<json::Value> handle_bench_replay(Request& r) {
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

Result<json::Value> handle_bench_script(Request& r) {
  auto b = r.app.bench.shared->lock();
  const json::Value* source = text_arg(r.arg, "source");
  if (!source) return fail("缺少脚本");
  const std::optional<uint64_t> interval = arg_opt_u64(r.arg, "interval_ms");
  if (!interval || *interval > kMaxScriptIntervalArg) return fail("脚本周期无效");
  KV_CHECK(bench::start_bench_script(*b, source->as_string(), *interval, r.generation));
  return json::Value();
}

Result<json::Value> handle_bench_record(Request& r) {
  auto b = r.app.bench.shared->lock();
  KV_CHECK(bench::toggle_bench_recording(*b, arg_opt_text(r.arg, "path")));
  return json::Value();
}

Result<json::Value> handle_bench_report(Request& r) {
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

namespace {

// A J1939 transmission goes out as a replay of its frames: one item, one pass, 100 µs apart.
Result<json::Value> replay_frames(Request& r, formats::Log frames) {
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

}  // namespace

Result<json::Value> handle_bench_j1939_send(Request& r) {
  const j1939::Config config = KV_TRY(read_j1939_config_json(arg_value(r.arg, "config")));
  return replay_frames(r, KV_TRY(j1939::j1939_frames(config)));
}

Result<json::Value> handle_bench_j1939_claim(Request& r) {
  const j1939::Config config = KV_TRY(read_j1939_config_json(arg_value(r.arg, "config")));
  const json::Value* name = text_arg(r.arg, "name");
  if (!name) return fail("缺少 NAME");
  return replay_frames(
      r, KV_TRY(j1939::parse_j1939_name(config.channel, config.source, name->as_string())));
}

Result<json::Value> handle_bench_diagnostic(Request& r) {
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

Result<json::Value> handle_bench_write_text(Request& r) {
  const json::Value* text = text_arg(r.arg, "text");
  if (!text) return fail("缺少文件内容");
  if (text->as_string().size() > kTextFileLimit) return fail(std::string(kTextTooLarge));
  const std::string path = KV_TRY(arg_path(r.arg));
  KV_CHECK(formats::write_text_file(path, text->as_string()));
  return json::Value();
}

}  // namespace kv::app
