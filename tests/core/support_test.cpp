// The test helpers every suite leans on: a wrong verdict or an unreadable message here would
// hide faults everywhere else.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "support/fails_with.h"
#include "support/same_text.h"
#include "support/scratch.h"

namespace kv::test {
namespace {

using ::testing::DescribeMatcher;
using ::testing::HasSubstr;
using ::testing::Matches;
using ::testing::Not;
using ::testing::PrintToString;
namespace fs = std::filesystem;

Result<int> failed(std::string root, std::string outer = {}) {
  Error e(std::move(root));
  if (!outer.empty()) e.context(std::move(outer));
  return std::unexpected(std::move(e));
}

TEST(FailsWith, ComparesTheJoinedChainOfAResult) {
  EXPECT_THAT(failed("根因", "外层"), FailsWith("外层: 根因"));
  EXPECT_FALSE(Matches(FailsWith("根因"))(failed("根因", "外层")));
  EXPECT_FALSE(Matches(FailsWith("外层"))(failed("根因", "外层")));
  EXPECT_FALSE(Matches(FailsWith(""))(Result<int>(0)));
  EXPECT_THAT(Result<void>(std::unexpected(Error("x"))), FailsWith("x"));
}

TEST(FailsWith, TakesTheRequestLayersTextAsIs) {
  using Reply = std::expected<int, std::string>;
  EXPECT_THAT(Reply(std::unexpected(std::string("未知操作 · x"))), FailsWith("未知操作 · x"));
  EXPECT_FALSE(Matches(FailsWith("未知操作"))(Reply(std::unexpected(std::string("未知操作 · x")))));
  EXPECT_FALSE(Matches(FailsWith("未知操作 · x"))(Reply(1)));
}

TEST(FailsWith, TakesAStringMatcher) {
  EXPECT_THAT(failed("不支持的帧类型 x"), FailsWith(HasSubstr("不支持的帧类型")));
  EXPECT_THAT(failed("其他"), Not(FailsWith(HasSubstr("不支持的帧类型"))));
  EXPECT_THAT(Result<int>(1), Not(FailsWith(HasSubstr(""))));  // a success has no text at all
}

TEST(FailsWith, MessagesShowTheTextsUnescaped) {
  EXPECT_EQ(DescribeMatcher<Result<int>>(FailsWith("日志不存在")), "fails with \"日志不存在\"");
  EXPECT_EQ(DescribeMatcher<Result<int>>(FailsWith("x"), true), "does not fail with \"x\"");
  EXPECT_EQ(PrintToString(failed("无效日志", "打开")), "error \"打开: 无效日志\"");
  EXPECT_EQ(PrintToString(Result<int>(7)), "ok 7");
  EXPECT_EQ(PrintToString(Result<void>()), "ok");
}

TEST(Succeeds, HoldsOnlyForAValue) {
  EXPECT_THAT(Result<int>(1), Succeeds());
  EXPECT_THAT(Result<void>(), Succeeds());
  EXPECT_THAT(failed("x"), Not(Succeeds()));
  EXPECT_EQ(DescribeMatcher<Result<int>>(Succeeds()), "succeeds");
}

TEST(Succeeds, PairsWithFailsWithInOneCaseTable) {
  struct Case {
    Result<int> r;
    const char* error;  // nullptr: succeeds
  };
  const Case cases[] = {{1, nullptr}, {failed("x"), "x"}};
  for (const Case& c : cases) EXPECT_THAT(c.r, c.error ? FailsWith(c.error) : Succeeds());
  EXPECT_FALSE(Matches(false ? FailsWith("x") : Succeeds())(failed("x")));
}

TEST(ScratchDir, FreshUniqueAndRemovedWithItsContents) {
  fs::path kept;
  {
    ScratchDir a;
    ScratchDir b;
    kept = a.dir();
    EXPECT_NE(a.dir(), b.dir());
    EXPECT_EQ(a.dir().parent_path(), fs::temp_directory_path());
    EXPECT_THAT(a.dir().filename().string(),
                HasSubstr("ScratchDir_FreshUniqueAndRemovedWithItsContents"));
    EXPECT_TRUE(fs::is_empty(a.dir()));
    const std::string p = a.write("sub.txt", "abc");
    EXPECT_EQ(p, a.path("sub.txt"));
    fs::create_directories(a.dir() / "deeper" / "still");
    std::ofstream(a.dir() / "deeper" / "still" / "x") << "y";
    std::ifstream in(p, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abc");
  }
  EXPECT_FALSE(fs::exists(kept));
}

using InScratch = InScratchTest;

TEST_F(InScratch, RunsWithTheFolderAsWorkingDirectory) {
  EXPECT_EQ(fs::current_path(), fs::canonical(dir()));
  std::ofstream("relative.txt") << "x";
  EXPECT_TRUE(fs::exists(path("relative.txt")));
}

TEST(SameText, NamesTheFirstDifferingLineAndBothSizes) {
  EXPECT_TRUE(same_text("a\nb\n", "a\nb\n"));
  EXPECT_TRUE(same_text("", ""));
  const std::pair<std::string, std::string> cases[][2] = {
      {{"a\nbc\nd\n", "a\nbx\nd\n"},
       {"texts differ at line 2 (byte 3): \"bc\" against \"bx\"; 7 bytes against 7", ""}},
      {{"a\nb", "a\nb\nc\n"},
       {"texts differ at line 2 (byte 3): \"b\" against \"b\"; 3 bytes against 6", ""}},
      {{"", "x"}, {"texts differ at line 1 (byte 0): \"\" against \"x\"; 0 bytes against 1", ""}},
  };
  for (const auto& [texts, want] : cases)
    EXPECT_EQ(same_text(texts.first, texts.second).message(), want.first) << texts.first;
  // Of a long line, the bytes around the difference.
  const std::string line(1000, 'x');
  std::string other = line;
  other[500] = 'y';
  const std::string message = same_text(line, other).message();
  EXPECT_THAT(message, HasSubstr("(byte 500): ...\"" + std::string(80, 'x') + "x"));
  EXPECT_THAT(message, HasSubstr(std::string(80, 'x') + "y"));
  EXPECT_LT(message.size(), 600u);
}

TEST(SameElements, NamesTheFirstDifferingElementOrTheFirstSurplusOne) {
  const std::vector<int> a{1, 2, 3};
  EXPECT_TRUE(same_elements(a, std::vector<int>{1, 2, 3}));
  EXPECT_EQ(std::string(same_elements(a, std::vector<int>{1, 5, 3}).message()),
            "sequences differ at element 1 of 3 and 3: 2 against 5");
  EXPECT_EQ(std::string(same_elements(a, std::vector<int>{1, 2}).message()),
            "sequences of 3 and 2 elements, equal up to element 2, which only the first holds: 3");
  EXPECT_EQ(std::string(
                same_elements(std::vector<std::string>{}, std::vector<std::string>{"x"}).message()),
            "sequences of 0 and 1 elements, equal up to element 0, which only the second holds: "
            "\"x\"");
}

}  // namespace
}  // namespace kv::test
