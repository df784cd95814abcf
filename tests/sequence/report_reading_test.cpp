// Saved reports read without the trees of what the checks keep: a motor report's kept members
// give the answer of its whole tree, and a saved run is refused at the element past its bounds as
// it is read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "json/writer.h"
#include "plan_support.h"
#include "records/sequence_forms.h"
#include "sequence/motor_report.h"
#include "sequence/motor_test.h"
#include "sequence/verify.h"
#include "support/case_name.h"

namespace kv::sequence {
namespace {

using namespace testing;

std::string motor_report_text() {
  Harness h;
  auto run = run_virtual_test(
      plan_db(), Case{"motor", engine::Config{1000, 100, 10, 100, 5, false, false}, 50, false},
      h.control);
  EXPECT_THAT(run, Succeeds());
  auto v = motor_report_json(run->outcome, run->evidence, plan_db());
  EXPECT_THAT(v, Succeeds());
  return json::to_compact(*v);
}

// The older form: the result spread over six keys.
std::string old_form_text() {
  json::Value v = *json::parse(motor_report_text());
  const json::Value result = *v.find("result");
  v.as_object().erase("result");
  v["steps"] = *result.find("steps");
  v["summary"] = *result.find("summary");
  v["deadlineMs"] = 50u;
  v["targetRpm"] = 1000;
  v["case"] = "motor";
  v["arrivalMs"] = *result.find("arrival");
  return json::to_compact(v);
}

std::string replaced(std::string s, std::string_view from, std::string_view to) {
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

std::string answer(const Result<MotorRecord>& r) { return r ? "accepted" : r.error().joined(); }

// What the check answers for the report read with the rule, and for its whole tree.
std::string narrow_answer(const std::string& text) {
  json::Reader<json::BufferSource> r{json::BufferSource(text)};
  auto v = read_motor_report_value(r);
  if (!v) return v.error().joined();
  return answer(check_motor_report(*v));
}
std::string whole_answer(const std::string& text) {
  auto v = json::parse(text);
  if (!v) return v.error().joined();
  return answer(check_motor_report(*v));
}

struct Edit {
  std::string what;
  std::string (*base)();
  std::string from, to;
  std::string answer;
};

class MotorReportMembers : public ::testing::TestWithParam<Edit> {};

TEST_P(MotorReportMembers, AnswerAsTheWholeTreeDoes) {
  const Edit& e = GetParam();
  const std::string text = e.from.empty() ? e.base() : replaced(e.base(), e.from, e.to);
  EXPECT_EQ(whole_answer(text), e.answer);
  EXPECT_EQ(narrow_answer(text), e.answer);
}

const char* kFiveSteps = R"("steps":[)";

INSTANTIATE_TEST_SUITE_P(
    Edits, MotorReportMembers,
    ::testing::Values(Edit{"as_saved", motor_report_text, "", "", "accepted"},
                      Edit{"numbers_as_top_steps_beside_a_result", motor_report_text, "{",
                           R"({"steps":[0,0,0],)", "accepted"},
                      Edit{"a_number_first_among_the_steps", motor_report_text, kFiveSteps,
                           R"("steps":[0,)", "invalid type: integer `0`, expected a string"},
                      Edit{"a_list_after_six_texts", motor_report_text, kFiveSteps,
                           R"("steps":["a","b","c","d","e","f",[1,[2]],0,)",
                           "invalid type: sequence, expected a string"},
                      Edit{"a_map_after_the_steps", motor_report_text, kFiveSteps,
                           R"("steps":["a","b","c","d","e","f","g",{"x":[1]},)",
                           "invalid type: map, expected a string"},
                      Edit{"seven_texts_more", motor_report_text, kFiveSteps,
                           R"("steps":["a","b","c","d","e","f","g",)", "步骤或首帧限时无效"},
                      Edit{"steps_a_map", motor_report_text, kFiveSteps,
                           R"("steps":{"a":[0]},"x":[)", "invalid type: map, expected a sequence"},
                      Edit{"a_list_for_the_response", motor_report_text, R"("response":)",
                           R"("response":[1,2,3],"x":)", "invalid type: sequence, expected u64"},
                      Edit{"a_map_for_the_summary", motor_report_text, R"("summary":)",
                           R"("summary":{"a":[1,2]},"x":)", "invalid type: map, expected a string"},
                      Edit{"a_list_for_a_config_value", motor_report_text, R"("target":)",
                           R"("target":[1],"x":)", "invalid type: sequence, expected i32"},
                      Edit{"a_list_for_the_channel", motor_report_text, R"("channel":)",
                           R"("channel":[0,0],"x":)", "仅支持 vCAN 1 电机测试报告"},
                      Edit{"old_form", old_form_text, "", "", "accepted"},
                      Edit{"old_form_a_number_among_its_steps", old_form_text, kFiveSteps,
                           R"("steps":["a",7,)", "invalid type: integer `7`, expected a string"},
                      Edit{"old_form_a_list_for_its_case", old_form_text, R"("case":)",
                           R"("case":[["x"]],"y":)", "invalid type: sequence, expected a string"}),
    kv::test::NameFromWhat{});

// A record given in its array form is kept whole, within the report's budget of values.
TEST(MotorReportBudget, ATreeKeptWholeHasABudgetOfValues) {
  std::string zeros = "[";
  for (uint64_t i = 0; i < kReportValueLimit; ++i) zeros += i ? ",0" : "0";
  zeros += "]";
  const std::string text =
      replaced(motor_report_text(), R"("case":)", R"("case":[)" + zeros + R"(],"x":)");
  EXPECT_EQ(whole_answer(text), "invalid type: sequence, expected a string");
  EXPECT_EQ(narrow_answer(text), std::string(kReportTooManyValues));
}

std::string saved_run_text(size_t steps) {
  Harness h;
  RunRecord r = h.run(plan(std::vector<Step>(steps, delay(0))));
  return write_snapshot_json(snapshot_of(r.run, r.evidence, r.db));
}

// The bound holds as the list is read: whatever follows the element past it, even a text cut
// short, is never reached.
TEST(SavedRunReading, ThePlanStepOrRowPastTheBoundIsRefusedAsItIsRead) {
  const std::string full = saved_run_text(256);
  EXPECT_THAT(verify_run_bytes(full), Succeeds());
  const std::string step = R"({"kind":"delay","ms":0},)";
  const std::string more_steps = replaced(full, R"("steps":[)", R"("steps":[)" + step);
  EXPECT_THAT(verify_run_bytes(more_steps.substr(0, more_steps.size() / 2)),
              FailsWith("步骤报告格式无效"));
  const std::string row = R"({"start":0,"end":0,"detail":"","status":"pass"},)";
  const std::string more_rows = replaced(full, R"("rows":[)", R"("rows":[)" + row);
  EXPECT_THAT(verify_run_bytes(more_rows.substr(0, more_rows.size() - 10)),
              FailsWith("步骤报告格式无效"));
  // Within the bounds, a text cut short is refused as before.
  const auto cut = verify_run_bytes(full.substr(0, full.size() - 10));
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().joined().starts_with("EOF while parsing")) << cut.error().joined();
}

// A step's members are buffered until its kind is known; past the budget of values they are
// refused, however many the step holds.
TEST(SavedRunReading, AStepOfMillionsOfValuesIsRefused) {
  const std::string full = saved_run_text(1);
  std::string pad = "[";
  for (uint64_t i = 0; i < records::kSavedRunStepValues; ++i) pad += i ? ",0" : "0";
  pad += "]";
  EXPECT_THAT(verify_run_bytes(
                  replaced(full, R"({"kind":"delay")", R"({"pad":)" + pad + R"(,"kind":"delay")")),
              FailsWith("步骤报告格式无效"));
  EXPECT_THAT(verify_run_bytes(
                  replaced(full, R"({"kind":"delay")", R"({"pad":[0,[1,{"a":2}]],"kind":"delay")")),
              Succeeds());
}

}  // namespace
}  // namespace kv::sequence
