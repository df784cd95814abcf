#include <gtest/gtest.h>

#include "json/reader.h"
#include "script/script.h"

namespace kv::script {
namespace {

TEST(ScriptConvert, JsonRoundTripsThroughScriptValues) {
  json::Object key{
      {"channel", json::Value(1)}, {"id", json::Value(291)}, {"extended", json::Value(false)}};
  json::Object frame{{"key", json::Value(key)},
                     {"data", json::Value(json::Array{json::Value(0xAB), json::Value(2)})},
                     {"original", json::Value()},
                     {"ratio", json::Value(0.5)},
                     {"source", json::Value("loopback")}};
  json::Value j(frame);
  auto v = from_json(j);
  ASSERT_TRUE(v);
  EXPECT_EQ(as_int(*v->find("key")->find("id")), 291);
  EXPECT_TRUE(v->find("original")->is_unit());
  EXPECT_EQ(as_float(*v->find("ratio")), 0.5);
  EXPECT_EQ(to_json(*v), j);
}

TEST(ScriptConvert, IntegersBeyondI64AreRefused) {
  EXPECT_FALSE(from_json(json::Value(uint64_t{1} << 63)));
  EXPECT_EQ(as_int(*from_json(json::Value((uint64_t{1} << 63) - 1))), INT64_MAX);
  EXPECT_EQ(as_int(*from_json(json::Value(3.0))), 3);
}

}  // namespace
}  // namespace kv::script
