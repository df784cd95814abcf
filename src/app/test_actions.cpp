#include "app/test_actions.h"

#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "app/library_actions.h"
#include "app/progress.h"
#include "app/suite.h"
#include "app/test_guard.h"
#include "engine/capture.h"
#include "formats/export.h"
#include "records/frame_forms.h"
#include "records/sequence_forms.h"
#include "records/virtual_test_forms.h"
#include "sequence/channels.h"
#include "sequence/motor_report.h"
#include "sequence/motor_test.h"
#include "sequence/report_files.h"
#include "sequence/runner.h"
#include "sequence/verify.h"
#include "workspace/library.h"

namespace kv::app {
namespace {

json::Value frame_at(const formats::Log& log, std::optional<uint64_t> seq) {
  if (!seq || *seq >= log.frames.size()) return json::Value();
  return write_frame_json(log.frames[*seq]);
}

json::Value case_reply(const Outcome& o, const formats::Log& evidence, size_t index,
                       bool imported) {
  const uint64_t limit_ms = std::max<uint64_t>(o.case_.deadline, o.arrival.value_or(0));
  const uint64_t limit = engine::ms_to_us(limit_ms) > UINT64_MAX - 20'000
                             ? UINT64_MAX
                             : engine::ms_to_us(limit_ms) + 20'000;
  json::Array graph;
  for (const Frame& f : evidence.frames)
    if (f.us <= limit)
      graph.push_back(json::Array{json::Value(f.us), json::Value(dir_name(f.dir))});
  return json::Object{{"count", json::Value(evidence.frames.size())},
                      {"graph", std::move(graph)},
                      {"imported", imported},
                      {"index", json::Value(index)},
                      {"outcome", write_outcome_json(o)},
                      {"request", frame_at(evidence, o.request)},
                      {"response", frame_at(evidence, o.response)}};
}

json::Value plan_reply(const sequence::RunRecord& r, size_t index, bool imported) {
  json::Array evidence, linked;
  for (const sequence::ResultRow& row : r.run.rows) {
    evidence.push_back(frame_at(r.evidence, row.seq));
    json::Array frames;
    for (uint64_t m : row.matches) frames.push_back(frame_at(r.evidence, m));
    linked.push_back(std::move(frames));
  }
  json::Value t0;
  if (r.run.request && *r.run.request < r.evidence.frames.size())
    t0 = json::Value(static_cast<double>(r.evidence.frames[*r.run.request].us) / 1000.0);
  return json::Object{{"channel", sequence::plan_channels(r.run.plan)},
                      {"count", json::Value(r.evidence.frames.size())},
                      {"evidence", std::move(evidence)},
                      {"imported", imported},
                      {"index", json::Value(index)},
                      {"linked", std::move(linked)},
                      {"run", write_run_json(r.run)},
                      {"t0", std::move(t0)}};
}

}  // namespace

Result<std::string> output_path(Request& req) {
  const std::string path = KV_TRY(arg_path(req.arg));
  {
    ProjectLoan project(req.state->slate.workspace);
    KV_CHECK(workspace::check_output_path(*project, path));
  }
  KV_CHECK(refuse_runtime_recording(req.app, path));
  return path;
}

namespace {

bool test_or_review(App& app) {
  if (app.testing.load()) return true;
  auto st = app.state.lock();
  return st->reviewing();
}

}  // namespace

sequence::RunControl run_control(App& app, const Shell* shell, const json::Value& request_arg) {
  sequence::RunControl c;
  c.test_time = &app.test_time;
  c.cancel = &app.cancel_test;
  c.progress = [&app, shell, &request_arg](uint64_t index, uint64_t time,
                                           const sequence::ResultRow* row) {
    emit_test_progress(app, shell, request_arg, index, time,
                       row ? write_result_row_json(*row) : json::Value());
  };
  c.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return c;
}

Result<json::Value> record_case(App& app, Outcome outcome, formats::Log evidence, Db db,
                                bool imported) {
  auto st = app.state.lock();
  const size_t index = st->cases.size();
  json::Value reply = case_reply(outcome, evidence, index, imported);
  Workspace ws;
  ws.log = std::move(evidence);
  ws.db = std::move(db);
  ws.title = sequence::kMotorEvidence;
  st->cases.push_back(CaseRecord{std::move(outcome), std::move(ws)});
  return reply;
}

Result<json::Value> record_plan_run(App& app, sequence::RunRecord record, bool imported) {
  auto st = app.state.lock();
  const size_t index = st->plans.size();
  json::Value reply = plan_reply(record, index, imported);
  st->plans.push_back(
      PlanRecord{std::move(record.run), std::move(record.evidence), std::move(record.db)});
  return reply;
}

Result<json::Value> handle_test(Request& req) {
  App& app = req.app;
  Case test_case = KV_TRY(read_case_json(arg_value(req.arg, "case")));
  std::optional<TestRun> run = KV_TRY(check_test_allowed(app, arg_opt_u64(req.arg, "generation")));
  Db db = std::move(run->db);
  const sequence::RunControl control = run_control(app, req.shell, req.arg);
  auto result = sequence::run_virtual_test(db, std::move(test_case), control);
  run.reset();  // clears `testing`
  if (!result) return std::unexpected(std::move(result).error());
  return record_case(app, std::move(result->outcome), std::move(result->evidence), std::move(db),
                     false);
}

Result<json::Value> handle_run_plan(Request& req) {
  App& app = req.app;
  sequence::Plan plan = KV_TRY(read_sequence_plan_json(arg_value(req.arg, "plan")));
  const std::string channels = sequence::plan_channels(plan);
  if (arg_opt_text(req.arg, "channel") != channels) return fail("请确认测试通道 " + channels);
  std::optional<TestRun> run = KV_TRY(check_test_allowed(app, arg_opt_u64(req.arg, "generation")));
  const sequence::RunControl control = run_control(app, req.shell, req.arg);
  auto result = sequence::run_plan(std::move(run->db), std::move(plan), control);
  run.reset();
  if (!result) return std::unexpected(std::move(result).error());
  return record_plan_run(app, std::move(*result), false);
}

Result<json::Value> handle_open_plan(Request& req) {
  if (test_or_review(req.app)) return fail("请退出回看或结束测试");
  const std::string path = KV_TRY(arg_path(req.arg));
  sequence::RunRecord record = KV_TRY(sequence::verify_run_file(path));
  return record_plan_run(req.app, std::move(record), true);
}

Result<json::Value> handle_open_report(Request& req) {
  if (test_or_review(req.app)) return fail("请先结束测试或退出回看");
  const std::string path = KV_TRY(arg_path(req.arg));
  const json::Value report = KV_TRY(sequence::read_motor_report_file(path));
  sequence::MotorRecord r = KV_TRY(sequence::check_motor_report(report));
  return record_case(req.app, std::move(r.outcome), std::move(r.evidence), std::move(r.db), true);
}

Result<json::Value> handle_save_plan(Request& req) {
  const std::optional<uint64_t> index = arg_opt_u64(req.arg, "index");
  const auto& plans = req.state->plans;
  const size_t i = index.value_or(0);
  if (i >= plans.size()) return fail("测试记录不存在");
  const std::string path = KV_TRY(output_path(req));
  const PlanRecord& r = plans[i];
  const std::string text =
      KV_TRY(sequence::snapshot_text(sequence::snapshot_of(r.run, r.log, r.db)));
  KV_CHECK(formats::write_text_file(path, text));
  return json::Value();
}

Result<json::Value> handle_open_suite(Request& req) {
  const std::string path = KV_TRY(arg_path(req.arg));
  return open_suite(req.app, path);
}

Result<json::Value> handle_save_suite(Request& req) {
  const std::string path = KV_TRY(output_path(req));
  KV_CHECK(save_suite(req.arg, path, req.state->plans, req.state->cases));
  return json::Value();
}

}  // namespace kv::app
