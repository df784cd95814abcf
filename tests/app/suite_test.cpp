// Suite files: their refusals in order, a case whose evidence was altered (nothing recorded), a
// deeply placed syntax error reported as reading the whole file reports it, the CSV form.
#include "app/suite.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "app_fixture.h"
#include "json/reader.h"
#include "sequence/report_files.h"
#include "support/case_name.h"
#include "support/scratch.h"

namespace kv::app {
namespace {

using namespace testing;

const char* kPlan = R"({"channel":"vCAN 1","generation":0,"plan":{"name":"=记","steps":[)"
                    R"({"kind":"mark","text":"a"},{"kind":"delay","ms":3}]}})";

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Two stored plan runs saved as one suite, and its text.
struct SavedSuite {
  std::unique_ptr<App> app = make_app();
  kv::test::ScratchDir scratch;
  std::string path = scratch.path("suite.json");
  std::string text;

  SavedSuite() {
    ok(*app, "run_plan", kPlan);
    ok(*app, "run_plan", kPlan);
    ok(*app, "save_suite",
       R"({"kind":"plan","planned":2,"indices":[0,1],"path":)" + json_quoted(path) + "}");
    text = read_text(path);
  }
  Reply open(const std::string& edited) {
    const std::string p = scratch.path("edited.json");
    write_text(p, edited);
    return reply(*app, "open_suite", R"({"path":)" + json_quoted(p) + "}");
  }
};

std::string replaced(std::string s, std::string_view from, std::string_view to, int nth = 0) {
  size_t at = s.find(from);
  while (nth-- > 0 && at != std::string::npos) at = s.find(from, at + 1);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

struct Edit {
  std::string what;
  std::function<std::string(const std::string&)> change;
  std::string error;
};

class OpenSuite : public ::testing::TestWithParam<Edit> {};

TEST_P(OpenSuite, RefusesAndRecordsNothing) {
  SavedSuite s;
  EXPECT_THAT(s.open(GetParam().change(s.text)), FailsWith(GetParam().error));
  EXPECT_EQ(s.app->state.lock()->plans.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, OpenSuite,
    ::testing::Values(
        Edit{"version 2",
             [](const std::string& t) { return replaced(t, R"("version":1})", R"("version":2})"); },
             "套件格式不正确"},
        Edit{"more cases than planned",
             [](const std::string& t) { return replaced(t, R"("planned":2)", R"("planned":1)"); },
             "套件格式不正确"},
        Edit{"other format",
             [](const std::string& t) { return replaced(t, "KelvoranSuite", "Suite"); },
             "套件格式不正确"},
        Edit{"no planned",
             [](const std::string& t) { return replaced(t, R"("planned":2)", R"("plan":2)"); },
             "缺少计划数"},
        Edit{"cases as an object", [](const std::string&) { return R"({"cases":{},"planned":2})"; },
             "缺少套件用例"},
        Edit{"not an object", [](const std::string&) { return "[1]"; }, "缺少套件用例"},
        Edit{"unknown kind",
             [](const std::string& t) { return replaced(t, R"("kind":"plan")", R"("kind":"x")"); },
             "未知套件类型"},
        Edit{"second case's evidence altered",
             [](const std::string& t) {
               return replaced(t, R"("passed":true)", R"("passed":false)", 1);
             },
             "报告结论或起点不符"},
        Edit{"case without evidence",
             [](const std::string& t) { return replaced(t, R"("evidence":)", R"("proof":)", 1); },
             "invalid type: null, expected struct Snapshot at line 1 column 4"}),
    kv::test::NameFromWhat{});

// A syntax error inside a case's evidence reads as it does when the whole file is read.
TEST(OpenSuiteText, ErrorsInsideTheEvidenceKeepTheirPlace) {
  SavedSuite s;
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {R"("elapsed":3)", R"("elapsed":3,,)"}, {R"("us":0)", R"("us":0x)"}}) {
    const std::string edited = replaced(s.text, from, "\n  " + to, 1);
    const std::string p = s.scratch.path("whole.json");
    write_text(p, edited);
    auto whole = json::parse_file(p);
    ASSERT_FALSE(whole);
    EXPECT_THAT(s.open(edited), FailsWith(whole.error().joined()));
  }
}

TEST(OpenSuiteText, DuplicateEvidenceKeepsTheLast) {
  SavedSuite s;
  std::string edited = replaced(s.text, R"({"channel":)", R"({"evidence":null,"channel":)");
  auto r = s.open(edited);
  ASSERT_THAT(r, Succeeds());
  EXPECT_EQ(member(*r, "records").as_array().size(), 2u);
}

// Members of a case's evidence that no reader looks at cost nothing and change nothing; the
// report bound applies to the evidence's compact text, whose repeated keys keep their last value.
TEST(OpenSuiteText, UnreadEvidenceMembersAreDroppedAndTheReportBoundHolds) {
  SavedSuite s;
  std::string small = "\"junk\":[";
  for (int i = 0; i < 10'000; ++i) small += "7,";
  small += "{\"a\":1}],";
  ASSERT_THAT(s.open(replaced(s.text, R"("evidence":{)", R"("evidence":{)" + small)), Succeeds());
  const std::string big = "\"junk\":\"" + std::string(size_t{64} << 20, ' ') + "\",";
  EXPECT_THAT(s.open(replaced(s.text, R"("evidence":{)", R"("evidence":{)" + big)),
              FailsWith("报告超过 64 MiB"));
  // The later value of the key is all the evidence's text holds.
  ASSERT_THAT(s.open(replaced(s.text, R"("evidence":{)", R"("evidence":{)" + big + "\"junk\":0,")),
              Succeeds());
  EXPECT_EQ(s.app->state.lock()->plans.size(), 6u);
}

// A case's evidence of exactly the report bound opens, as a report file of that size does; one
// byte more is refused.
TEST(OpenSuiteText, EvidenceOfExactlyTheReportBoundOpensAndOneByteMoreIsRefused) {
  SavedSuite s;
  const json::Value saved = json::parse(s.text).value();
  const uint64_t evidence =
      json::to_compact(member(member(saved, "cases").as_array()[0], "evidence")).size();
  const std::string head = R"("junk":")", tail = R"(",)";
  const uint64_t bound = sequence::kReportLimit;
  ASSERT_EQ(bound, uint64_t{64} << 20);
  for (const uint64_t size : {bound, bound + 1}) {
    SCOPED_TRACE(size);
    const std::string junk =
        head + std::string(size - evidence - head.size() - tail.size(), ' ') + tail;
    const Reply r = s.open(replaced(s.text, R"("evidence":{)", R"("evidence":{)" + junk));
    if (size == bound) EXPECT_THAT(r, Succeeds());
    else EXPECT_THAT(r, FailsWith("报告超过 64 MiB"));
  }
  EXPECT_EQ(s.app->state.lock()->plans.size(), 4u);
}

TEST(OpenSuiteText, AMotorCaseReadsOnlyWhatItsCheckReads) {
  auto app = make_app();
  kv::test::ScratchDir scratch;
  ok(*app, "test",
     R"({"generation":0,"case":{"name":"m","config":{"target":1000,"step":100,"period":10,)"
     R"("timeout":100,"first":5,"mute":false,"interrupt":false},"deadline":50,"gap":false}})");
  const std::string path = scratch.path("motor.json");
  ok(*app, "save_suite",
     R"({"kind":"motor","planned":1,"indices":[0],"path":)" + json_quoted(path) + "}");
  std::string junk = "\"junk\":[";
  for (int i = 0; i < 100'000; ++i) junk += R"({"a":[1,2]},)";
  junk += "0],";
  std::string edited = replaced(read_text(path), R"("evidence":{)", R"("evidence":{)" + junk);
  edited = replaced(edited, R"("result":{)", R"("result":{)" + junk);
  write_text(scratch.path("edited.json"), edited);
  ASSERT_THAT(
      reply(*app, "open_suite", R"({"path":)" + json_quoted(scratch.path("edited.json")) + "}"),
      Succeeds());
  auto st = app->state.lock();
  ASSERT_EQ(st->cases.size(), 2u);
  EXPECT_EQ(st->cases[1].outcome, st->cases[0].outcome);
}

struct SaveCase {
  std::string what;
  std::string arg;  // without the path
  std::string error;
};

class SaveSuite : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SaveSuite, RefusesAndWritesNothing) {
  SavedSuite s;
  const std::string path = s.scratch.path("refused.json");
  EXPECT_THAT(
      reply(*s.app, "save_suite", "{" + GetParam().arg + R"(,"path":)" + json_quoted(path) + "}"),
      FailsWith(GetParam().error));
  EXPECT_FALSE(std::filesystem::exists(path));
}

std::string many_indices(size_t n) {
  std::string out = "[";
  for (size_t i = 0; i < n; ++i) out += (i ? "," : "") + std::to_string(i);
  return out + "]";
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, SaveSuite,
    ::testing::Values(
        SaveCase{"indices not a list", R"("kind":"plan","indices":5)",
                 "invalid type: integer `5`, expected a sequence"},
        SaveCase{"repeated index", R"("kind":"plan","indices":[0,0])", "无效报告清单"},
        SaveCase{"no index", R"("kind":"plan","indices":[])", "无效报告清单"},
        SaveCase{"1025 indices", R"("kind":"plan","indices":)" + many_indices(1025),
                 "无效报告清单"},
        SaveCase{"planned below the count", R"("kind":"plan","planned":1,"indices":[0,1])",
                 "无效报告清单"},
        SaveCase{"planned above 1024", R"("kind":"plan","planned":1025,"indices":[0])",
                 "无效报告清单"},
        SaveCase{"no kind", R"("indices":[0])", "缺少套件类型"},
        SaveCase{"plan record missing", R"("kind":"plan","indices":[0,2])", "步骤记录不存在"},
        SaveCase{"motor record missing", R"("kind":"motor","indices":[0])", "电机记录不存在"},
        SaveCase{"unknown kind", R"("kind":"other","indices":[0])", "未知套件类型"}),
    kv::test::NameFromWhat{});

TEST(SuiteCsv, QuotesCellsAndDefusesFormulas) {
  EXPECT_EQ(csv_cell("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(csv_cell("  =1+1"), "\"'  =1+1\"");
  for (const char* lead : {"+", "-", "@"})
    EXPECT_EQ(csv_cell(lead), std::string("\"'") + lead + "\"");
  EXPECT_EQ(csv_cell("a=b"), "\"a=b\"");
  SavedSuite s;
  const std::string csv = s.scratch.path("suite.CSV");
  ok(*s.app, "save_suite",
     R"({"kind":"plan","planned":5,"indices":[1,0],"path":)" + json_quoted(csv) + "}");
  EXPECT_EQ(read_text(csv),
            "\xEF\xBB\xBF用例,通道,结论,虚拟耗时_ms,帧数,判定依据\n"
            "\"'=记\",\"vCAN 1\",\"通过\",3,0,\"全部步骤通过\"\n"
            "\"'=记\",\"vCAN 1\",\"通过\",3,0,\"全部步骤通过\"\n"
            "总计,,已执行 2,6,,未执行 3\n");
}

}  // namespace
}  // namespace kv::app
