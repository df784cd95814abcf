#include "app/suite.h"

#include <fmt/format.h>

#include <map>
#include <set>
#include <utility>

#include "app/args.h"
#include "app/test_actions.h"
#include "core/parallel.h"
#include "core/text.h"
#include "formats/export.h"
#include "json/reader.h"
#include "json/recompact.h"
#include "json/writer.h"
#include "records/fields.h"
#include "records/sources.h"
#include "sequence/channels.h"
#include "sequence/motor_report.h"
#include "sequence/report_files.h"
#include "sequence/verify.h"

namespace kv::app {
namespace {

constexpr size_t kMaxSuiteCases = 1024;
constexpr size_t kCheckThreads = 8;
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
    if (r.status == sequence::kMissing) return "证据不足";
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
    if (row.status == sequence::kPass) continue;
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
  c.channel = sequence::kMotorChannel;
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

namespace {

// A suite file as opening needs it: the four header values and where each case's evidence lies
// in the file's bytes (none for a case without one). One pass skims the file; the evidence values
// are read from their places later, one case at a time, so that no two cases' evidence are ever
// held as trees together.
struct Place {
  uint64_t offset = 0;
  json::Position before;
};
struct SuiteFile {
  std::string bytes;
  json::Value format, version, kind, planned;
  bool has_cases = false;
  bool cases_array = false;
  std::vector<std::optional<Place>> evidence;
};

using Source = records::TextSource<json::BufferSource>;

// The evidence of a case lies inside the root object, the case list and the case object.
constexpr int kEvidenceDepth = 125;

// Where the value under look-ahead begins, for reading it again from there.
Place place_of(json::Reader<json::BufferSource>& r) {
  r.peek_ws();
  const json::Position p = r.position();
  return Place{r.offset(), {p.line, p.column - 1}};
}

Result<void> read_case(Source& s, std::optional<Place>& evidence) {
  evidence.reset();
  if (s.reader().peek_ws() != '{') return s.reader().skip_value();
  return s.map([&](auto& m) -> Result<void> {
    std::string_view key;
    while (KV_TRY(m.next_key(key))) {
      if (key != "evidence") {
        KV_CHECK(m.skip());
        continue;
      }
      KV_CHECK(m.value([&](Source& v) -> Result<void> {
        evidence = place_of(v.reader());
        return v.reader().skip_value();
      }));
    }
    return {};
  });
}

Result<void> read_cases(Source& s, SuiteFile& out) {
  out.has_cases = true;
  out.evidence.clear();
  out.cases_array = s.reader().peek_ws() == '[';
  if (!out.cases_array) return s.reader().skip_value();
  return s.seq("a sequence", [&](auto& a) -> Result<void> {
    for (;;) {
      std::optional<Place> at;
      const bool more = KV_TRY(a.next([&](Source& e) -> Result<void> { return read_case(e, at); }));
      if (!more) return {};
      out.evidence.push_back(at);
    }
  });
}

// A header value as the checks look at it: a scalar as it is, an array or an object as null (read
// through, never kept), since each check asks for a text or a number.
Result<json::Value> header_value(json::Reader<json::BufferSource>& r) {
  const int c = r.peek_ws();
  if (c != '[' && c != '{') return r.parse_value();
  KV_CHECK(r.drop_value());
  return json::Value();
}

// The whole file, read through its bound.
Result<std::string> read_bytes(const std::string& path) {
  json::FileSource file = KV_TRY(json::FileSource::open(
      path, json::FileSource::Bound{sequence::kSuiteLimit, std::string(sequence::kSuiteTooLarge)}));
  std::string out;
  for (std::string_view c; !(c = file.chunk()).empty();) out.append(c);
  if (const Error* e = file.failure()) return fail(*e);
  return out;
}

Result<SuiteFile> read_suite_file(const std::string& path) {
  SuiteFile out;
  out.bytes = KV_TRY(read_bytes(path));
  json::Reader<json::BufferSource> reader{json::BufferSource(out.bytes)};
  if (reader.peek_ws() != '{') {
    // No members: the header values stay null and the cases absent.
    KV_CHECK(reader.drop_value());
  } else {
    Source src(reader);
    KV_CHECK(src.map([&](auto& m) -> Result<void> {
      std::string_view key_view;
      while (KV_TRY(m.next_key(key_view))) {
        const std::string key(key_view);
        json::Value* header = key == "format"    ? &out.format
                              : key == "version" ? &out.version
                              : key == "kind"    ? &out.kind
                              : key == "planned" ? &out.planned
                                                 : nullptr;
        if (header) {
          KV_CHECK(m.value([&](Source& v) -> Result<void> {
            *header = KV_TRY(header_value(v.reader()));
            return {};
          }));
        } else if (key == "cases") {
          KV_CHECK(m.value([&](Source& v) { return read_cases(v, out); }));
        } else {
          KV_CHECK(m.skip());
        }
      }
      return {};
    }));
  }
  KV_CHECK(reader.end());
  return out;
}

// A reader at a case's evidence, with the positions and limits of reading the whole file there.
Result<json::Reader<json::BufferSource>> evidence_reader(const SuiteFile& suite, const Place& at) {
  json::Reader<json::BufferSource> r{json::BufferSource(suite.bytes)};
  KV_CHECK(r.restart(at.offset, at.before, kEvidenceDepth));
  r.peek_ws();
  return r;
}

// A motor case's evidence value, holding only what the report check reads; null for a case
// without one.
Result<json::Value> motor_evidence(const SuiteFile& suite, const std::optional<Place>& at) {
  if (!at) return json::Value();
  auto r = KV_TRY(evidence_reader(suite, *at));
  return sequence::read_motor_report_value(r);
}

// A plan case's evidence as the compact text of its value ("null" for a case without one), made
// without the value's tree. Its size comes first: a text the report reader would refuse as too
// large is never made.
Result<std::string> plan_evidence(const SuiteFile& suite, const std::optional<Place>& at) {
  if (!at) return json::to_compact(json::Value());
  auto sizing = KV_TRY(evidence_reader(suite, *at));
  if (KV_TRY(json::compact_size(sizing)) > sequence::kReportLimit)
    return fail(std::string(sequence::kReportTooLarge));
  auto r = KV_TRY(evidence_reader(suite, *at));
  return json::compact_text(r);
}

}  // namespace

Result<json::Value> open_suite(App& app, const std::string& path) {
  {
    auto st = app.state.lock();
    if (app.testing.load() || st->reviewing()) return fail("请先退出回看或结束测试");
  }
  SuiteFile suite = KV_TRY(read_suite_file(path));
  if (!suite.has_cases || !suite.cases_array) return fail("缺少套件用例");
  if (!suite.planned.is_uint()) return fail("缺少计划数");
  const size_t n = suite.evidence.size();
  const uint64_t planned = suite.planned.as_uint();
  if (!suite.format.is_string() || suite.format.as_string() != kFormat ||
      !suite.version.is_uint() || suite.version.as_uint() != 1 || n < 1 || n > planned ||
      planned > kMaxSuiteCases)
    return fail("套件格式不正确");
  const bool plan = suite.kind.is_string() && suite.kind.as_string() == "plan";
  const bool motor = suite.kind.is_string() && suite.kind.as_string() == "motor";
  if (!plan && !motor) return fail("未知套件类型");

  // Every case is re-checked before any is recorded, on several cores (each case alone); the
  // first refusal in file order is the answer.
  std::vector<std::optional<Result<sequence::RunRecord>>> runs(plan ? n : 0);
  std::vector<std::optional<Result<sequence::MotorRecord>>> motors(motor ? n : 0);
  run_each(
      n,
      [&](size_t i) {
        if (plan) {
          // The run check reads the report as text, as a saved report file is read.
          auto text = plan_evidence(suite, suite.evidence[i]);
          runs[i] = text ? sequence::verify_run_bytes(*text)
                         : Result<sequence::RunRecord>(std::unexpected(std::move(text).error()));
        } else {
          auto value = motor_evidence(suite, suite.evidence[i]);
          motors[i] =
              value ? sequence::check_motor_report(*value)
                    : Result<sequence::MotorRecord>(std::unexpected(std::move(value).error()));
        }
      },
      kCheckThreads);
  for (auto& r : runs)
    if (!*r) return std::unexpected(std::move(*r).error());
  for (auto& m : motors)
    if (!*m) return std::unexpected(std::move(*m).error());
  json::Array records;
  for (auto& r : runs) records.push_back(KV_TRY(record_plan_run(app, std::move(**r), true)));
  for (auto& m : motors) {
    sequence::MotorRecord& rec = **m;
    records.push_back(KV_TRY(record_case(app, std::move(rec.outcome), std::move(rec.evidence),
                                         std::move(rec.db), true)));
  }
  return json::Object{
      {"kind", suite.kind}, {"planned", suite.planned}, {"records", std::move(records)}};
}

}  // namespace kv::app
