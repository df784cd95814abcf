#include "db/dbc_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "db/codec.h"
#include "db/regex.h"
#include "support/case_name.h"
#include "support/fails_with.h"

namespace kv::dbc {
namespace {

using kv::test::FailsWith;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(KV_FIXTURES) + "/db/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A small valid file body to which cases add lines.
const char* kBase =
    "BU_: ECU Host\n"
    "BO_ 256 Engine: 8 ECU\n"
    " SG_ Speed : 0|16@1+ (0.1,0) [0|6553.5] \"rpm\" Host\n"
    " SG_ Temp : 16|8@1- (1,-40) [0|0] \"\" Host\n";

TEST(DbcReader, MotorDemo) {
  auto db = read_dbc(fixture("motor.dbc"), 1);
  ASSERT_TRUE(db) << db.error().joined();
  ASSERT_EQ(db->messages.size(), 5u);
  EXPECT_EQ(db->nodes, (std::vector<std::string>{"VCU", "MCU", "BMS"}));
  EXPECT_EQ(db->channel_nodes.at(1), db->nodes);
  EXPECT_TRUE(db->catalogs.empty());
  EXPECT_TRUE(db->warnings.empty());
  const Message& st = db->messages[1];
  EXPECT_EQ(st.key, (Key{1, 0x181, false}));
  EXPECT_EQ(st.name, "Motor_Status");
  EXPECT_EQ(st.sender, "MCU");
  ASSERT_EQ(st.fields.size(), 3u);
  EXPECT_EQ(st.fields[1].unit, "°C");
  EXPECT_EQ(st.fields[2].labels, (std::map<int64_t, std::string>{{0, "正常"}, {1, "超时"}}));
  const Signal& torque = db->messages[3].fields[0];
  EXPECT_TRUE(torque.signed_);
  EXPECT_EQ(torque.factor, 0.1);
  EXPECT_EQ(torque.min, -500);
  EXPECT_EQ(torque.receiver, "MCU");
  const Signal& target = db->messages[0].fields[0];
  EXPECT_FALSE(target.little);
  std::vector<uint8_t> frame = {0x0B, 0xB8, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(*codec::decode_value(target, frame), 3000);
}

TEST(DbcReader, TextPreparation) {
  std::string body = "VERSION \"x\"\nNS_ :\n\tCM_\n\tBA_DEF_\nBS_:\n" + std::string(kBase);
  auto plain = read_dbc(body, 1);
  ASSERT_TRUE(plain) << plain.error().joined();
  EXPECT_TRUE(plain->warnings.empty());
  // Byte-order marks, CR LF line ends.
  std::string crlf;
  for (char c : body) {
    if (c == '\n') crlf += "\r\n";
    else crlf += c;
  }
  auto boms = read_dbc("\xEF\xBB\xBF\xEF\xBB\xBF" + crlf, 1);
  ASSERT_TRUE(boms) << boms.error().joined();
  EXPECT_EQ(*boms, *plain);
  // Carriage returns alone do not end lines: one VERSION line, skipped.
  std::string cr = body;
  for (char& c : cr)
    if (c == '\n') c = '\r';
  EXPECT_THAT(read_dbc(cr, 1), FailsWith("没有 DBC 报文"));
  // Line numbers count every line, blank lines and BOM lines included.
  EXPECT_THAT(read_dbc("\xEF\xBB\xBF\n\nBO_ x\n", 1), FailsWith("DBC 第 3 行: 报文格式错误"));
}

TEST(DbcReader, Warnings) {
  std::string text = std::string("NS_:\nBS_ :\n") + kBase +
                     "VAL_TABLE_ Gears 0 \"P\" 1 \"R\" ;\n"
                     "EV_ EnvKL15: 0 [0|1] \"\" 0 1 DUMMY_NODE_VECTOR0 Vector__XXX;\n" +
                     "SIG_GROUP_ 256 Grp 1 : Speed Temp " + std::string(120, 'x') +
                     ";\n"
                     "NS_ :\n  NotAKeyword\n";
  auto db = read_dbc(text, 1);
  ASSERT_TRUE(db) << db.error().joined();
  ASSERT_EQ(db->warnings.size(), 6u);
  EXPECT_EQ(db->warnings[0], "L1  NS_:");
  EXPECT_EQ(db->warnings[1], "L2  BS_ :");
  EXPECT_EQ(db->warnings[2], "L7  VAL_TABLE_ Gears 0 \"P\" 1 \"R\" ;");
  EXPECT_EQ(db->warnings[4].substr(0, 5), "L9  S");
  EXPECT_EQ(db->warnings[4].size(), 4u + 100u);  // cut to 100 characters
  EXPECT_EQ(db->warnings[5], "L11  NotAKeyword");
}

TEST(DbcReader, NodeLists) {
  std::string body = kBase;
  body = body.substr(body.find('\n') + 1);  // without its BU_ line
  auto lone = read_dbc("BU_\n" + body, 1);
  ASSERT_TRUE(lone) << lone.error().joined();
  EXPECT_TRUE(lone->nodes.empty());
  EXPECT_TRUE(lone->warnings.empty());
  auto twice = read_dbc("BU_: A B\n" + body + "BU_ : C\tD\n", 1);
  ASSERT_TRUE(twice) << twice.error().joined();
  EXPECT_EQ(twice->nodes, (std::vector<std::string>{"C", "D"}));
}

// A BU_ statement with nothing after its colon may list its names on the indented lines below.
struct IndentedNodesCase {
  const char* what;
  std::string head;  // the lines before the BO_ line of kBase
  std::vector<std::string> nodes;
  std::vector<std::string> warnings;
};

class DbcReaderIndentedNodes : public ::testing::TestWithParam<IndentedNodesCase> {};

TEST_P(DbcReaderIndentedNodes, ReadsTheNamesBelowABareNodeStatement) {
  const IndentedNodesCase& c = GetParam();
  std::string body = kBase;
  body = body.substr(body.find('\n') + 1);
  auto db = read_dbc(c.head + body, 1);
  ASSERT_TRUE(db) << db.error().joined();
  EXPECT_EQ(db->nodes, c.nodes);
  EXPECT_EQ(db->channel_nodes.at(1), c.nodes);
  EXPECT_EQ(db->warnings, c.warnings);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DbcReaderIndentedNodes,
    ::testing::Values(
        IndentedNodesCase{"OneNameALine", "BU_:\n    ECU\n    Host\n\n", {"ECU", "Host"}, {}},
        IndentedNodesCase{"SeveralALineAndBlankLines",
                          "BU_:\r\n\tECU Gate\r\n\r\n  Host\r\n",
                          {"ECU", "Gate", "Host"},
                          {}},
        IndentedNodesCase{"NamesOnItsOwnLineStay", "BU_: ECU\n  Host\n", {"ECU"}, {"L2  Host"}},
        IndentedNodesCase{
            "UnindentedLineEndsTheList", "BU_:\n  ECU\nHost\n", {"ECU"}, {"L3  Host"}},
        IndentedNodesCase{"NotANameEndsTheList",
                          "BU_:\n  ECU\n  Host-2\n  Gate\n",
                          {"ECU"},
                          {"L3  Host-2", "L4  Gate"}},
        IndentedNodesCase{"KeywordEndsTheList", "BU_:\n  ECU\n  NS_DESC_\n", {"ECU"}, {}}),
    kv::test::NameFromWhat());

TEST(DbcReader, MessagesAndSignals) {
  auto db = read_dbc(
      "BU_: A B\nBU_: ECU\n"
      "BO_ 2147484048 Ext: 8 ECU\n"
      " SG_ S : 0|8@1+ (1,0) [0|5] \"\" ECU\n"
      " SG_ Z : 8|8@1+ (1,0) [0|0] \"\" ECU\n",
      3);
  ASSERT_TRUE(db) << db.error().joined();
  EXPECT_EQ(db->nodes, std::vector<std::string>{"ECU"});
  EXPECT_EQ(db->messages[0].key, (Key{3, 0x190, true}));
  EXPECT_EQ(db->messages[0].fields[0].min, 0);
  EXPECT_EQ(db->messages[0].fields[0].max, 5);
  EXPECT_FALSE(db->messages[0].fields[1].min);
  EXPECT_FALSE(db->messages[0].fields[1].max);
  EXPECT_EQ(db->channel_nodes.at(3), std::vector<std::string>{"ECU"});
  auto empty_nodes = read_dbc("BU_:\nBO_ 1 M: 8 X\n", 1);
  ASSERT_TRUE(empty_nodes) << empty_nodes.error().joined();
  EXPECT_TRUE(empty_nodes->nodes.empty());
  EXPECT_TRUE(empty_nodes->channel_nodes.at(1).empty());
}

TEST(DbcReader, FirstPassErrors) {
  struct Case {
    std::string text;
    std::string error;
  };
  std::vector<Case> cases = {
      {"BU_ A B\nBO_ 1 M: 8 X\n", "DBC 第 1 行: 节点格式错误"},
      {"BO_ 1 M 8 X\n", "DBC 第 1 行: 报文格式错误"},
      {"BO_ 4294967296 M: 8 X\n", "DBC 第 1 行: number too large to fit in target type"},
      {"BO_ 2048 M: 8 X\n", "DBC 第 1 行: CAN ID 0x800 超出范围"},
      {"BO_ 1 M: 9 X\n", "DBC 第 1 行: CAN 数据长度非法"},
      {"BO_ 1 M: 8 X\n SG_ S : 0|8@1+ (1,0) [0|1]\n", "DBC 第 2 行: 信号格式无效"},
      {" SG_ S : 0|8@1+ (1,0) [0|1] \"\" X\nBO_ 1 M: 8 X\n", "DBC 第 1 行: 信号没有所属报文"},
      {"BO_ 1 M: 8 X\n SG_ S : 0|8@1+ (1,0) [a|1] \"\" X\n", "DBC 第 2 行: invalid float literal"},
      {"BO_ 1 M: 8 X\n SG_ S : 0|8@1+ (1,0) [ |1] \"\" X\n",
       "DBC 第 2 行: cannot parse float from empty string"},
      {"BO_ 1 M: 8 X\n SG_ S : 0|300@1+ (1,0) [0|1] \"\" X\n",
       "DBC 第 2 行: number too large to fit in target type"},
      {"BO_ 1 M: 8 X\n SG_ S : 0|8@1+ (0,0) [0|1] \"\" X\n", "DBC 第 2 行: 比例和偏移无效"},
      {"BO_ 1 M: 8 X\n SG_ S : 0|8@1+ (inf,0) [0|1] \"\" X\n", "DBC 第 2 行: 比例和偏移无效"},
      {"BO_ 1 M: 8 X\n SG_ S : 0|8@1+ (1,0) [-inf|1] \"\" X\n",
       "DBC 第 2 行: 请同时填写有效的最小、最大值"},
      {"BO_ 1 M: 8 X\n SG_ S : 60|8@1+ (1,0) [0|1] \"\" X\n",
       "DBC 第 2 行: S 数据不足，无法读取位 64"},
      {"BO_ 1 M: 8 X\n SG_ S : 0|8@1+ (1,0) [0|1] \"\" X\nVAL_ 1\n", "DBC 第 3 行: 缺少信号"},
      {"BO_ 1 M: 8 X\n SG_ S : 0|8@1+ (1,0) [0|1] \"\" X\nVAL_ 1 T 0 \"a\";\n",
       "DBC 第 3 行: 枚举引用无效"},
      {"BO_ 1 M: 8 X\n SG_ S : 0|8@1+ (1,0) [0|1] \"\" X\nVAL_ 1 S ;\n",
       "DBC 第 3 行: 枚举格式错误"},
      {"BO_ 1 M: 8 X\n SG_ S : 0|8@1+ (1,0) [0|1] \"\" X\nVAL_ 1 S 99999999999999999999 \"a\";\n",
       "DBC 第 3 行: number too large to fit in target type"},
      {"BO_ 1 M: 8 X\n SG_ S M : 0|8@1+ (1,0) [0|1] \"\" X\nSG_MUL_VAL_ 1 S S 1-1\n",
       "DBC 第 3 行: 复用范围格式错误"},
      {"BO_ 1 M: 8 X\n SG_ S M : 0|8@1+ (1,0) [0|1] \"\" X\nSG_MUL_VAL_ 1 T S 1-1;\n",
       "DBC 第 3 行: 复用信号引用无效"},
      {"CM_ \"abc\"\nBO_ 1 M: 8 X\n", "DBC 第 1 行 · 缺少分号"},
      {"VERSION \"\"\n", "没有 DBC 报文"},
      {"BO_ 1 M: 8 X\n SG_ S : 0|8@1+ (1,0) [0|1] \"\" X\nBO_ 1 N: 8 X\n",
       "报文名称或 ID 冲突 · N"},
  };
  for (const auto& c : cases) EXPECT_THAT(read_dbc(c.text, 1), FailsWith(c.error)) << c.text;
}

// A first-pass failure anywhere comes before any attribute statement's failure.
TEST(DbcReader, FirstPassFailsBeforeAttributes) {
  EXPECT_THAT(read_dbc("CM_ BO_ 99 \"x\";\nBO_ 1 M: 8 X\nBO_ y\n", 1),
              FailsWith("DBC 第 3 行: 报文格式错误"));
}

const char* kMux =
    "BO_ 512 SensorPage: 4 ECU\n"
    " SG_ Page M : 0|4@1+ (1,0) [0|15] \"\" Host\n"
    " SG_ Channel m2M : 4|4@1+ (1,0) [0|15] \"\" Host\n"
    " SG_ Voltage m0 : 8|16@1+ (0.01,0) [0|655.35] \"V\" Host\n"
    " SG_ Temp m1 : 8|16@1- (0.1,0) [-200|500] \"degC\" Host\n"
    " SG_ Speed m0 : 15|16@0+ (1,0) [0|8000] \"rpm\" Host\n"
    " SG_ Load m3 : 8|16@1+ (0.1,0) [0|100] \"%\" Host\n"
    " SG_ Counter : 24|8@1+ (1,0) [0|255] \"\" Host\n"
    "SG_MUL_VAL_ 512 Channel Page 2-2;\n"
    "SG_MUL_VAL_ 512 Voltage Page 0-0;\n"
    "SG_MUL_VAL_ 512 Temp Page 1-1;\n"
    "SG_MUL_VAL_ 512 Speed Channel 0-2, 5-5;\n"
    "SG_MUL_VAL_ 512 Load Channel 3-4;\n";

TEST(DbcReader, Multiplexing) {
  auto db = read_dbc(kMux, 1);
  ASSERT_TRUE(db) << db.error().joined();
  const auto& f = db->messages[0].fields;
  EXPECT_TRUE(f[0].selector);
  EXPECT_FALSE(f[0].mux);
  EXPECT_TRUE(f[1].selector);
  EXPECT_EQ(*f[1].mux, (Mux{"Page", {{2, 2}}}));
  EXPECT_EQ(*f[4].mux, (Mux{"Channel", {{0, 2}, {5, 5}}}));
  EXPECT_EQ(*f[5].mux, (Mux{"Channel", {{3, 4}}}));
  // Further statements append; a piece of one number is a one-value range.
  auto more = read_dbc(std::string(kMux) + "SG_MUL_VAL_ 512 Speed Channel 7;\n", 1);
  ASSERT_TRUE(more) << more.error().joined();
  EXPECT_EQ(*more->messages[0].fields[4].mux, (Mux{"Channel", {{0, 2}, {5, 5}, {7, 7}}}));
  EXPECT_THAT(read_dbc(std::string(kMux) + "SG_MUL_VAL_ 512 Speed Page 7-7;\n", 1),
              FailsWith("DBC 第 14 行: 一个分支只能引用一个直接开关"));
  EXPECT_THAT(read_dbc(std::string(kMux) + "SG_MUL_VAL_ 512 Speed Channel 7-;\n", 1),
              FailsWith("DBC 第 14 行: cannot parse integer from empty string"));
  // The root rule: "m" signals without explicit condition take the one root switch.
  auto simple = read_dbc(
      "BO_ 1 M: 8 X\n SG_ Sel M : 0|8@1+ (1,0) [0|0] \"\" X\n"
      " SG_ A m1 : 8|8@1+ (1,0) [0|0] \"\" X\n SG_ B m2 : 8|8@1+ (1,0) [0|0] \"\" X\n",
      1);
  ASSERT_TRUE(simple) << simple.error().joined();
  EXPECT_EQ(*simple->messages[0].fields[2].mux, (Mux{"Sel", {{2, 2}}}));
  EXPECT_THAT(read_dbc("BO_ 1 M: 8 X\n SG_ Sel m2M : 0|8@1+ (1,0) [0|0] \"\" X\n"
                       " SG_ A m1 : 8|8@1+ (1,0) [0|0] \"\" X\n",
                       1),
              FailsWith("M 需要唯一根开关或 SG_MUL_VAL_ 显式条件"));
}

TEST(DbcReader, ValueDescriptions) {
  auto db = read_dbc(std::string(kBase) +
                         "VAL_ 256 Temp 1 \"one\" 1 \"uno\" -1 \"minus\";\n"
                         "VAL_ 256 Temp 2 \"two\";\n VAL_ 256 Temp ;\n",
                     1);
  ASSERT_TRUE(db) << db.error().joined();
  EXPECT_EQ(db->messages[0].fields[1].labels,
            (std::map<int64_t, std::string>{{-1, "minus"}, {1, "uno"}, {2, "two"}}));
}

// The pseudo-message in which DBC editors keep signals not yet placed in a frame: read, then left
// out with the statements about it; everything else about such a file is as strict as ever.
const char* kUnplaced =
    "BO_ 3221225472 VECTOR__INDEPENDENT_SIG_MSG: 0 Vector__XXX\n"
    " SG_ Spare M : 0|32@1+ (1,0) [0|0] \"\" Vector__XXX\n"
    " SG_ Flag m1 : 32|1@1+ (1,0) [0|0] \"\" Vector__XXX\n";

struct UnplacedCase {
  const char* what;
  std::string text;
  const char* error;  // nullptr: the file reads, without the pseudo-message
};

class DbcReaderUnplaced : public ::testing::TestWithParam<UnplacedCase> {};

TEST_P(DbcReaderUnplaced, IsLeftOutWithWhatNamesItOrIsRefusedAsBefore) {
  const UnplacedCase& c = GetParam();
  auto db = read_dbc(c.text, 1);
  if (c.error) {
    EXPECT_THAT(db, FailsWith(c.error));
    return;
  }
  ASSERT_TRUE(db) << db.error().joined();
  auto base = read_dbc(kBase, 1);
  EXPECT_EQ(db->messages, base->messages);
  EXPECT_EQ(db->warnings,
            std::vector<std::string>{"L5  已忽略 VECTOR__INDEPENDENT_SIG_MSG 及其 2 个未分配信号"});
}

std::string with_unplaced(std::string_view more) {
  return std::string(kBase) + kUnplaced + std::string(more);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DbcReaderUnplaced,
    ::testing::Values(
        UnplacedCase{"Alone", with_unplaced(""), nullptr},
        UnplacedCase{"MessageComment", with_unplaced("CM_ BO_ 3221225472 \"unused\";\n"), nullptr},
        UnplacedCase{"SignalComment", with_unplaced("CM_ SG_ 3221225472 Flag \"later\";\n"),
                     nullptr},
        UnplacedCase{"Attributes",
                     with_unplaced("BA_DEF_ BO_ \"Cycle\" INT 0 100;\n"
                                   "BA_DEF_ SG_ \"Start\" INT 0 100;\n"
                                   "BA_ \"Cycle\" BO_ 3221225472 5;\n"
                                   "BA_ \"Start\" SG_ 3221225472 Spare 1;\n"),
                     nullptr},
        UnplacedCase{"ValueDescriptions",
                     with_unplaced("VAL_ 3221225472 Flag 0 \"Off\" 1 \"On\";\n"), nullptr},
        UnplacedCase{"ValueType", with_unplaced("SIG_VALTYPE_ 3221225472 Spare : 1;\n"), nullptr},
        UnplacedCase{"MuxCondition", with_unplaced("SG_MUL_VAL_ 3221225472 Flag Spare 1-2;\n"),
                     nullptr},
        UnplacedCase{"SignalsBackToTheNextMessage",
                     std::string(kUnplaced) + "BO_ 512 Next: 1 ECU\n" +
                         " SG_ N : 0|16@1+ (1,0) [0|0] \"\" Host\n",
                     "DBC 第 5 行: N 数据不足，无法读取位 8"},
        UnplacedCase{"UnknownSignalComment", with_unplaced("CM_ SG_ 3221225472 Gone \"x\";\n"),
                     "DBC 第 8 行: 属性信号不存在"},
        UnplacedCase{"UnknownSignalValues", with_unplaced("VAL_ 3221225472 Gone 0 \"a\";\n"),
                     "DBC 第 8 行: 枚举引用无效"},
        UnplacedCase{"UnknownSignalValueType", with_unplaced("SIG_VALTYPE_ 3221225472 Gone : 1;\n"),
                     "DBC 第 8 行: 浮点信号不存在"},
        UnplacedCase{"BadSignalLine", with_unplaced(" SG_ Broken : 0|8@1+ (1,0)\n"),
                     "DBC 第 8 行: 信号格式无效"},
        UnplacedCase{"OnlyThePseudoMessage", kUnplaced, "没有 DBC 报文"},
        UnplacedCase{"StatementWithoutThePseudoMessage",
                     std::string(kBase) + "CM_ BO_ 3221225472 \"unused\";\n",
                     "DBC 第 5 行: 属性指向未知报文"},
        UnplacedCase{"SecondPseudoMessage",
                     with_unplaced("BO_ 3221225472 VECTOR__INDEPENDENT_SIG_MSG: 0 Vector__XXX\n"),
                     "DBC 第 8 行: CAN ID 0x40000000 超出范围"},
        UnplacedCase{"ThatIdAnotherName",
                     std::string(kBase) + "BO_ 3221225472 Unplaced: 0 Vector__XXX\n",
                     "DBC 第 5 行: CAN ID 0x40000000 超出范围"},
        UnplacedCase{"ThatNameAnotherId",
                     std::string(kBase) + "BO_ 3221225473 VECTOR__INDEPENDENT_SIG_MSG: 0 X\n",
                     "DBC 第 5 行: CAN ID 0x40000001 超出范围"},
        // Some editors write the pseudo-message's identifier with bit 31 clear; the statements
        // that name it use that number too.
        UnplacedCase{"ThatNameAsStandardId",
                     std::string(kBase) +
                         "BO_ 1073741824 VECTOR__INDEPENDENT_SIG_MSG: 0 Vector__XXX\n"
                         " SG_ Spare M : 0|32@1+ (1,0) [0|0] \"\" Vector__XXX\n"
                         " SG_ Flag m1 : 32|1@1+ (1,0) [0|0] \"\" Vector__XXX\n"
                         "CM_ SG_ 1073741824 Flag \"later\";\n",
                     nullptr},
        UnplacedCase{"AnotherNameAsStandardId",
                     std::string(kBase) + "BO_ 1073741824 Unplaced: 0 Vector__XXX\n",
                     "DBC 第 5 行: CAN ID 0x40000000 超出范围"},
        UnplacedCase{"StandardIdStatementWithTheExtendedOne",
                     with_unplaced("CM_ BO_ 1073741824 \"unused\";\n"),
                     "DBC 第 8 行: 属性指向未知报文"}),
    kv::test::NameFromWhat());

// A line on which the matcher gives up at its limit is that line's error, never "no match". Here
// the range group backs off over a million characters, one backtracking step each, looking for
// a ";" that ends the line.
TEST(DbcReader, MatchLimitIsAnErrorOfTheLine) {
  std::string line = "SG_MUL_VAL_ 512 Speed Channel 0-2" + std::string(1'100'000, '0') + "; 5-5;";
  EXPECT_THAT(read_dbc(std::string(kMux) + line + "\n", 1),
              FailsWith("DBC 第 14 行: " + std::string(kRegexLimit)));
}
}  // namespace
}  // namespace kv::dbc

namespace kv::dbc {
namespace {

// Long lines read in linear time and are not refused by the matcher's limits.
TEST(DbcReader, LongLines) {
  std::string text = "BO_ 1 M: 8 X\n SG_ S : 0|16@1+ (1,0) [0|0] \"" + std::string(200000, 'u') +
                     "\" " + std::string(100000, 'R') + "\nVAL_ 1 S";
  for (int i = 0; i < 20000; ++i)
    text += " " + std::to_string(i) + " \"v" + std::to_string(i) + "\"";
  text += " ;\n";
  auto db = read_dbc(text, 1);
  ASSERT_TRUE(db) << db.error().joined().substr(0, 200);
  EXPECT_EQ(db->messages[0].fields[0].unit.size(), 200000u);
  EXPECT_EQ(db->messages[0].fields[0].labels.size(), 20000u);
}

}  // namespace
}  // namespace kv::dbc
