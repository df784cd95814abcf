#include "core/number_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "support/fails_with.h"

namespace kv {
namespace {

namespace nt = number_text;
using kv::test::FailsWith;

TEST(NumberText, Integers) {
  EXPECT_EQ(*nt::parse_uint<uint8_t>("255"), 255);
  EXPECT_EQ(*nt::parse_uint<uint32_t>("+7"), 7u);
  EXPECT_EQ(*nt::parse_uint<uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(*nt::parse_int<int64_t>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(*nt::parse_int<int64_t>("-0"), 0);
  EXPECT_THAT(nt::parse_uint<uint8_t>("256"), FailsWith(nt::kTooLarge));
  EXPECT_THAT(nt::parse_uint<uint8_t>(""), FailsWith(nt::kEmptyInt));
  EXPECT_THAT(nt::parse_uint<uint8_t>("+"), FailsWith(nt::kInvalidDigit));
  EXPECT_THAT(nt::parse_uint<uint8_t>("-1"), FailsWith(nt::kInvalidDigit));
  EXPECT_THAT(nt::parse_uint<uint8_t>(" 1"), FailsWith(nt::kInvalidDigit));
  EXPECT_THAT(nt::parse_uint<uint8_t>("1x"), FailsWith(nt::kInvalidDigit));
  EXPECT_THAT(nt::parse_uint<uint32_t>("１"), FailsWith(nt::kInvalidDigit));  // full-width digit
  EXPECT_THAT(nt::parse_uint<uint32_t>("99999999999x"), FailsWith(nt::kTooLarge));  // read in order
  EXPECT_THAT(nt::parse_int<int64_t>("-9223372036854775809"), FailsWith(nt::kTooSmall));
  EXPECT_THAT(nt::parse_int<int64_t>("9223372036854775808"), FailsWith(nt::kTooLarge));
  EXPECT_THAT(nt::parse_int<int64_t>("-"), FailsWith(nt::kInvalidDigit));
  EXPECT_THAT(nt::parse_hex_u64("10000000000000000"), FailsWith(nt::kTooLarge));
  EXPECT_EQ(*nt::parse_hex_u64("+fF"), 255u);
  // Short texts of digits alone are read inline, longer ones and signed ones by the full reader:
  // the limits of the type hold on both roads.
  EXPECT_THAT(nt::parse_uint<uint8_t>("000000256"), FailsWith(nt::kTooLarge));
  EXPECT_EQ(*nt::parse_uint<uint8_t>("00000000255"), 255);
  EXPECT_EQ(*nt::parse_uint<uint32_t>("999999999"), 999'999'999u);
  EXPECT_EQ(*nt::parse_uint<uint32_t>("4294967295"), UINT32_MAX);
  EXPECT_THAT(nt::parse_uint<uint32_t>("4294967296"), FailsWith(nt::kTooLarge));
  EXPECT_THAT(nt::parse_uint<uint16_t>("1:"), FailsWith(nt::kInvalidDigit));  // ':' follows '9'
  EXPECT_THAT(nt::parse_uint<uint16_t>("1/"), FailsWith(nt::kInvalidDigit));  // '/' precedes '0'
  EXPECT_EQ(*nt::parse_hex_uint<uint32_t>("fFfFfFfF"), UINT32_MAX);
  EXPECT_EQ(*nt::parse_hex_uint<uint8_t>("0000000fF"), 255);
  EXPECT_THAT(nt::parse_hex_uint<uint8_t>("1Ff"), FailsWith(nt::kTooLarge));
  EXPECT_THAT(nt::parse_hex_uint<uint32_t>("100000000"), FailsWith(nt::kTooLarge));
  EXPECT_THAT(nt::parse_hex_uint<uint32_t>("12g"), FailsWith(nt::kInvalidDigit));
  EXPECT_THAT(nt::parse_hex_uint<uint32_t>("+"), FailsWith(nt::kInvalidDigit));
  EXPECT_THAT(nt::parse_hex_uint<uint32_t>(""), FailsWith(nt::kEmptyInt));
  auto big = nt::parse_i128("170141183460469231731687303715884105727");
  ASSERT_TRUE(big);
  EXPECT_THAT(nt::parse_i128("170141183460469231731687303715884105728"), FailsWith(nt::kTooLarge));
  EXPECT_TRUE(nt::parse_i128("-170141183460469231731687303715884105728"));
  EXPECT_THAT(nt::parse_i128("-170141183460469231731687303715884105729"), FailsWith(nt::kTooSmall));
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
    EXPECT_THAT(nt::parse_float(bad), FailsWith(nt::kInvalidFloat)) << bad;
  EXPECT_THAT(nt::parse_float(""), FailsWith(nt::kEmptyFloat));
}

}  // namespace
}  // namespace kv
