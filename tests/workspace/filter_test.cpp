// The frame filter: identifier texts, compile errors, per-message and per-frame tests.
#include "workspace/filter.h"

#include <gtest/gtest.h>

#include "analysis_helpers.h"
#include "support/fails_with.h"

namespace kv::workspace {
namespace {

using namespace analysis_test;
using kv::test::FailsWith;
using kv::test::Succeeds;

TEST(Filter, ParseHexId) {
  struct Case {
    const char* text;
    std::optional<uint32_t> id;
  };
  const Case cases[] = {
      {"180", 0x180},         {" 0x180 ", 0x180},     {"0x0x1A", 0x1A},       {"+7ff", 0x7FF},
      {"0X180", std::nullopt}, {"", std::nullopt},     {"0x", std::nullopt},   {"+", std::nullopt},
      {"-", std::nullopt},    {"++1", std::nullopt},  {"-1", std::nullopt},   {"1g", std::nullopt},
      {"FFFFFFFF", 0xFFFFFFFF}, {"000000000181", 0x181}, {"100000000", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_hex_id(c.text), c.id) << c.text;
}

TEST(Filter, CompileErrors) {
  struct Case {
    const char* query;
    const char* data;
    const char* error;  // nullptr: compiles
  };
  const Case cases[] = {
      {"180,abc-x", "", "请用逗号分隔十六进制 ID 或范围"},
      {"180,MotorSpeed", "", "请用逗号分隔十六进制 ID 或范围"},
      {"180,", "", "请用逗号分隔十六进制 ID 或范围"},
      {"181-180", "", "ID 范围无效"},
      {"20000000", "", "ID 范围无效"},
      {"1-20000000", "", "ID 范围无效"},
      {"181-180,x y", "", "ID 范围无效"},  // the first failing piece decides
      {"MotorSpeed", "", nullptr},
      {"180-", "", nullptr},  // one piece that is no range: a name text
      {"", "B", "HEX 请按完整字节输入"},
      {"", "GG", "无效 HEX"},
      {"", "? ?", nullptr},
      {"x,y", "GG", "请用逗号分隔十六进制 ID 或范围"},  // the query comes first
  };
  for (const auto& c : cases) {
    Filter f;
    f.query = c.query;
    f.data = c.data;
    EXPECT_THAT(compile_filter(f), c.error ? FailsWith(c.error) : Succeeds())
        << c.query << " / " << c.data;
  }
}

TEST(Filter, QueryPiecesAndNames) {
  Filter f;
  f.query = " 180-181，280 ";
  auto c = compile_filter(f);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->ranges, (std::vector<std::pair<uint32_t, uint32_t>>{{0x180, 0x181}, {0x280, 0x280}}));
  EXPECT_TRUE(c->names.empty());
  f.query = "0X180";
  c = compile_filter(f);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->ranges, (std::vector<std::pair<uint32_t, uint32_t>>{{0x180, 0x180}}));
  f.query = "MotorSpeed";
  f.name = " RPM ";
  c = compile_filter(f);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->names, (std::vector<std::string>{"motorspeed", "rpm"}));
}

bool matches(const Filter& f, const Db& db, const Frame& frame) {
  auto c = compile_filter(f);
  EXPECT_TRUE(c) << c.error().joined();
  auto m = match_message(*c, db, frame.key);
  return m && frame_matches(*m, frame);
}

