#include "sequence/motor_report.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "db/codec.h"
#include "db/dbc_reader.h"
#include "db/dbc_writer.h"
#include "formats/asc.h"
#include "formats/formats.h"
#include "records/fields.h"
#include "records/virtual_test_forms.h"
#include "sequence/report_files.h"

namespace kv::sequence {
namespace {

// The older report form, its result spread over six keys.
struct OldForm {
  std::vector<std::string> steps;
  std::string summary;
  uint32_t deadline = 0;
  int32_t target = 0;
  std::string name;
  std::optional<uint64_t> arrival;
};

}  // namespace
}  // namespace kv::sequence

namespace kv::records {
template <> struct Fields<sequence::OldForm> {
  static constexpr std::string_view name = "MotorReport";
  static inline const auto list = std::tuple{
      required<&sequence::OldForm::steps>("steps"),
      required<&sequence::OldForm::summary>("summary"),
      required<&sequence::OldForm::deadline>("deadlineMs"),
      required<&sequence::OldForm::target>("targetRpm"),
      required<&sequence::OldForm::name>("case"),
      optional<&sequence::OldForm::arrival>("arrivalMs"),
  };
};
}  // namespace kv::records

namespace kv::sequence {

namespace {

const Key kCommand{1, 0x180, false};
const Key kStatus{1, 0x181, false};

using As = json::Keep::As;

// A step list keeps one text more than a report may have, so that a longer one is still refused.
constexpr size_t kKeptSteps = 6;

// The members of record R's object form: those named in `nested` by their own rule, `steps` as a
// list of texts, every other one as the scalar it is read as.
template <class R>
std::vector<json::Keep::Member> members_of(std::vector<json::Keep::Member> nested = {}) {
  for (std::string_view name : records::Record<R>::names()) {
    if (std::any_of(nested.begin(), nested.end(), [&](const auto& m) { return m.key == name; }))
      continue;
    if (name == "steps") nested.push_back({name, nullptr, As::Texts, kKeptSteps});
    else nested.push_back({name, nullptr, As::Scalar});
  }
  return nested;
}

const std::string* text_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->is_string() ? &m->as_string() : nullptr;
}

}  // namespace

Result<json::Value> motor_report_json(const Outcome& o, const formats::Log& evidence,
                                      const Db& db) {
  json::Value r = json::Value::object();
  r["version"] = 2u;
  r["clock"] = "virtual";
  r["result"] = write_outcome_json(o);
  r["channel"] = kMotorChannel;
  r["dbc"] = KV_TRY(dbc::write_dbc(db, 1));
  r["asc"] = KV_TRY(formats::log_to_text(evidence));
  return r;
}

const json::Keep& motor_report_members() {
  static const auto config = members_of<engine::Config>();
  static const json::Keep config_rule{config};
  static const auto case_ = members_of<Case>({{"config", &config_rule}});
  static const json::Keep case_rule{case_};
  static const auto outcome = members_of<Outcome>({{"case", &case_rule}});
  static const json::Keep outcome_rule{outcome};
  static const auto report = members_of<OldForm>({{"channel", nullptr, As::Scalar},
                                                  {"asc", nullptr, As::Scalar},
                                                  {"dbc", nullptr, As::Scalar},
                                                  {"result", &outcome_rule}});
  static const json::Keep rule{report};
  return rule;
}

Result<json::Value> read_motor_report_file(const std::string& path) {
  return read_json_document(path, kReportLimit, kReportTooLarge, &motor_report_members(),
                            TreeBudget{kReportValueLimit, kReportTooManyValues});
}

std::optional<size_t> find_request_frame(std::span<const Frame> frames, const Message& command) {
  for (size_t i = 0; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    if (f.dir == Dir::Tx && f.key == command.key && !f.error && f.data.size() == command.len &&
        f.original())
      return i;
  }
  return std::nullopt;
}

