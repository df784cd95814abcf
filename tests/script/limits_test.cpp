// Each fixed limit at its boundary, and nesting that must be refused before it can exhaust the
// C++ stack.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/script.h"
#include "support/case_name.h"

namespace kv::script {
namespace {

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}
std::string zeros(size_t n) { return repeat("0,", n); }
std::string keys(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += "k" + std::to_string(i) + ": 0,";
  return out;
}
std::string parens(size_t n, std::string_view inner) {
  return repeat("(", n) + std::string(inner) + repeat(")", n);
}

struct LimitCase {
  std::string what;
  std::string source;
  std::string error;  // empty: the run succeeds
};

std::string outcome(const std::string& source) {
  auto p = compile(source, {});
  if (!p) return p.error().joined();
  auto r = run(**p, empty_map(), empty_map());
  if (!r) return r.error().joined();
  return "";
}

class ScriptLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ScriptLimits, Boundary) {
  const LimitCase& c = GetParam();
  if (c.error.empty()) EXPECT_EQ(outcome(c.source), "");
  else EXPECT_THAT(outcome(c.source), ::testing::HasSubstr(c.error));
}

const std::string kTooMany = "too many operations (more than 20000)";
const std::string kText = "text longer than 16384 bytes";
const std::string kArray = "array larger than 4096 elements";
const std::string kMap = "map larger than 256 entries";
const std::string kCalls = "function calls nested too deeply (more than 16)";
const std::string kNested = "expression nested too deeply (more than 32 levels)";
const std::string kNestedFn = "expression nested too deeply (more than 16 levels in a function)";
const std::string kCountdown = "fn f(n) { if n == 0 { 0 } else { f(n - 1) } } ";
const std::string kDoubling = "let s = \"x\"; for i in 0..14 { s += s; } ";

std::vector<LimitCase> limit_cases() {
  return {
      // A statement is one operation and a literal another.
      {"20000 operations pass", repeat("1;", 10'000), ""},
      {"20000 operations counted by kind pass", repeat("1;", 9'999) + "let a; let b;", ""},
      {"20001 operations fail", repeat("1;", 9'999) + "-1;", kTooMany},
      {"an endless loop ends", "loop { }", kTooMany},
      {"an endless recursion-free while ends", "let i = 0; while true { i += 1; }", kTooMany},
      {"text of 16384 bytes", kDoubling + "state.s = s;", ""},
      {"text of 16385 bytes", kDoubling + "state.s = s + \"y\";", kText},
      {"text appended in place beyond the limit", kDoubling + "s += \"y\";", kText},
      {"texts inside a container count together",
       "let s = \"x\"; for i in 0..13 { s += s; } let a = [s, s, \"y\"];", kText},
      {"array of 4096 elements", "let a = [" + zeros(4096) + "];", ""},
      {"array of 4097 elements", "let a = [" + zeros(4097) + "];", kArray},
      {"push to 4096 elements", "let a = [" + zeros(4095) + "]; a.push(1);", ""},
      {"push to 4097 elements", "let a = [" + zeros(4095) + "]; a.push(1); a.push(2);", kArray},
      {"nested arrays totalling 4096",
       "let a = [" + zeros(63) + "]; let b = [" + repeat("a,", 64) + "];", ""},
      {"nested arrays totalling 4160",
       "let a = [" + zeros(64) + "]; let b = [" + repeat("a,", 64) + "];", kArray},
      {"map of 256 entries", "let m = #{" + keys(256) + "};", ""},
      {"map of 257 entries", "let m = #{" + keys(257) + "};", kMap},
      // The state map itself holds one entry more.
      {"state holding a map of 255", "state.m = #{" + keys(255) + "};", ""},
      {"state holding a map of 256", "state.m = #{" + keys(256) + "};", kMap},
      {"16 nested calls", kCountdown + "f(15);", ""},
      {"17 nested calls", kCountdown + "f(16);", kCalls},
      {"endless recursion", "fn f() { f() } f();", kCalls},
      {"32 parentheses", "let a = " + parens(32, "1") + ";", ""},
      {"33 parentheses", "let a = " + parens(33, "1") + ";", kNested},
      {"32 blocks", repeat("{", 32) + repeat("}", 32), ""},
      {"33 blocks", repeat("{", 33) + repeat("}", 33), kNested},
      {"16 parentheses in a function", "fn f() { " + parens(16, "1") + " } f();", ""},
      {"17 parentheses in a function", "fn f() { " + parens(17, "1") + " } f();", kNestedFn},
      {"a function resets the allowance",
       repeat("{", 31) + repeat("}", 31) + "fn f() { " + parens(16, "1") + " }", ""},
      {"a long flat chain does not nest", "let a = 1" + repeat(" + 1", 5000) + ";", ""},
      {"a long else-if chain does not nest",
       "if false { } " + repeat("else if false { } ", 1000) + "else { }", ""},
      // Far past the limit: refused at the limit, without descending further.
      {"100000 parentheses", repeat("(", 100'000), kNested},
      {"100000 brackets", "let a = " + repeat("[", 100'000), kNested},
      {"100000 braces", repeat("{", 100'000), kNested},
      {"100000 map literals", "let a = " + repeat("#{a: ", 100'000), kNested},
      {"100000 minus signs", "let a = " + repeat("-", 100'000) + "1;", kNested},
      {"100000 negations", "let a = " + repeat("!", 100'000) + "true;", kNested},
      {"100000 properties", "let a = #{}; a" + repeat(".b", 100'000) + ";", kNested},
      {"100000 indices", "let a = []; a" + repeat("[0]", 100'000) + ";", kNested},
      {"100000 calls in calls", "fn f(x) { x } " + repeat("f(", 100'000), kNestedFn.substr(0, 30)},
      {"100000 nested ifs", repeat("if true { ", 100'000), kNested},
      {"alternating or and bit-or", "let a = true" + repeat(" || true | true", 50'000) + ";",
       kNested},
  };
}

// The deepest recursion the limits allow: 16 calls, each at its full nesting, from a call at the
// top level's full nesting. The evaluator's stack stays within what a thread has.
TEST(ScriptDepth, TheDeepestAllowedRecursionRuns) {
  std::string body = "if n == 0 { 0 } else { " + parens(13, "f(n - 1)") + " }";
  std::string source = "fn f(n) { " + body + " } state.r = " + parens(30, "f(15)") + ";";
  EXPECT_EQ(outcome(source), "");
}

// A value nested as deep as the operation limit lets a script build it: printing, comparing,
// converting and dropping it stay within the stack.
TEST(ScriptDepth, ADeeplyNestedValueIsPrintedComparedAndDropped) {
  auto p = compile("let a = []; for i in 0..3000 { a = [a]; } state.a = a;", {});
  ASSERT_TRUE(p);
  auto r = run(**p, empty_map(), empty_map());
  ASSERT_TRUE(r) << r.error().joined();
  Value copy = *r;
  EXPECT_TRUE(copy == *r);
  EXPECT_EQ(to_text(*r).size(), 2 * 3001 + 8);
  EXPECT_TRUE(from_json(to_json(*r)));
}

INSTANTIATE_TEST_SUITE_P(Fixed, ScriptLimits, ::testing::ValuesIn(limit_cases()),
                         [](const auto& info) { return kv::test::case_name(info.param.what); });

}  // namespace
}  // namespace kv::script
