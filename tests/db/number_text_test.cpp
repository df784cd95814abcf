#include "core/number_text.h"

#include <gtest/gtest.h>

#include <cmath>

#include "db/regex.h"

namespace kv {
namespace {

namespace nt = number_text;

template <class T>
std::string text_of(const Result<T>& r) {
  return r ? "" : r.error().joined();
}

TEST(NumberText, Integers) {
  EXPECT_EQ(*nt::parse_uint<uint8_t>("255"), 255);
  EXPECT_EQ(*nt::parse_uint<uint32_t>("+7"), 7u);
  EXPECT_EQ(*nt::parse_uint<uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(*nt::parse_int<int64_t>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(*nt::parse_int<int64_t>("-0"), 0);
  EXPECT_EQ(text_of(nt::parse_uint<uint8_t>("256")), nt::kTooLarge);
  EXPECT_EQ(text_of(nt::parse_uint<uint8_t>("")), nt::kEmptyInt);
  EXPECT_EQ(text_of(nt::parse_uint<uint8_t>("+")), nt::kInvalidDigit);
  EXPECT_EQ(text_of(nt::parse_uint<uint8_t>("-1")), nt::kInvalidDigit);
  EXPECT_EQ(text_of(nt::parse_uint<uint8_t>(" 1")), nt::kInvalidDigit);
  EXPECT_EQ(text_of(nt::parse_uint<uint8_t>("1x")), nt::kInvalidDigit);
  EXPECT_EQ(text_of(nt::parse_uint<uint32_t>("１")), nt::kInvalidDigit);        // full-width digit
  EXPECT_EQ(text_of(nt::parse_uint<uint32_t>("99999999999x")), nt::kTooLarge);  // read in order
  EXPECT_EQ(text_of(nt::parse_int<int64_t>("-9223372036854775809")), nt::kTooSmall);
  EXPECT_EQ(text_of(nt::parse_int<int64_t>("9223372036854775808")), nt::kTooLarge);
  EXPECT_EQ(text_of(nt::parse_int<int64_t>("-")), nt::kInvalidDigit);
  EXPECT_EQ(text_of(nt::parse_hex_u64("10000000000000000")), nt::kTooLarge);
  EXPECT_EQ(*nt::parse_hex_u64("+fF"), 255u);
  auto big = nt::parse_i128("170141183460469231731687303715884105727");
  ASSERT_TRUE(big);
  EXPECT_EQ(text_of(nt::parse_i128("170141183460469231731687303715884105728")), nt::kTooLarge);
  EXPECT_TRUE(nt::parse_i128("-170141183460469231731687303715884105728"));
  EXPECT_EQ(text_of(nt::parse_i128("-170141183460469231731687303715884105729")), nt::kTooSmall);
}

TEST(NumberText, Floats) {
  struct Case {
    const char* text;
    double value;
  };
  std::vector<Case> ok = {{"1e3", 1000},          {".5", 0.5},        {"5.", 5},
                          {"+2.5E-1", 0.25},      {"-0", -0.0},       {"1e400", INFINITY},
                          {"-1e400", -INFINITY},  {"1e-400", 0},      {"0.10000000000000001", 0.1},
                          {"Infinity", INFINITY}, {"-inf", -INFINITY}};
  for (const auto& c : ok) {
    auto r = nt::parse_float(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(*r, c.value) << c.text;
  }
  EXPECT_TRUE(std::isnan(*nt::parse_float("NaN")));
  for (const char* bad : {"1,5", ".", "+", "e5", "1e", "1e+", " 1", "1 ", "0x10", "infin", "--1"})
    EXPECT_EQ(text_of(nt::parse_float(bad)), nt::kInvalidFloat) << bad;
  EXPECT_EQ(text_of(nt::parse_float("")), nt::kEmptyFloat);
}

TEST(Regex, UnicodeClassesAndEndAnchor) {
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
  auto bad = digits.matches("\xFF");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().joined().starts_with("正则匹配失败 · ")) << bad.error().joined();
}

// A match that stops at the limit fails: it is no answer about the subject.
TEST(Regex, RunawayMatchIsAnError) {
  Regex evil(R"(^(a+)+$)");
  std::string subject(40, 'a');
  subject += "b";
  auto r = evil.matches(subject);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().joined(), kRegexLimit);
  // find_all fails as a whole instead of answering with the matches before the limit.
  auto all = Regex(R"(x|(a+)+$)").find_all("x x " + subject);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().joined(), kRegexLimit);
}

TEST(Regex, BrokenPatternFailsEveryMatchAsOurOwnFault) {
  Regex broken(R"((unclosed)");
  auto r = broken.search("unclosed");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_internal());
  EXPECT_NE(r.error().joined().find("regex (unclosed: "), std::string::npos);
  EXPECT_FALSE(Regex("b").find_all("abc").value().empty());
}

}  // namespace
}  // namespace kv
