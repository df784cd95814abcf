#include "db/attributes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/dbc_reader.h"
#include "support/fails_with.h"

namespace kv::attributes {
namespace {

using kv::test::FailsWith;
using kv::test::Succeeds;

Definition def(std::string scope, std::string kind, std::vector<std::string> args,
               std::optional<std::string> dflt = std::nullopt) {
  return Definition{std::move(scope), std::move(kind), std::move(args), std::move(dflt)};
}

TEST(AttrValue, Table) {
  Definition int100 = def("BO_", "INT", {"0", "100"});
  Definition int00 = def("BO_", "INT", {"0", "0"});
  Definition hex = def("BU_", "HEX", {"0x0", "0xFF"});
  Definition flt = def("SG_", "FLOAT", {"0", "1"});
  Definition en = def("BO_", "ENUM", {"Off", "On"});
  Definition str = def("", "STRING", {});
  struct Case {
    const Definition* d;
    std::string text;
    bool is_default;
    std::string error;
  };
  std::vector<Case> cases = {
      {&int100, "100", false, ""},
      {&int100, "101", false, "属性值 101 超出范围 0–100"},
      {&int100, "0x64", false, ""},
      {&int100, "-1", false, "属性值 -1 超出范围 0–100"},
      {&int100, " 5", false, "invalid digit found in string"},
      {&int100, "5.0", false, "invalid digit found in string"},
      {&int100, "", false, "cannot parse integer from empty string"},
      {&int100, std::string(40, '9'), false, "number too large to fit in target type"},
      {&int100, "-" + std::string(40, '9'), false, "number too small to fit in target type"},
      {&int100, "0x1" + std::string(16, '0'), false, "number too large to fit in target type"},
      {&int00, "-123456", false, ""},
      {&hex, "255", false, ""},
      {&hex, "0x100", false, "属性值 0x100 超出范围 0–255"},
      {&hex, "0x", false, "cannot parse integer from empty string"},
      {&hex, "0x-1", false, "invalid digit found in string"},
      {&hex, "FF", false, "invalid digit found in string"},
      {&flt, "0.5", false, ""},
      {&flt, "1e0", false, ""},
      {&flt, ".5", false, ""},
      {&flt, "inf", false, "属性必须为有限数值"},
      {&flt, "NaN", false, "属性必须为有限数值"},
      {&flt, "1,5", false, "invalid float literal"},
      {&flt, "", false, "cannot parse float from empty string"},
      {&flt, "2", false, "属性值 2 超出范围 0–1"},
      {&en, "1", false, ""},
      {&en, "+1", false, ""},
      {&en, "2", false, "枚举索引越界"},
      {&en, "On", false, "invalid digit found in string"},
      {&en, "On", true, ""},
      {&en, "1", true, "枚举默认值无效"},
      {&str, "anything \"at all\"", false, ""},
      {&str, "x", true, ""},
  };
  for (const auto& c : cases)
    EXPECT_THAT(check_attr_value(*c.d, c.text, c.is_default),
                c.error.empty() ? Succeeds() : FailsWith(c.error))
        << c.d->kind << " " << c.text;
  EXPECT_THAT(check_attr_value(def("", "FLOAT", {"-40.5", "0.25"}), "1", false),
              FailsWith("属性值 1 超出范围 -40.5–0.25"));
  EXPECT_THAT(parse_attr_value("BOOL", "1"), FailsWith("未知属性类型"));
}

TEST(AttrDefinition, Rules) {
  struct Case {
    std::string name;
    Definition d;
    std::string error;
  };
  std::vector<Case> cases = {
      {"A", def("BO_", "INT", {"0", "10"}, "5"), ""},
      {"With blank", def("", "STRING", {}), ""},
      {"   ", def("", "STRING", {}), "属性名称无效"},
      {"a\nb", def("", "STRING", {}), "属性名称无效"},
      {"A", def("bo_", "INT", {"0", "1"}), "属性 A: 属性作用域无效"},
      {"A", def("BO_", "int", {"0", "1"}), "属性 A: 未知属性类型 int"},
      {"A", def("BO_", "ENUM", {}), "属性 A: 请提供枚举项"},
      {"A", def("BO_", "ENUM", {"", ""}), ""},
      {"A", def("BO_", "STRING", {"x"}), "属性 A: 字符串不需要范围"},
      {"A", def("BO_", "INT", {"1"}), "属性 A: 属性范围无效"},
      {"A", def("BO_", "INT", {"1", "2", "3"}), "属性 A: 属性范围无效"},
      {"A", def("BO_", "INT", {"10", "5"}), "属性 A: 属性范围无效"},
      {"A", def("BO_", "INT", {"5", "5"}), ""},
      {"A", def("BO_", "INT", {"a", "5"}), "属性 A: invalid digit found in string"},
      {"A", def("BO_", "INT", {"0", "10"}, "11"), "属性 A: 属性值 11 超出范围 0–10"},
      {"A", def("BO_", "ENUM", {"x"}, "y"), "属性 A: 枚举默认值无效"},
      {"A", def("BO_", "FLOAT", {"0", "inf"}), "属性 A: 属性必须为有限数值"},
  };
  for (const auto& c : cases)
    EXPECT_THAT(check_definition(c.name, c.d), c.error.empty() ? Succeeds() : FailsWith(c.error))
        << c.name << " " << c.d.kind;
}

TEST(AttrProps, Scopes) {
  std::map<std::string, Definition> defs = {{"Cycle", def("BO_", "INT", {"0", "100"})}};
  EXPECT_THAT(check_props(defs, "BO_", Props{"", {{"Cycle", "10"}}}), Succeeds());
  EXPECT_THAT(check_props(defs, "SG_", Props{"", {{"Cycle", "10"}}}),
              FailsWith("Cycle 作用域不符"));
  EXPECT_THAT(check_props(defs, "BO_", Props{"", {{"Nope", "10"}}}), FailsWith("未定义属性 Nope"));
  EXPECT_THAT(check_props(defs, "BO_", Props{"", {{"Cycle", "200"}}}),
              FailsWith("属性 Cycle: 属性值 200 超出范围 0–100"));
  EXPECT_TRUE(check_props({}, "BO_", Props{"comment only", {}}));
}

TEST(AttrWords, Splitting) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  std::vector<Case> cases = {
      {"BA_ \"A\" BO_ 1 5", {"BA_", "A", "BO_", "1", "5"}},
      {"SIG_VALTYPE_ 1 S : 1", {"SIG_VALTYPE_", "1", "S", "1"}},
      {"BA_DEF_ BO_ \"E\" ENUM \"a\",\"b c\",\"\"",
       {"BA_DEF_", "BO_", "E", "ENUM", "a", "b c", ""}},
      {"CM_ \"x\\\"y\\\\z\\n\"", {"CM_", "x\"y\\z\\n"}},
      {"CM_ ab\"cd\"", {"CM_", "ab", "cd"}},
      {"CM_ \"semi;colon\nline\"", {"CM_", "semi;colon\nline"}},
  };
  for (const auto& c : cases) {
    auto w = split_words(c.text);
    ASSERT_TRUE(w) << c.text;
    EXPECT_EQ(*w, c.words) << c.text;
  }
  EXPECT_THAT(split_words("CM_ \"open"), FailsWith("属性引号未闭合"));
  EXPECT_THAT(split_words("CM_ \"open\\"), FailsWith("属性引号未闭合"));
}

const char* kBody =
    "BU_: Drive Monitor\n"
    "BO_ 544 DrivePower: 8 Drive\n"
    " SG_ Torque : 0|32@1- (1,0) [-200|200] \"Nm\" Monitor\n"
    " SG_ Sequence : 32|32@1+ (1,0) [0|0] \"\" Monitor\n";

// The body with `extra` statements after it, read for channel 1.
Result<Db> read_with(const std::string& extra) {
  return dbc::read_dbc(std::string(kBody) + extra, 1);
}

TEST(AttrStatements, DualDemoChannel1) {
  auto db = dbc::read_dbc(std::string(kBody) +
                              "CM_ \"Powertrain\";\n"
                              "CM_ BU_ Drive \"Drive controller\";\n"
                              "CM_ BO_ 544 \"Torque command\";\n"
                              "CM_ SG_ 544 Torque \"Requested shaft torque\";\n"
                              "BA_DEF_DEF_ \"GenMsgCycleTime\" 20;\n"  // before its definition
                              "BA_DEF_  \"BusType\" STRING ;\n"
                              "BA_DEF_ BU_ \"Address\" HEX 0 255;\n"
                              "BA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 10000;\n"
                              "BA_DEF_ BO_ \"SendMode\" ENUM \"Periodic\",\"OnChange\";\n"
                              "BA_DEF_ SG_ \"GenSigStartValue\" FLOAT -200 200;\n"
                              "BA_DEF_DEF_ \"SendMode\" \"Periodic\";\n"
                              "BA_ \"BusType\" \"CAN\";\n"
                              "BA_ \"Address\" BU_ Drive 33;\n"
                              "BA_ \"GenMsgCycleTime\" BO_ 544 16;\n"
                              "BA_ \"SendMode\" BO_ 544 1;\n"
                              "BA_ \"GenSigStartValue\" SG_ 544 Torque 12.5;\n"
                              "SIG_VALTYPE_ 544 Torque : 1;\n",
                          1);
  ASSERT_TRUE(db) << db.error().joined();
  const Catalog& c = db->catalogs.at(1);
  EXPECT_EQ(c.definitions.size(), 5u);
  EXPECT_EQ(c.definitions.at("GenMsgCycleTime"), def("BO_", "INT", {"0", "10000"}, "20"));
  EXPECT_EQ(c.definitions.at("SendMode"), def("BO_", "ENUM", {"Periodic", "OnChange"}, "Periodic"));
  EXPECT_EQ(c.definitions.at("BusType"), def("", "STRING", {}));
  EXPECT_EQ(c.network, (Props{"Powertrain", {{"BusType", "CAN"}}}));
  EXPECT_EQ(c.nodes.at("Drive"), (Props{"Drive controller", {{"Address", "33"}}}));
  const Message& m = db->messages[0];
  EXPECT_EQ(m.props, (Props{"Torque command", {{"GenMsgCycleTime", "16"}, {"SendMode", "1"}}}));
  EXPECT_EQ(m.fields[0].props, (Props{"Requested shaft torque", {{"GenSigStartValue", "12.5"}}}));
  EXPECT_EQ(m.fields[0].float_type, 1);
}

TEST(AttrStatements, MultiLineAndQuotes) {
  auto db = dbc::read_dbc(std::string(kBody) +
                              "CM_ BO_ 544 \"first line\n"
                              "   second; still comment\n"
                              "third \\\"quoted\\\" \\\\ \\n end\";\n"
                              "CM_ SG_ 544 Torque \"trailing blanks   \n  kept\";\n",
                          1);
  ASSERT_TRUE(db) << db.error().joined();
  EXPECT_EQ(db->messages[0].props.comment,
            "first line\n   second; still comment\nthird \"quoted\" \\ \\n end");
  EXPECT_EQ(db->messages[0].fields[0].props.comment, "trailing blanks   \n  kept");
  // A line ending in ";" inside the quotes does not end the statement; the text then ends open.
  EXPECT_THAT(read_with("CM_ BO_ 544 \"open;\n"), FailsWith("DBC 第 5 行 · 缺少分号"));
  EXPECT_THAT(read_with("CM_ BO_ 544 \"x\\\";\n"), FailsWith("DBC 第 5 行 · 缺少分号"));
}

TEST(AttrStatements, Errors) {
  struct Case {
    std::string extra;
    std::string error;
  };
  std::vector<Case> cases = {
      {"BA_DEF_ BO_ \"X\";\n", "DBC 第 5 行定义不完整"},
      {"BA_DEF_ BO_ \"X\" INT 0 1;\nBA_DEF_ SG_ \"X\" INT 0 1;\n", "重复定义 X"},
      {"BA_ ;\n", "DBC 第 5 行: 属性语句不完整"},
      {"BA_ \"X\";\n", "DBC 第 5 行: 缺少属性名"},
      {"CM_ XX_ 1 \"a\";\n", "DBC 第 5 行: 无效属性目标"},
      {"CM_ BO_ 545 \"a\";\n", "DBC 第 5 行: 属性指向未知报文"},
      {"CM_ BO_ x \"a\";\n", "DBC 第 5 行: invalid digit found in string"},
      {"CM_ SG_ 544 Nope \"a\";\n", "DBC 第 5 行: 属性信号不存在"},
      {"BA_DEF_DEF_ \"X\";\n", "DBC 第 5 行: 默认值语句无效"},
      {"BA_DEF_DEF_ \"X\" 1;\n", "DBC 第 5 行: 默认值缺少定义"},
      {"SIG_VALTYPE_ 544 Torque : 1 2;\n", "DBC 第 5 行: 浮点类型格式无效"},
      {"SIG_VALTYPE_ 544 Nope : 1;\n", "DBC 第 5 行: 浮点信号不存在"},
      {"SIG_VALTYPE_ 544 Torque : 300;\n", "DBC 第 5 行: number too large to fit in target type"},
      {"SIG_VALTYPE_ 544 Torque : 3;\n", "Torque 浮点信号须为 32 或 64 位且不能用于复用开关"},
      {"CM_ BO_ 544 \"a\" \"b\" \"c\";\n", "DBC 第 5 行: 无效属性目标"},
      {"BA_ \"X\" BO_ 544 1;\n", "未定义属性 X"},
      {"BA_DEF_ BU_ \"A\" INT 0 9;\nBA_ \"A\" BU_ Ghost 1;\n", "未知节点 Ghost"},
  };
  for (const auto& c : cases) EXPECT_THAT(read_with(c.extra), FailsWith(c.error)) << c.extra;
}

TEST(AttrStatements, EnvironmentVariablesWarn) {
  auto db = dbc::read_dbc(std::string(kBody) +
                              "EV_ Env1: 0 [0|1] \"\" 0 1 DUMMY_NODE_VECTOR0 Vector__XXX;\n"
                              "BA_ \"EnvAttr\" 5;\n"
                              "CM_ EV_ Env1 \"comment\";\n"
                              "BA_DEF_ EV_ \"EnvAttr\" INT 0 10;\n"
                              "BA_DEF_DEF_ \"EnvAttr\" 1;\n"
                              "BA_ \"Other\" EV_ Env1 3;\n",
                          1);
  ASSERT_TRUE(db) << db.error().joined();
  EXPECT_TRUE(db->catalogs.empty());
  ASSERT_EQ(db->warnings.size(), 6u);
  EXPECT_EQ(db->warnings[0].substr(0, 7), "L5  EV_");
  EXPECT_EQ(db->warnings[1], "L8 BA_DEF_ EV_ \"EnvAttr\" INT 0 10;");
  EXPECT_EQ(db->warnings[2], "L6 BA_ \"EnvAttr\" 5;");
  EXPECT_EQ(db->warnings[3], "L7 CM_ EV_ Env1 \"comment\";");
  EXPECT_EQ(db->warnings[4], "L9 BA_DEF_DEF_ \"EnvAttr\" 1;");
  EXPECT_EQ(db->warnings[5], "L10 BA_ \"Other\" EV_ Env1 3;");
}

}  // namespace
}  // namespace kv::attributes
