#include "sequence/motor_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "db/dbc_reader.h"
#include "formats/formats.h"
#include "plan_support.h"
#include "records/virtual_test_forms.h"
#include "sequence/motor_test.h"
#include "support/case_name.h"

namespace kv::sequence {
namespace {

using namespace testing;

Case motor_case(uint32_t first = 5, uint32_t deadline = 50, bool mute = false, bool gap = false) {
  return Case{"motor", engine::Config{1000, 100, 10, 100, first, mute, false}, deadline, gap};
}

MotorRun ran(const Case& c, bool cancel_at_start = false) {
  Harness h;
  h.cancel.store(cancel_at_start);
  auto r = run_virtual_test(plan_db(), c, h.control);
  EXPECT_THAT(r, Succeeds());
  return r ? std::move(*r) : MotorRun{};
}

json::Value report_of(const MotorRun& r) {
  auto v = motor_report_json(r.outcome, r.evidence, plan_db());
  EXPECT_THAT(v, Succeeds());
  return v ? std::move(*v) : json::Value{};
}

TEST(MotorReport, EveryRunReadsBackAsItWasRecorded) {
  const std::vector<std::pair<Case, bool>> runs = {
      {motor_case(), false},
      {motor_case(73, 50), false},
      {motor_case(5, 50, true), false},
      {motor_case(5, 50, false, true), false},
      {motor_case(), true},
  };
  for (const auto& [c, cancel] : runs) {
    MotorRun r = ran(c, cancel);
    auto back = check_motor_report(report_of(r));
    ASSERT_THAT(back, Succeeds()) << r.outcome.summary;
    EXPECT_EQ(back->outcome, r.outcome);
    EXPECT_EQ(back->evidence.frames.size(), r.evidence.frames.size());
    EXPECT_EQ(back->evidence.events.size(), r.evidence.events.size());
  }
}

struct Edit {
  std::string what;
  std::function<void(json::Value&)> change;
  std::string error;
};

class MotorReportRefusals : public ::testing::TestWithParam<Edit> {};

const MotorRun& passed_run() {
  static const MotorRun r = ran(motor_case());
  return r;
}

TEST_P(MotorReportRefusals, FirstBrokenRuleWins) {
  json::Value report = report_of(passed_run());
  GetParam().change(report);
  EXPECT_THAT(check_motor_report(report), FailsWith(GetParam().error));
}

json::Value& result(json::Value& r) { return r["result"]; }

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
    s.replace(at, from.size(), to);
  return s;
}

// The old form of the passed run's report: its result spread over six keys.
void to_old_form(json::Value& r) {
  const json::Value res = r["result"];
  r.as_object().erase("result");
  r["steps"] = res.find("steps") ? *res.find("steps") : json::Value{};
  r["summary"] = *res.find("summary");
  r["deadlineMs"] = 50u;
  r["targetRpm"] = 1000;
  r["case"] = "old";
  r["arrivalMs"] = *res.find("arrival");
}

INSTANTIATE_TEST_SUITE_P(
    Edits, MotorReportRefusals,
    ::testing::Values(
        Edit{"other channel", [](json::Value& r) { r["channel"] = "vCAN 2"; },
             "仅支持 vCAN 1 电机测试报告"},
        Edit{"no channel", [](json::Value& r) { r.as_object().erase("channel"); },
             "仅支持 vCAN 1 电机测试报告"},
        Edit{"no asc", [](json::Value& r) { r["asc"] = 5; }, "缺少报告日志"},
        Edit{"no dbc", [](json::Value& r) { r.as_object().erase("dbc"); }, "缺少 DBC 快照"},
        Edit{
            "dbc without the command",
            [](json::Value& r) {
              r["dbc"] =
                  "VERSION \"\"\nBO_ 385 S: 8 X\n SG_ MotorSpeed : 0|16@1+ (1,0) [0|8000] \"\" X\n";
            },
            "缺少指令定义"},
        Edit{
            "dbc without the status",
            [](json::Value& r) {
              r["dbc"] =
                  "VERSION \"\"\nBO_ 384 C: 8 X\n SG_ TargetSpeed : 7|16@0+ (1,0) [0|8000] \"\" X\n";
            },
            "缺少状态定义"},
        Edit{
            "status without MotorSpeed",
            [](json::Value& r) {
              r["dbc"] =
                  "VERSION \"\"\nBO_ 384 C: 8 X\n SG_ TargetSpeed : 7|16@0+ (1,0) [0|8000] \"\" X\n"
                  "BO_ 385 S: 8 X\n SG_ Other : 0|16@1+ (1,0) [0|8000] \"\" X\n";
            },
            "缺少 MotorSpeed"},
        Edit{"no transmitted command",
             [](json::Value& r) {
               r["asc"] = replace_all(r["asc"].as_string(), " 180 Tx ", " 180 Rx ");
             },
             "缺少有效请求"},
        Edit{"first command after time 0",
             [](json::Value& r) {
               std::string& asc = r["asc"].as_string();
               const size_t at = asc.find("// KV_FRAME 0 ");
               const size_t end = asc.find('\n', asc.find('\n', at) + 1);
               asc.erase(at, end + 1 - at);
             },
             "报告起点与请求时间不一致"},
        Edit{"unreadable result", [](json::Value& r) { result(r).as_object().erase("end"); },
             "missing field `end`"},
        Edit{"four steps", [](json::Value& r) { result(r)["steps"].as_array().pop_back(); },
             "步骤或首帧限时无效"},
        Edit{"deadline 301", [](json::Value& r) { result(r)["case"]["deadline"] = 301u; },
             "步骤或首帧限时无效"},
        Edit{"request moved", [](json::Value& r) { result(r)["request"] = 1u; },
             "报告的请求、响应或到达时间与原始帧不符"},
        Edit{"no response recorded",
             [](json::Value& r) {
               result(r)["response"] = nullptr;
               result(r)["arrival"] = nullptr;
               result(r)["passed"] = false;
             },
             "报告的请求、响应或到达时间与原始帧不符"},
        Edit{"arrival moved", [](json::Value& r) { result(r)["arrival"] = 6u; },
             "报告的请求、响应或到达时间与原始帧不符"},
        Edit{"passed and cancelled", [](json::Value& r) { result(r)["cancelled"] = true; },
             "通过结论与帧证据不符"},
        Edit{"passed past the deadline", [](json::Value& r) { result(r)["case"]["deadline"] = 4u; },
             "通过结论与帧证据不符"},
        Edit{"old form without summary",
             [](json::Value& r) {
               to_old_form(r);
               r.as_object().erase("summary");
             },
             "missing field `summary`"}),
    kv::test::NameFromWhat{});

// The log and database readers' own texts pass through.
TEST(MotorReport, ReaderErrorsPassThrough) {
  json::Value r = report_of(passed_run());
  const std::string bad_asc = r["asc"].as_string() + "0.9 1 180 Tx d 9 00\n";
  auto asc_error = formats::import_bytes(bad_asc, "测试证据");
  ASSERT_FALSE(asc_error);
  r["asc"] = bad_asc;
  EXPECT_THAT(check_motor_report(r), FailsWith(asc_error.error().joined()));
  r = report_of(passed_run());
  r["dbc"] = "BO_ x";
  auto dbc_error = dbc::read_dbc("BO_ x", 1);
  ASSERT_FALSE(dbc_error);
  EXPECT_THAT(check_motor_report(r), FailsWith(dbc_error.error().joined()));
}

TEST(MotorReport, OlderFormIsRebuiltFromTheEvidence) {
  json::Value r = report_of(passed_run());
  to_old_form(r);
  auto back = check_motor_report(r);
  ASSERT_THAT(back, Succeeds());
  EXPECT_EQ(back->outcome.case_.name, "old");
  EXPECT_EQ(back->outcome.case_.config.first, 5u);
  EXPECT_TRUE(back->outcome.passed);
  EXPECT_EQ(back->outcome.response, passed_run().outcome.response);
  r.as_object().erase("arrivalMs");
  EXPECT_THAT(check_motor_report(r), FailsWith("报告的请求、响应或到达时间与原始帧不符"));
}

TEST(MotorReport, OlderFormWithoutResponse) {
  json::Value r = report_of(ran(motor_case(5, 50, true)));
  to_old_form(r);
  r["arrivalMs"] = nullptr;
  auto back = check_motor_report(r);
  ASSERT_THAT(back, Succeeds());
  EXPECT_FALSE(back->outcome.passed);
  EXPECT_TRUE(back->outcome.case_.config.mute);
  r["steps"] = json::Value(json::Array{"通过", "通过", "通过", "通过", "通过"});
  EXPECT_THAT(check_motor_report(r), FailsWith("通过结论与帧证据不符"));
}

}  // namespace
}  // namespace kv::sequence
