#include "app/args.h"

#include <gtest/gtest.h>

#include "support/fails_with.h"

namespace kv::app {
namespace {

using kv::test::FailsWith;

json::Value with(std::string_view key, json::Value v) {
  json::Value o = json::Value::object();
  o[key] = std::move(v);
  return o;
}

TEST(ArgU64, CountsOnlyNonNegativeIntegersThatFit) {
  struct Case {
    json::Value value;
    std::optional<uint64_t> expected;
  };
  const Case cases[] = {
      {json::Value(0u), 0},
      {json::Value(uint64_t{18446744073709551615u}), uint64_t{18446744073709551615u}},
      {json::Value(-1), std::nullopt},
      {json::Value(2.5), std::nullopt},
      {json::Value(3.0), std::nullopt},  // a float, even with an integral value
      {json::Value("5"), std::nullopt},
      {json::Value(true), std::nullopt},
      {json::Value(), std::nullopt},
      {json::Value::array(), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(arg_opt_u64(with("n", c.value), "n"), c.expected) << json::Value(c.value).is_null();
    EXPECT_EQ(arg_u64(with("n", c.value), "n"), c.expected.value_or(0));
  }
  EXPECT_EQ(arg_u64(json::Value::object(), "n"), 0u);
  EXPECT_EQ(arg_u64(json::Value(), "n"), 0u);          // the boot path's null argument
  EXPECT_EQ(arg_u64(json::Value::array(), "n"), 0u);
}

TEST(ArgText, EmptyUnlessAText) {
  EXPECT_EQ(arg_text(with("t", json::Value("ab")), "t"), "ab");
  EXPECT_EQ(arg_text(with("t", json::Value(1u)), "t"), "");
  EXPECT_EQ(arg_text(json::Value(), "t"), "");
}

TEST(ArgPath, AbsentOrNotATextIsNoFileChosen) {
  EXPECT_EQ(*arg_path(with("path", json::Value("/a.asc"))), "/a.asc");
  EXPECT_EQ(*arg_path(with("path", json::Value(""))), "");
  for (const json::Value& v : {json::Value(), json::Value(1u), json::Value::array()}) {
    auto r = arg_path(with("path", v));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().joined(), "未选择文件");
  }
  EXPECT_THAT(arg_path(json::Value()), FailsWith("未选择文件"));
  EXPECT_THAT(arg_path(json::Value::object()), FailsWith("未选择文件"));
  EXPECT_THAT(arg_path(with("path", json::Value(5u))), FailsWith("未选择文件"));
}

TEST(CommonArgs, DefaultsAndRules) {
  struct Case {
    const char* what;
    json::Value arg;
    CommonArgs expected;
  };
  const uint64_t kMax = UINT64_MAX;
  const Case cases[] = {
      {"absent", json::Value::object(), {kMax, std::nullopt, 0, kMax, 0}},
      {"not an object", json::Value(), {kMax, std::nullopt, 0, kMax, 0}},
      {"limit -1", with("limit", json::Value(-1)), {kMax, std::nullopt, 0, kMax, 0}},
      {"limit 2.5", with("limit", json::Value(2.5)), {kMax, std::nullopt, 0, kMax, 0}},
      {"limit 0", with("limit", json::Value(0u)), {0, std::nullopt, 0, kMax, 0}},
      {"focus 0", with("focus", json::Value(0u)), {kMax, 0, 0, kMax, 0}},
      {"focus text", with("focus", json::Value("3")), {kMax, std::nullopt, 0, kMax, 0}},
      {"from text", with("from", json::Value("7")), {kMax, std::nullopt, 0, kMax, 0}},
      {"from 7", with("from", json::Value(7u)), {kMax, std::nullopt, 7, kMax, 0}},
      {"to 9", with("to", json::Value(9u)), {kMax, std::nullopt, 0, 9, 0}},
      {"channel 65537", with("channel", json::Value(65537u)), {kMax, std::nullopt, 0, kMax, 1}},
      {"channel 65536", with("channel", json::Value(65536u)), {kMax, std::nullopt, 0, kMax, 0}},
      {"channel 3", with("channel", json::Value(3u)), {kMax, std::nullopt, 0, kMax, 3}},
      {"channel -1", with("channel", json::Value(-1)), {kMax, std::nullopt, 0, kMax, 0}},
  };
  for (const Case& c : cases) {
    const CommonArgs got = read_common_args(c.arg);
    EXPECT_EQ(got.limit, c.expected.limit) << c.what;
    EXPECT_EQ(got.focus, c.expected.focus) << c.what;
    EXPECT_EQ(got.from, c.expected.from) << c.what;
    EXPECT_EQ(got.to, c.expected.to) << c.what;
    EXPECT_EQ(got.channel, c.expected.channel) << c.what;
  }
}

// The window of a frame export.
std::pair<uint64_t, uint64_t> window(const json::Value& arg) {
  const CommonArgs c = read_common_args(arg);
  return {c.from, c.to};
}

TEST(ExportWindow, DefaultsToTheWholeLog) {
  json::Value arg = json::Value::object();
  EXPECT_EQ(window(arg), (std::pair<uint64_t, uint64_t>{0, UINT64_MAX}));
  arg["from"] = 5;
  arg["to"] = -1;
  EXPECT_EQ(window(arg), (std::pair<uint64_t, uint64_t>{5, UINT64_MAX}));
  arg["to"] = 9.5;
  EXPECT_EQ(window(arg).second, UINT64_MAX);
  arg["to"] = 7;
  EXPECT_EQ(window(arg).second, 7u);
}

TEST(NearestPoint, PicksTheClosestWithTiesToTheLaterPoint) {
  const std::vector<CurvePoint> two = {{100, 1.0, 10}, {300, 2.0, 30}};
  struct Case {
    json::Value time;
    std::optional<size_t> expected;
  };
  const Case cases[] = {
      {json::Value(200u), 1},  // tie: the later point
      {json::Value(199u), 0},
      {json::Value(201u), 1},
      {json::Value(0u), 0},
      {json::Value(100u), 0},
      {json::Value(300u), 1},
      {json::Value(500u), 1},  // past the end: the last point
      {json::Value(), 0},      // absent time is 0
      {json::Value(-5), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(nearest_point(with("time", c.time), std::nullopt, two), c.expected);
  EXPECT_EQ(nearest_point(with("time", json::Value(5u)), std::nullopt, {}), std::nullopt);
}

TEST(NearestPoint, PreferredSequenceWinsOnlyAmongPointsAtTheExactTime) {
  const std::vector<CurvePoint> pts = {{100, 0, 1}, {200, 0, 2}, {200, 0, 3}, {200, 0, 4}, {300, 0, 5}};
  const auto at = [&](uint64_t t, std::optional<uint64_t> pref) {
    return nearest_point(with("time", json::Value(t)), pref, pts);
  };
  EXPECT_EQ(at(200, 3), 2u);
  EXPECT_EQ(at(200, 4), 3u);
  EXPECT_EQ(at(200, 9), 1u);
  EXPECT_EQ(at(200, 5), 1u);    // seq 5 is not at the requested time
  EXPECT_EQ(at(199, 3), 1u);    // no point exactly at 199: preference ignored
  EXPECT_EQ(at(130, 3), 0u);    // the earlier point is strictly closer
}

}  // namespace
}  // namespace kv::app
