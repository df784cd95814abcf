#include "db/regex.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/fails_with.h"

namespace kv {
namespace {

using kv::test::FailsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(DbRegex, UnicodeClassesAndEndAnchor) {
  Regex digits(R"(^(\d+)$)");
  EXPECT_TRUE(*digits.matches("123"));
  EXPECT_TRUE(*digits.matches("١٢٣"));     // Arabic-Indic digits are \d
  EXPECT_FALSE(*digits.matches("123\n"));  // "$" only at the very end
  Regex word(R"(^\w+\s+\w+$)");
  EXPECT_TRUE(*word.matches("Größe\u3000値"));  // Unicode letters and ideographic space
  auto m = *Regex(R"re((-?\d+)\s+"([^"]*)")re").find_all(R"re(VAL_ 1 S 0 "a" -1 "b c" 2 "")re");
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[1].group(1), "-1");
  EXPECT_EQ(m[1].group(2), "b c");
  EXPECT_TRUE(m[2].has(2));
  EXPECT_EQ(m[2].group(2), "");
  Regex optional_group(R"(^a(b)?c$)");
  auto o = optional_group.search("ac");
  ASSERT_TRUE(o && *o);
  EXPECT_FALSE((*o)->has(1));
  // Invalid UTF-8 is a matcher error, not a subject that fails to match.
  EXPECT_THAT(digits.matches("\xFF"), FailsWith(StartsWith("正则匹配失败 · ")));
}

// A match that stops at the limit fails: it is no answer about the subject.
TEST(DbRegex, RunawayMatchIsAnError) {
  Regex evil(R"(^(a+)+$)");
  std::string subject(40, 'a');
  subject += "b";
  EXPECT_THAT(evil.matches(subject), FailsWith(kRegexLimit));
  // find_all fails as a whole instead of answering with the matches before the limit.
  EXPECT_THAT(Regex(R"(x|(a+)+$)").find_all("x x " + subject), FailsWith(kRegexLimit));
}

TEST(DbRegex, BrokenPatternFailsEveryMatchAsOurOwnFault) {
  Regex broken(R"((unclosed)");
  auto r = broken.search("unclosed");
  ASSERT_THAT(r, FailsWith(HasSubstr("regex (unclosed: ")));
  EXPECT_TRUE(r.error().is_internal());
  EXPECT_FALSE(Regex("b").find_all("abc").value().empty());
}

}  // namespace
}  // namespace kv