TEST(Filter, PerMessageTests) {
  const Db db = small_db();
  const Frame std1 = data_frame(1, 0x100, 0, {1, 0, 0, 0, 0, 0, 0, 0});
  const Frame ch2 = data_frame(2, 0x100, 0, {1, 0, 0, 0, 0, 0, 0, 0});
  const Frame ext = data_frame(1, 0x18FF0100, 0, {1});
  Filter f;
  f.channel = 2;
  EXPECT_FALSE(matches(f, db, std1));
  EXPECT_TRUE(matches(f, db, ch2));
  f = {};
  f.format = "std";
  EXPECT_TRUE(matches(f, db, std1));
  EXPECT_FALSE(matches(f, db, ext));
  f.format = "ext";
  EXPECT_FALSE(matches(f, db, std1));
  EXPECT_TRUE(matches(f, db, ext));
  // Ranges ignore the channel.
  f = {};
  f.query = "100";
  EXPECT_TRUE(matches(f, db, std1));
  EXPECT_TRUE(matches(f, db, ch2));
  EXPECT_FALSE(matches(f, db, ext));
  // A name: the message's name, or a signal's; nothing without a database message.
  f.query = "ENGINE";
  EXPECT_TRUE(matches(f, db, std1));
  EXPECT_FALSE(matches(f, db, ch2));
  f.query = "cnt";
  EXPECT_FALSE(matches(f, db, std1));
  f.query = "count";
  EXPECT_TRUE(matches(f, db, std1));
}

TEST(Filter, PerFrameTests) {
  const Db db = small_db();
  Filter f;
  f.dir = "Tx";
  EXPECT_FALSE(matches(f, db, data_frame(1, 0x100, 0, {1})));
  EXPECT_TRUE(matches(f, db, data_frame(1, 0x100, 0, {1}, Dir::Tx)));
  f.dir = "tx";  // not a direction text: nothing matches
  EXPECT_FALSE(matches(f, db, data_frame(1, 0x100, 0, {1}, Dir::Tx)));
  f = {};
  f.errors = true;
  EXPECT_FALSE(matches(f, db, data_frame(1, 0x100, 0, {1})));
  EXPECT_TRUE(matches(f, db, error_frame(1, 0)));

  Frame fd = data_frame(1, 0x100, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  fd.fd = true;
  const Frame classic = data_frame(1, 0x100, 0, {1});
  for (const char* field : {"protocol", "format"}) {
    Filter g;
    (std::string(field) == "protocol" ? g.protocol : g.format) = "can";
    EXPECT_TRUE(matches(g, db, classic)) << field;
    EXPECT_FALSE(matches(g, db, fd)) << field;
    (std::string(field) == "protocol" ? g.protocol : g.format) = "fd";
    EXPECT_FALSE(matches(g, db, classic)) << field;
    EXPECT_TRUE(matches(g, db, fd)) << field;
  }
}

TEST(Filter, BytePatternWithWildcards) {
  const Db db;
  Filter f;
  f.data = "B? ??";
  struct Case {
    std::initializer_list<uint8_t> data;
    bool hit;
  };
  const Case cases[] = {
      {{0xB0, 0x00}, true}, {{0x00, 0xBF, 0x12}, true}, {{0x12, 0x34, 0xB5}, false},
      {{0xB5}, false},      {{}, false},                {{0xA0, 0xC0}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(matches(f, db, data_frame(1, 1, 0, c.data)), c.hit);
  f.data = "?5";
  EXPECT_TRUE(matches(f, db, data_frame(1, 1, 0, {0x00, 0xA5})));
  EXPECT_FALSE(matches(f, db, data_frame(1, 1, 0, {0x00, 0x5A})));
}

TEST(Filter, SignalNamesNeedAnActiveSignal) {
  const Db db = small_db();
  Filter f;
  f.query = "alpha";
  EXPECT_TRUE(matches(f, db, data_frame(1, 0x200, 0, {0, 7, 0, 0})));
  EXPECT_FALSE(matches(f, db, data_frame(1, 0x200, 0, {1, 7, 0, 0})));
  // A mux test that fails (payload too short for the switch) counts as inactive.
  EXPECT_FALSE(matches(f, db, data_frame(1, 0x200, 0, {})));
  f.query = "paged";  // the message name: every frame
  EXPECT_TRUE(matches(f, db, data_frame(1, 0x200, 0, {1, 7, 0, 0})));
}

TEST(Filter, EmptyFilter) {
  Filter f;
  f.masked = true;
  f.view = 2;
  f.query = "  ";
  EXPECT_TRUE(is_empty_filter(f));
  f.protocol = " ";
  EXPECT_FALSE(is_empty_filter(f));
}

}  // namespace
}  // namespace kv::workspace
