#include "app/workspace_actions.h"

#include <fmt/format.h>

#include <utility>

#include "app/library_actions.h"
#include "app/load_steps.h"
#include "app/replies.h"
#include "app/retire.h"
#include "db/codec.h"
#include "formats/export.h"
#include "formats/formats.h"
#include "records/db_forms.h"
#include "records/frame_forms.h"
#include "records/hex.h"
#include "records/workspace_forms.h"
#include "workspace/demo.h"
#include "workspace/library.h"
#include "workspace/signals.h"
#include "workspace/view.h"

namespace kv::app {

namespace {

Result<json::Value> install(App& app, Workspace ws) {
  auto st = app.state.lock();
  auto rt = KV_TRY(load_guards(app, *st));
  engine::reset_runtime(*rt);
  // A fresh slate: empty view, no curves, no comparison.
  return take_capture(*st, std::move(ws), false);
}

// ---- argument readers ----

json::Value byte_list(std::span<const uint8_t> bytes) {
  json::Array out;
  out.reserve(bytes.size());
  for (uint8_t b : bytes) out.emplace_back(unsigned{b});
  return json::Value(std::move(out));
}

}  // namespace

// ---- load group ----

Result<json::Value> handle_new(Request& req) { return install(req.app, empty_workspace()); }

Result<json::Value> handle_demo(Request& req) {
  workspace::Project p = KV_TRY(workspace::load_demo());
  return install(req.app, workspace_from_project(std::move(p)));
}

Result<json::Value> handle_mux_demo(Request& req) {
  workspace::Project p = KV_TRY(workspace::load_mux_demo());
  return install(req.app, workspace_from_project(std::move(p)));
}

Result<json::Value> handle_dual_demo(Request& req) {
  workspace::Project p = KV_TRY(workspace::load_dual_demo());
  return install(req.app, workspace_from_project(std::move(p)));
}

namespace {

// The import's steps after the read, under the state lock. `log` is moved out only when it is
// installed.
Result<json::Value> install_import(App& app, AppState& st, const std::string& path,
                                   formats::Log& log, json::Value ui) {
  if (app.cancel_import.load()) return fail(std::string(formats::kCancelled));
  app.import_percent.store(100);
  auto rt = KV_TRY(load_guards(app, st));
  if (!ui.is_object()) ui = json::Value::object();
  Slate& slate = st.slate;
  formats::Log replaced;
  {
    ProjectLoan project(slate.workspace);
    if (workspace::is_project_input(*project, path))
      return fail("日志已在工程中，请从日志管理切换");
    // The imported log becomes current; the old one is filed away with its view.
    View fresh = KV_TRY(workspace::save_log_view(*project, std::nullopt, std::move(log),
                                                 std::move(ui), slate.view, &replaced));
    slate.view = std::move(fresh);
  }
  retire(st, std::move(replaced));
  slate.curves.clear();
  retire(st, std::exchange(slate.comparison, std::nullopt));
  return workspace_json(slate, false);
}

}  // namespace

Result<json::Value> handle_import(Request& req) {
  App& app = req.app;
  const std::string path = KV_TRY(arg_path(req.arg));
  // Read without the state lock, so heartbeat and cancel_import are answered meanwhile.
  formats::Log log = KV_TRY(formats::import_file(path, import_reporter(app)));
  auto st = app.state.lock();
  Result<json::Value> reply = install_import(app, *st, path, log, arg_value(req.arg, "ui"));
  // A log read in vain (cancelled or refused) goes the way of a replaced one: the reply does not
  // wait for its frames to be freed.
  retire(*st, std::move(log));
  return reply;
}

// ---- unlocked group ----

Result<json::Value> handle_preview(Request& req) {
  const Signal field = KV_TRY(read_signal_json(arg_value(req.arg, "field")));
  Payload data = KV_TRY(parse_hex(arg_text(req.arg, "data")));
  KV_CHECK(codec::check_signal(field, data.size()));
  if (field.mux) {
    const Key key = KV_TRY(read_key_json(arg_value(req.arg, "key")));
    bool active = false;
    {
      auto st = req.app.state.lock();
      const Message* m = codec::find_message(std::as_const(st->slate.workspace.db.messages), key);
      if (!m) return fail("缺少复用报文");
      active = KV_TRY(codec::mux_active(*m, field, data.span()));
    }
    if (!active) {
      json::Value out = json::Value::object();
      out["active"] = json::Value(false);
      out["value"] = json::Value();
      return out;
    }
  }
  if (const json::Value& v = arg_value(req.arg, "value"); v.is_number())
    KV_CHECK(codec::encode_value(field, {data.data(), data.size()}, v.as_number()));
  const double value = KV_TRY(codec::decode_value(field, data.span()));
  const auto positions = KV_TRY(codec::bit_map(field, data.size()));
  json::Array pos;
  pos.reserve(positions.size());
  for (const auto& p : positions) pos.emplace_back(unsigned{p.pos});
  json::Value out = json::Value::object();
  out["data"] = json::Value(hex_bytes(data.span()));
  out["value"] = json::Value(value);
  out["positions"] = json::Value(std::move(pos));
  return out;
}

// ---- workspace group ----

Result<json::Value> handle_page(Request& req) {
  Slate& slate = req.state->slate;
  const Workspace& ws = slate.workspace;
  const Filter filter = KV_TRY(read_filter_json(arg_value(req.arg, "filter")));
  KV_CHECK(workspace::update_view(slate.view, ws.log, ws.db, filter, req.common.limit));
  const std::optional<uint64_t> focus = req.common.focus;
  std::optional<uint64_t> time = arg_opt_u64(req.arg, "time");
  // A focus on the frame at exactly `time` wins over the time.
  if (time && focus && *focus < ws.log.frames.size() && ws.log.frames[*focus].us == *time)
    time.reset();
  return workspace::mask_rows(slate.view, ws.log, ws.db, arg_u64(req.arg, "start"),
                              arg_u64(req.arg, "size"), focus, time);
}

Result<json::Value> handle_detail(Request& req) {
  const Slate& slate = req.state->slate;
  return workspace::frame_sample(slate.view, slate.workspace.log, slate.workspace.db, req.seq);
}

Result<json::Value> handle_sample(Request& req) {
  const Slate& slate = req.state->slate;
  const formats::Log& log = slate.workspace.log;
  const Key key = KV_TRY(read_key_json(arg_value(req.arg, "key")));
  uint64_t seq = req.seq;
  if (seq >= log.frames.size() || log.frames[seq].key != key) {
    auto it = log.index.find(key);
    if (it == log.index.end() || it->second.empty()) return json::Value();
    seq = it->second.front();
  }
  return workspace::frame_sample(slate.view, log, slate.workspace.db, seq);
}

Result<json::Value> handle_series(Request& req) {
  Slate& slate = req.state->slate;
  const Workspace& ws = slate.workspace;
  const std::vector<Trace> traces = KV_TRY(read_trace_list(arg_value(req.arg, "traces")));
  if (traces.size() > workspace::kMaxTraces) return fail("最多同时显示 32 条曲线");
  resize_curves(slate, traces.size());
  const uint64_t width = arg_u64(req.arg, "width");
  json::Array out;
  for (size_t i = 0; i < traces.size(); ++i) {
    KV_CHECK(workspace::signal_value(slate.curves[i], ws.log, traces[i], req.common.limit, ws.db));
    out.push_back(workspace::signal_points(slate.curves[i], req.common.from, req.common.to, width));
  }
  return json::Value(std::move(out));
}

Result<json::Value> handle_stats(Request& req) {
  const Slate& slate = req.state->slate;
  const uint64_t time = arg_u64(req.arg, "time");
  const std::optional<uint64_t> b = arg_opt_u64(req.arg, "b");
  json::Array out;
  for (const Curve& c : slate.curves)
    out.push_back(workspace::range_stats(c, time, req.seq, b, slate.workspace.log.events));
  return json::Value(std::move(out));
}

Result<json::Value> handle_preview_curve(Request& req) {
  const Workspace& ws = req.state->slate.workspace;
  const Trace trace = KV_TRY(read_trace_json(arg_value(req.arg, "trace")));
  workspace::SignalSeries fresh;
  KV_CHECK(workspace::signal_value(fresh, ws.log, trace, req.common.limit, ws.db));
  return workspace::signal_points(fresh, 0, formats::log_end_us(ws.log), 480);
}

Result<json::Value> handle_nearest(Request& req) {
  const Slate& slate = req.state->slate;
  const uint64_t line = arg_u64(req.arg, "line");
  if (line >= slate.curves.size()) return json::Value();
  const auto& points = slate.curves[line].points;
  const auto at = workspace::nearest_point(points, arg_u64(req.arg, "time"), req.common.focus);
  if (!at) return json::Value();
  return json::Value(points[*at].seq);
}

Result<json::Value> handle_message_preview(Request& req) {
  const Workspace& ws = req.state->slate.workspace;
  const Key key = KV_TRY(read_key_json(arg_value(req.arg, "key")));
  const Message* m = codec::find_message(std::as_const(ws.db.messages), key);
  if (!m) return fail("未找到报文");
  Payload data = KV_TRY(parse_hex(arg_text(req.arg, "data")));
  if (data.size() != m->len) return fail(fmt::format("需要 {} 字节", m->len));
  if (const json::Value& v = arg_value(req.arg, "value"); v.is_number())
    KV_CHECK(codec::encode_signal(*m, arg_text(req.arg, "name"), {data.data(), data.size()},
                                  v.as_number()));
  const codec::Decoded d = codec::decode_message(*m, data.span());
  json::Array active, values;
  for (size_t i = 0; i < d.values.size(); ++i) {
    active.emplace_back(static_cast<bool>(d.active[i]));
    values.push_back(d.values[i] ? json::Value(*d.values[i]) : json::Value());
  }
  json::Value frame = json::Value::object();
  frame["data"] = byte_list(data.span());
  json::Value out = json::Value::object();
  out["active"] = json::Value(std::move(active));
  out["values"] = json::Value(std::move(values));
  out["data"] = json::Value(hex_bytes(data.span()));
  out["frame"] = std::move(frame);
  return out;
}

Result<json::Value> handle_export(Request& req) {
  const std::string path = KV_TRY(arg_path(req.arg));
  Workspace& ws = req.state->slate.workspace;
  {
    ProjectLoan project(ws);
    KV_CHECK(workspace::check_output_path(*project, path));
  }
  KV_CHECK(refuse_runtime_recording(req.app, path));
  // The window is the request's `from` and `to`, the whole log when they are absent.
  KV_CHECK(formats::export_frames(path, ws.log, req.common.from, req.common.to, ws.db.messages));
  return json::Value();
}

}  // namespace kv::app
