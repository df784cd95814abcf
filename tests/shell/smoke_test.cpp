/*
 * Checks how a verify request is turned into a plan to refuse, finish or capture, and how the
 * smoke report is written to disk. The file tests work in a scratch directory and compare the
 * exact bytes written.
 */
#include "shell/smoke.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "json/reader.h"
#include "support/fails_with.h"
#include "support/scratch.h"

namespace kv::shell {
namespace {

TEST(ShellVerify, PlansEachName) {
  using Step = VerifyPlan::Step;
  struct Case {
    bool smoke;
    const char* name;
    Step step;
    const char* text;
    int code;
  };
  // Outside a smoke process even valid names are refused, with a message of their own. Names are
  // case-sensitive, so "bitTiming" is captured and "bittiming" refused. The code column counts
  // only for Finish rows.
  for (const auto& c : {Case{false, "done", Step::Refuse, "仅测试构建进程可用", 0},
                        Case{false, "analysis", Step::Refuse, "仅测试构建进程可用", 0},
                        Case{true, "done", Step::Finish, "", 0},
                        Case{true, "failed", Step::Finish, "", 1},
                        Case{true, "Done", Step::Refuse, "无效页面", 0},
                        Case{true, "FAILED", Step::Refuse, "无效页面", 0},
                        Case{true, "analysis", Step::Capture, "", 0},
                        Case{true, "bitTiming", Step::Capture, "", 0},
                        Case{true, "bittiming", Step::Refuse, "无效页面", 0},
                        Case{true, "", Step::Refuse, "无效页面", 0}}) {
    VerifyPlan p = plan_verify(c.smoke, c.name);
    EXPECT_EQ(p.step, c.step) << c.name;
    EXPECT_EQ(p.error, c.text) << c.name;
    if (c.step == Step::Finish) {
      EXPECT_EQ(p.exit_code, c.code) << c.name;
    }
  }
  EXPECT_EQ(plan_verify(true, "settings").image, "settings.png");
  // Adding or removing a page means changing this count.
  EXPECT_EQ(smoke_pages().size(), 35u);
}

class SmokeReport : public kv::test::ScratchTest {
 protected:
  std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

TEST_F(SmokeReport, WritesCompactJsonWithThePeakReplaced) {
  auto report = json::parse(R"({"pages":["analysis"],"hostPeakBytes":5,"ok":true})");
  ASSERT_TRUE(report);
  const auto path = dir() / "smoke.json";
  {
    // The inner scope closes the stream, so the old text is on disk before the report replaces it.
    std::ofstream old(path);
    old << "an older, longer report that must be replaced entirely";
  }
  auto peak = peak_resident_bytes();
  ASSERT_TRUE(peak);
  EXPECT_GT(*peak, 1024u * 1024u);
  ASSERT_TRUE(write_smoke_report(path.string(), *report, peak));
  const std::string text = read(path);
  // Keys come out sorted, not in input order, and the measured peak takes the place of the 5.
  // Without a measurement, as below, the 5 stays.
  EXPECT_EQ(text, "{\"hostPeakBytes\":" + std::to_string(*peak) +
                      ",\"ok\":true,\"pages\":[\"analysis\"]}");

  ASSERT_TRUE(write_smoke_report(path.string(), *report, std::nullopt));
  EXPECT_EQ(read(path), R"({"hostPeakBytes":5,"ok":true,"pages":["analysis"]})");
}

TEST_F(SmokeReport, AnUnwritablePathFailsWithTheFileError) {
  EXPECT_THAT(
      write_smoke_report((dir() / "missing" / "smoke.json").string(), json::Value::object(), 1),
      kv::test::FailsWith(::testing::HasSubstr("无法写入")));
}

}  // namespace
}  // namespace kv::shell
