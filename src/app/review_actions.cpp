#include "app/review_actions.h"

#include <optional>
#include <string>
#include <utility>

#include "app/replies.h"
#include "app/test_actions.h"
#include "db/codec.h"
#include "engine/capture.h"
#include "formats/export.h"
#include "records/workspace_forms.h"
#include "sequence/motor_report.h"
#include "sequence/report_files.h"

namespace kv::app {
namespace {

constexpr size_t kMaxFrameTraces = 8;

Result<void> require_idle(App& app) {
  auto rt = app.runtime.shared->lock();
  if (rt->engine.mode != Mode::Offline || app.testing.load()) return fail("请先断开通道和结束测试");
  return {};
}

void add_trace(json::Array& traces, const Db& db, const Key& key, std::string_view name) {
  const Message* msg = codec::find_message(std::span<const Message>(db.messages), key);
  if (!msg) return;
  auto sig = codec::find_signal(*msg, name);
  if (!sig) return;
  traces.push_back(write_trace_json(Trace{key, **sig, false}));
}

// Sets the user's slate aside, keeping the `ui` the front-end sent, and shows the evidence.
json::Value enter_review(Request& req, formats::Log log, Db db, std::string title,
                         json::Value view) {
  AppState& st = *req.state;
  st.slate.workspace.ui = arg_value(req.arg, "ui");
  st.saved = std::move(st.slate);
  Workspace ws;
  ws.log = std::move(log);
  ws.db = std::move(db);
  ws.title = std::move(title);
  ws.ui = std::move(view);
  return take_capture(st, std::move(ws), true);
}

}  // namespace

Result<json::Value> handle_review(Request& req) {
  const size_t i = arg_opt_u64(req.arg, "index").value_or(0);
  if (i >= req.state->cases.size()) return fail("测试记录不存在");
  KV_CHECK(require_idle(req.app));
  const CaseRecord& r = req.state->cases[i];
  Db db = r.workspace.db;
  json::Array traces;
  add_trace(traces, db, Key{1, 0x180, false}, "TargetSpeed");
  add_trace(traces, db, Key{1, 0x181, false}, "MotorSpeed");
  const json::Value& response = arg_value(req.arg, "response");
  const bool want_response = response.is_bool() && response.as_bool();
  const uint64_t focus =
      want_response && r.outcome.response ? *r.outcome.response : r.outcome.request;
  json::Value view = json::Object{{"b", json::Value(engine::ms_to_us(r.outcome.case_.deadline))},
                                  {"seq", json::Value(focus)},
                                  {"traces", std::move(traces)}};
  formats::Log log = r.workspace.log;
  return enter_review(req, std::move(log), std::move(db), std::string(sequence::kMotorEvidence),
                      std::move(view));
}

Result<json::Value> handle_review_plan(Request& req) {
  const size_t i = arg_opt_u64(req.arg, "index").value_or(0);
  if (i >= req.state->plans.size()) return fail("测试记录不存在");
  KV_CHECK(require_idle(req.app));
  const PlanRecord& r = req.state->plans[i];
  const size_t row_index = arg_opt_u64(req.arg, "row").value_or(0);
  if (row_index >= r.run.rows.size()) return fail("步骤不存在");
  const sequence::ResultRow& row = r.run.rows[row_index];
  std::optional<uint64_t> focus;
  if (const auto link = arg_opt_u64(req.arg, "link")) {
    if (*link >= row.matches.size()) return fail("无效同步帧");
    focus = row.matches[*link];
  } else {
    focus = row.seq ? row.seq : r.run.request;
  }
  // A position outside the evidence names no frame.
  if (!focus || *focus >= r.log.frames.size()) return fail("此步骤无关联帧");
  const Frame& frame = r.log.frames[*focus];
  json::Array traces;
  if (const Message* msg =
          codec::find_message(std::span<const Message>(r.db.messages), frame.key)) {
    for (const Signal& s : msg->fields) {
      if (traces.size() == kMaxFrameTraces) break;
      auto active = codec::mux_active(*msg, s, frame.data.span());
      if (active && *active) traces.push_back(write_trace_json(Trace{frame.key, s, false}));
    }
  }
  const json::Value b = row.until ? json::Value(engine::ms_to_us(*row.until))
                                  : json::Value(static_cast<long long>(-1));
  json::Value view =
      json::Object{{"b", b}, {"seq", json::Value(*focus)}, {"traces", std::move(traces)}};
  formats::Log log = r.log;
  Db db = r.db;
  return enter_review(req, std::move(log), std::move(db), "步骤证据", std::move(view));
}

Result<json::Value> handle_report(Request& req) {
  const auto& cases = req.state->cases;
  const size_t i = arg_opt_u64(req.arg, "index").value_or(0);
  if (i >= cases.size()) return fail("测试记录不存在");
  const std::string path = KV_TRY(output_path(req));
  const CaseRecord& r = cases[i];
  const json::Value report =
      KV_TRY(sequence::motor_report_json(r.outcome, r.workspace.log, r.workspace.db));
  const std::string text = json::to_pretty(report);
  KV_CHECK(sequence::check_written_size(text, sequence::kReportLimit, sequence::kReportTooLarge));
  KV_CHECK(formats::write_text_file(path, text));
  return json::Value();
}

}  // namespace kv::app