std::optional<size_t> find_response_frame(std::span<const Frame> frames, size_t start,
                                          const Message& status, const Signal& speed) {
  for (size_t i = start; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    if (f.dir != Dir::Rx || f.key != status.key || !f.original() || f.error ||
        f.data.size() != status.len)
      continue;
    auto active = codec::mux_active(status, speed, f.data.span());
    if (!active || !*active) continue;
    auto value = codec::decode_value(speed, f.data.span());
    if (!value || !std::isfinite(*value)) continue;
    if ((speed.min && *value < *speed.min) || (speed.max && *value > *speed.max)) continue;
    return i;
  }
  return std::nullopt;
}

bool all_steps_passed(std::span<const std::string> steps) {
  for (const std::string& s : steps)
    if (s != "通过") return false;
  return true;
}

Result<MotorRecord> check_motor_report(const json::Value& report) {
  const std::string* channel = text_member(report, "channel");
  if (!channel || *channel != kMotorChannel) return fail("仅支持 vCAN 1 电机测试报告");
  const std::string* asc = text_member(report, "asc");
  if (!asc) return fail("缺少报告日志");
  formats::Log log = KV_TRY(formats::import_bytes(*asc, kMotorEvidence));
  const std::string* dbc_text = text_member(report, "dbc");
  if (!dbc_text) return fail("缺少 DBC 快照");
  Db db = KV_TRY(dbc::read_dbc(*dbc_text, 1));

  const Message* command = codec::find_message(std::as_const(db.messages), kCommand);
  if (!command) return fail("缺少指令定义");
  const Message* status = codec::find_message(std::as_const(db.messages), kStatus);
  if (!status) return fail("缺少状态定义");
  auto speed = codec::find_signal(*status, "MotorSpeed");
  if (!speed) return fail("缺少 MotorSpeed");
  const auto request = find_request_frame(log.frames, *command);
  if (!request) return fail("缺少有效请求");
  if (log.frames[*request].us != 0) return fail("报告起点与请求时间不一致");
  const auto response = find_response_frame(log.frames, *request + 1, *status, **speed);
  const std::optional<uint64_t> response_ms =
      response ? std::optional<uint64_t>(log.frames[*response].us / 1000) : std::nullopt;

  Outcome o;
  if (const json::Value* result = report.find("result")) {
    o = KV_TRY(read_outcome_json(*result));
  } else {
    OldForm old = KV_TRY(records::read_json<OldForm>(report));
    o.case_.name = std::move(old.name);
    o.case_.config = engine::Config{old.target,
                                    100,
                                    10,
                                    100,
                                    static_cast<uint32_t>(response_ms.value_or(0)),
                                    !response.has_value(),
                                    false};
    o.case_.deadline = old.deadline;
    o.case_.gap =
        std::any_of(log.events.begin(), log.events.end(), [](const Mark& m) { return m.end >= 0; });
    o.summary = std::move(old.summary);
    o.steps = std::move(old.steps);
    o.request = *request;
    o.response = response;
    o.arrival = old.arrival;
    o.end = formats::log_end_us(log) / 1000;
    o.passed = all_steps_passed(o.steps);
    o.cancelled = o.summary == "已取消";
  }
  if (o.steps.size() != 5 || o.case_.deadline < 1 || o.case_.deadline > 300)
    return fail("步骤或首帧限时无效");
  const bool frames_agree =
      o.request == *request &&
      (o.response ? response && *o.response == *response && o.arrival == response_ms
                  : !response && !o.arrival);
  if (!frames_agree) return fail("报告的请求、响应或到达时间与原始帧不符");
  if (o.passed) {
    const bool gap_before =
        response_ms && std::any_of(log.events.begin(), log.events.end(), [&](const Mark& m) {
          return m.end >= 0 && m.us <= *response_ms * 1000;
        });
    if (!response || o.cancelled || *response_ms > o.case_.deadline || gap_before)
      return fail("通过结论与帧证据不符");
  }
  return MotorRecord{std::move(o), std::move(log), std::move(db)};
}

}  // namespace kv::sequence
