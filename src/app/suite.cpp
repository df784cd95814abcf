#include "app/suite.h"

#include <fmt/format.h>

#include <map>
#include <set>
#include <utility>

#include "app/args.h"
#include "app/test_actions.h"
#include "core/text.h"
#include "formats/export.h"
#include "json/writer.h"
#include "records/fields.h"
#include "sequence/channels.h"
#include "sequence/motor_report.h"
#include "sequence/report_files.h"
#include "sequence/verify.h"

namespace kv::app {
namespace {

constexpr size_t kMaxSuiteCases = 1024;
constexpr const char* kFormat = "KelvoranSuite";

struct SuiteCase {
  std::string name, channel, verdict, detail;
  uint64_t elapsed = 0;
  uint64_t frames = 0;
  json::Value evidence;  // JSON form only; a plan's report is kept as its compact text
};

std::string plan_verdict(const sequence::Run& run) {
  if (run.passed) return "通过";
  if (run.cancelled) return "取消";
  for (const auto& r : run.rows)
    if (r.status == "missing") return "证据不足";
  return "失败";
}

std::string motor_verdict(const Outcome& o) {
  if (o.passed) return "通过";
  if (o.cancelled) return "取消";
  for (const auto& s : o.steps)
    if (s == "证据不足") return "证据不足";
  return "失败";
}

Result<SuiteCase> plan_case(const PlanRecord& r, bool with_evidence) {
  SuiteCase c;
  c.name = r.run.plan.name;
  c.channel = sequence::plan_channels(r.run.plan);
  c.verdict = plan_verdict(r.run);
  c.elapsed = r.run.elapsed;
  c.frames = r.log.frames.size();
  c.detail = "全部步骤通过";
  for (const auto& row : r.run.rows) {
    if (row.status == "pass") continue;
    c.detail = row.detail;
    break;
  }
  if (with_evidence)
    c.evidence =
        json::RawText{KV_TRY(sequence::snapshot_text(sequence::snapshot_of(r.run, r.log, r.db)))};
  return c;
}

Result<SuiteCase> motor_case(const CaseRecord& r, bool with_evidence) {
  SuiteCase c;
  c.name = r.outcome.case_.name;
  c.channel = "vCAN 1";
  c.verdict = motor_verdict(r.outcome);
  c.elapsed = r.outcome.end;
  c.frames = r.workspace.log.frames.size();
  c.detail = r.outcome.summary;
  if (with_evidence)
    c.evidence = KV_TRY(sequence::motor_report_json(r.outcome, r.workspace.log, r.workspace.db));
  return c;
}

std::string csv_text(const std::vector<SuiteCase>& cases, uint64_t elapsed, uint64_t unrun) {
  std::string out = "\xEF\xBB\xBF用例,通道,结论,虚拟耗时_ms,帧数,判定依据\n";
  for (const SuiteCase& c : cases)
    out += fmt::format("{},{},{},{},{},{}\n", csv_cell(c.name), csv_cell(c.channel),
                       csv_cell(c.verdict), c.elapsed, c.frames, csv_cell(c.detail));
  out += fmt::format("总计,,已执行 {},{},,未执行 {}\n", cases.size(), elapsed, unrun);
  return out;
}

}  // namespace

std::string csv_cell(std::string_view text) {
  std::string out = "\"";
  const std::string_view lead = trim_leading_white_space(text);
  if (!lead.empty() && (lead[0] == '=' || lead[0] == '+' || lead[0] == '-' || lead[0] == '@'))
    out += '\'';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

Result<void> save_suite(const json::Value& arg, const std::string& path,
                        const std::vector<PlanRecord>& plans,
                        const std::vector<CaseRecord>& cases) {
  const std::vector<uint64_t> indices =
      KV_TRY(records::read_json<std::vector<uint64_t>>(arg_value(arg, "indices")));
  const uint64_t planned = arg_opt_u64(arg, "planned").value_or(indices.size());
  const std::set<uint64_t> distinct(indices.begin(), indices.end());
  if (indices.empty() || indices.size() > kMaxSuiteCases || planned > kMaxSuiteCases ||
      planned < indices.size() || distinct.size() != indices.size())
    return fail("无效报告清单");
  const std::optional<std::string> kind = arg_opt_text(arg, "kind");
  if (!kind) return fail("缺少套件类型");
  const bool csv = lower_ascii(path).ends_with(".csv");

  std::vector<SuiteCase> out;
  std::map<std::string, uint64_t> counts;
  uint64_t elapsed = 0;
  for (uint64_t i : indices) {
    SuiteCase c;
    if (*kind == "plan") {
      if (i >= plans.size()) return fail("步骤记录不存在");
      c = KV_TRY(plan_case(plans[i], !csv));
    } else if (*kind == "motor") {
      if (i >= cases.size()) return fail("电机记录不存在");
      c = KV_TRY(motor_case(cases[i], !csv));
    } else {
      return fail("未知套件类型");
    }
    ++counts[c.verdict];
    elapsed += c.elapsed;
    out.push_back(std::move(c));
  }
  const uint64_t unrun = planned - out.size();
  if (csv) return formats::write_text_file(path, csv_text(out, elapsed, unrun));

  json::Object count_json;
  for (const auto& [verdict, n] : counts) count_json.emplace(verdict, json::Value(n));
  json::Array case_json;
  case_json.reserve(out.size());
  for (SuiteCase& c : out)
    case_json.push_back(json::Object{{"channel", std::move(c.channel)},
                                     {"detail", std::move(c.detail)},
                                     {"elapsed", json::Value(c.elapsed)},
                                     {"evidence", std::move(c.evidence)},
                                     {"frames", json::Value(c.frames)},
                                     {"name", std::move(c.name)},
                                     {"verdict", std::move(c.verdict)}});
  const json::Value suite = json::Object{{"cases", std::move(case_json)},
                                         {"counts", std::move(count_json)},
                                         {"elapsed", json::Value(elapsed)},
                                         {"format", kFormat},
                                         {"kind", *kind},
                                         {"planned", json::Value(planned)},
                                         {"unrun", json::Value(unrun)},
                                         {"version", 1}};
  const std::string text = json::to_compact(suite);
  KV_CHECK(sequence::check_written_size(text, sequence::kSuiteLimit, sequence::kSuiteTooLarge));
  return formats::write_text_file(path, text);
}

Result<json::Value> open_suite(App& app, const std::string& path) {
  {
    auto st = app.state.lock();
    if (app.testing.load() || st->reviewing()) return fail("请先退出回看或结束测试");
  }
  json::Value suite =
      KV_TRY(sequence::read_json_document(path, sequence::kSuiteLimit, sequence::kSuiteTooLarge));
  json::Value* cases = suite.is_object() && suite.find("cases") ? &suite["cases"] : nullptr;
  if (!cases || !cases->is_array()) return fail("缺少套件用例");
  const json::Value& planned = member(suite, "planned");
  if (!planned.is_uint()) return fail("缺少计划数");
  const json::Value& format = member(suite, "format");
  const json::Value& version = member(suite, "version");
  const size_t n = cases->as_array().size();
  if (!format.is_string() || format.as_string() != kFormat || !version.is_uint() ||
      version.as_uint() != 1 || n < 1 || n > planned.as_uint() ||
      planned.as_uint() > kMaxSuiteCases)
    return fail("套件格式不正确");
  const json::Value kind = member(suite, "kind");
  const bool plan = kind.is_string() && kind.as_string() == "plan";
  const bool motor = kind.is_string() && kind.as_string() == "motor";
  if (!plan && !motor) return fail("未知套件类型");

  // Each case's evidence is taken out of the tree as soon as it is checked, so the tree shrinks
  // while the checked records grow.
  std::vector<sequence::RunRecord> runs;
  std::vector<sequence::MotorRecord> motors;
  for (json::Value& c : cases->as_array()) {
    json::Value evidence;
    if (c.is_object() && c.find("evidence")) evidence = std::move(c["evidence"]);
    c = json::Value();
    if (plan) {
      const std::string text = json::to_compact(evidence);
      evidence = json::Value();
      runs.push_back(KV_TRY(sequence::verify_run_bytes(text)));
    } else {
      motors.push_back(KV_TRY(sequence::check_motor_report(evidence)));
    }
  }
  json::Array records;
  for (auto& r : runs) records.push_back(KV_TRY(record_plan_run(app, std::move(r), true)));
  for (auto& m : motors)
    records.push_back(KV_TRY(
        record_case(app, std::move(m.outcome), std::move(m.evidence), std::move(m.db), true)));
  return json::Object{{"kind", kind}, {"planned", planned}, {"records", std::move(records)}};
}

}  // namespace kv::app
