#include "app/bus_actions.h"

#include <fmt/format.h>

#include "app/library_actions.h"
#include "app/progress.h"
#include "app/replies.h"
#include "core/text.h"
#include "engine/jobs.h"
#include "engine/physical.h"
#include "engine/scene.h"
#include "formats/log.h"
#include "records/task_forms.h"
#include "records/virtual_test_forms.h"
#include "records/wire_forms.h"
#include "workspace/library.h"
#include "workspace/masks.h"

namespace kv::app {
namespace {

// A stop of all sends or a reconnect makes requests prepared before it stale.
Result<void> check_generation(const Runtime& rt, const json::Value& arg) {
  const std::optional<uint64_t> g = arg_opt_u64(arg, "generation");
  if (!g || *g != rt.generation) return fail("已全停或通道已切换，请重新确认任务");
  return {};
}

Result<void> require_virtual(const Runtime& rt) {
  if (rt.engine.mode != Mode::Virtual) return fail("仅用于虚拟通道");
  return {};
}

// Drains what the runtime captured into the current log and answers its metadata.
json::Value drained_meta(Request& req, Runtime& rt) {
  Slate& slate = req.state->slate;
  drain_capture(slate, rt.capture_rx);
  return meta_json(slate);
}

bool bench_busy(App& app) {
  auto b = app.bench.shared->lock();
  return bench_has_channel(*b);
}

}  // namespace

Result<json::Value> handle_connect(Request& req) {
  App& app = req.app;
  AppState& st = *req.state;
  auto rt = app.runtime.shared->lock();
  if (bench_busy(app)) return fail("请先断开多通道台架");
  if (app.testing.load()) return fail("测试运行中");
  if (rt->engine.mode != Mode::Offline) return fail("请先断开当前通道");
  Slate& slate = st.slate;
  drain_capture(slate, rt->capture_rx);

  json::Value previous = arg_value(req.arg, "previous");
  if (!previous.is_object()) previous = json::Value::object();
  previous["masks"] = workspace::masks_json(slate.view);
  std::optional<Source> filed;
  {
    ProjectLoan project(slate.workspace);
    filed = KV_TRY(workspace::source_of_log(*project, std::move(previous)));
  }
  const Port port = KV_TRY(read_port_json(arg_value(req.arg, "port")));
  if (port.mode == Mode::Hardware) {
    KV_CHECK(check_generation(*rt, req.arg));
    const json::Value& allow = arg_value(req.arg, "allowActive");
    if (!(allow.is_bool() && allow.as_bool())) return fail("请确认物理收发模式及总线速率");
  }
  KV_CHECK(engine::connect(*rt, port));

  Workspace& old = slate.workspace;
  if (filed) old.assets.logs.push_back(std::move(*filed));
  old.assets.label.clear();
  Workspace fresh;
  fresh.assets = std::move(old.assets);
  fresh.db = old.db;
  fresh.title = old.title;
  fresh.ui = arg_value(req.arg, "ui");
  json::Value reply = take_capture(st, std::move(fresh), false);
  st.slate.live.limit = rt->setup.live_limit;
  return reply;
}

Result<json::Value> handle_disconnect(Request& req) {
  auto rt = req.app.runtime.shared->lock();
  engine::disconnect(*rt);
  return drained_meta(req, *rt);
}

Result<json::Value> handle_loss(Request& req) {
  auto rt = req.app.runtime.shared->lock();
  KV_CHECK(require_virtual(*rt));
  engine::disconnect_with_error(*rt, "模拟断线");
  return drained_meta(req, *rt);
}

Result<json::Value> handle_clock(Request& req) {
  const json::Value& rate = arg_value(req.arg, "rate");
  const json::Value& paused = arg_value(req.arg, "paused");
  auto rt = req.app.runtime.shared->lock();
  KV_CHECK(engine::set_clock(*rt, rate.is_number() ? rate.as_number() : 1.0,
                             paused.is_bool() && paused.as_bool()));
  return json::Value();
}

Result<json::Value> handle_step_clock(Request& req) {
  auto rt = req.app.runtime.shared->lock();
  KV_CHECK(check_generation(*rt, req.arg));
  KV_CHECK(engine::step_clock(*rt, arg_u64(req.arg, "ticks")));
  return json::Value();
}

Result<json::Value> handle_simulate(Request& req) {
  auto rt = req.app.runtime.shared->lock();
  KV_CHECK(check_generation(*rt, req.arg));
  std::optional<engine::Config> config;
  if (const json::Value& c = arg_value(req.arg, "config"); !c.is_null())
    config = KV_TRY(read_engine_config_json(c));
  const std::vector<Task> templates = KV_TRY(read_task_list(arg_value(req.arg, "templates")));
  std::optional<Timing> timing;
  if (const json::Value& t = arg_value(req.arg, "timing"); !t.is_null())
    timing = KV_TRY(read_timing_json(t));
  KV_CHECK(engine::start_simulation(rt->engine, req.state->slate.workspace.db, config, templates,
                                    timing));
  const json::Value& paused = arg_value(req.arg, "paused");
  KV_CHECK(engine::start_clock(*rt, paused.is_bool() && paused.as_bool()));
  return json::Value();
}

Result<json::Value> handle_send(Request& req) {
  auto rt = req.app.runtime.shared->lock();
  KV_CHECK(check_generation(*rt, req.arg));
  const Mode mode = rt->engine.mode;
  if (mode == Mode::Hardware) KV_CHECK(engine::check_pcan_port(*rt, arg_opt_u64(req.arg, "port")));
  const json::Value& task_arg = arg_value(req.arg, "task");
  const json::Value& channel = arg_value(req.arg, "channel");
  if (arg_value(req.arg, "mode") != write_mode_json(mode) ||
      channel != json::member(json::member(task_arg, "key"), "channel"))
    return fail("请重新选择已连接的目标通道");
  const bool on_channel = channel.is_uint() && channel.as_uint() == rt->engine.channel;
  if (mode != Mode::Virtual && !on_channel) return fail("请重新选择已连接的目标通道");
  Task task = KV_TRY(read_task_json(task_arg));
  const uint16_t allowed = mode == Mode::Virtual ? task.key.channel : rt->engine.channel;
  KV_CHECK(engine::start_job(rt->engine, std::move(task), false, true, allowed, nullptr));
  return json::Value();
}

Result<json::Value> handle_stop(Request& req) {
  stop_all_sends(req.app);
  return json::Value();
}

Result<json::Value> handle_stop_job(Request& req) {
  const std::string scope = arg_text(req.arg, "scope");
  if (scope != "name" && scope != "group" && scope != "scenario") return fail("未知任务");
  auto rt = req.app.runtime.shared->lock();
  engine::stop_jobs(rt->engine, scope, arg_text(req.arg, "name"));
  return json::Value();
}

Result<json::Value> handle_status(Request& req) {
  engine::RuntimeStatus state;
  engine::CaptureReceiver queue;
  {
    auto rt = req.app.runtime.shared->lock();
    state = engine::runtime_snapshot(*rt);
    queue = rt->capture_rx;
  }
  // Outside the runtime lock: the capture thread goes on while the reply is written and the log
  // takes the items.
  Slate& slate = req.state->slate;
  drain_capture(slate, queue);
  return json::Object{{"meta", meta_json(slate)}, {"state", engine::runtime_status_json(state)}};
}

Result<json::Value> handle_record(Request& req) {
  const std::optional<std::string> path = arg_opt_text(req.arg, "path");
  if (path) {
    ProjectLoan project(req.state->slate.workspace);
    KV_CHECK(workspace::check_output_path(*project, *path));
  }
  auto rt = req.app.runtime.shared->lock();
  KV_CHECK(engine::set_recording(*rt, path));
  return json::Value();
}

Result<json::Value> handle_gap(Request& req) {
  auto rt = req.app.runtime.shared->lock();
  KV_CHECK(require_virtual(*rt));
  const uint64_t t = engine::ms_to_us(rt->engine.now);
  Mark gap = formats::new_mark("模拟缺口", t > 10'000 ? t - 10'000 : 0);
  gap.end = t > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(t);
  engine::push_capture(*rt, std::move(gap));
  req.state->slate.curves.clear();
  return json::Value();
}

Result<json::Value> handle_mark(Request& req) {
  Slate& slate = req.state->slate;
  const formats::Log& log = slate.workspace.log;
  const std::string name = arg_text(req.arg, "name");
  if (trim_white_space(name).empty()) return fail("标记名不能为空");
  const uint64_t time = arg_u64(req.arg, "time");
  Mark mark = formats::new_mark(name, time);
  if (const std::optional<uint64_t> b = arg_opt_u64(req.arg, "cursorB")) {
    if (*b == time || std::max(time, *b) > formats::log_end_us(log))
      return fail("区间超出当前日志");
    mark.cursor_b = *b;
    const std::optional<uint64_t> focus = req.common.focus;
    if (focus && *focus < log.frames.size() && log.frames[*focus].us == time) mark.anchor = focus;
  }
  auto rt = req.app.runtime.shared->lock();
  if (rt->engine.mode == Mode::Offline) {
    slate.workspace.log.events.push_back(std::move(mark));
    return meta_json(slate);
  }
  engine::push_capture(*rt, std::move(mark));
  return drained_meta(req, *rt);
}

Result<json::Value> handle_wire_history(Request& req) {
  auto rt = req.app.runtime.shared->lock();
  if (rt->engine.mode != Mode::Virtual) return fail("仅虚拟通道支持位流");
  if (!rt->engine.wire) return fail("未启动总线时序");
  const std::vector<Attempt> attempts =
      KV_TRY(engine::wire_history(*rt->engine.wire, req.common.channel));
  return write_attempt_list_json(attempts);
}

}  // namespace kv::app
