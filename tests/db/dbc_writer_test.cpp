#include "db/dbc_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "db/dbc_reader.h"
#include "db/text.h"
#include "support/fails_with.h"

namespace kv::dbc {
namespace {

using kv::test::FailsWith;

TEST(DbTextPlainNumber, ShortestPositional) {
  struct Case {
    double v;
    const char* text;
  };
  std::vector<Case> cases = {
      {1, "1"},
      {0.01, "0.01"},
      {655.35, "655.35"},
      {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000"},
      {-40, "-40"},
      {-0.0, "-0"},
      {0, "0"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {0.10000000000000001, "0.1"},
      {-3.4e38, "-340000000000000000000000000000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(db_text::plain_number(c.v), c.text) << c.v;
  EXPECT_EQ(db_text::plain_number(5e-324), "0." + std::string(323, '0') + "5");
}

// Multiplexing (simple and extended), an extended identifier, value tables, a value type,
// attribute definitions with defaults, comments and values on every object kind.
const char* kInput =
    "VERSION \"\"\n"
    "BU_: ECU Host\n"
    "BO_ 512 SensorPage: 4 ECU\n"
    " SG_ Page M : 0|4@1+ (1,0) [0|15] \"\" Host\n"
    " SG_ Channel m2M : 4|4@1+ (1,0) [0|15] \"\" Host\n"
    " SG_ Speed m0 : 15|16@0+ (1,0) [0|8000] \"rpm\" Host\n"
    " SG_ Counter : 24|8@1+ (1,0) [0|255] \"\" Host,ECU\n"
    "BO_ 2566844693 Ext: 8 ECU\n"
    " SG_ Mode M : 0|2@1+ (1,0) [0|0] \"\" Host\n"
    " SG_ Level m1 : 8|32@1- (1,0) [-1000|1000] \"V\" Host\n"
    " SG_ Temp : 40|16@1- (0.1,-40) [-40|125] \"degC\"\n"
    "CM_ \"Net\";\n"
    "CM_ BU_ ECU \"The \\\"main\\\" ECU\";\n"
    "CM_ BO_ 2566844693 \"Extended one\";\n"
    "CM_ SG_ 2566844693 Level \"Level\nover lines\";\n"
    "BA_DEF_ BO_ \"Cycle\" INT 0 10000;\n"
    "BA_DEF_ \"Bus\" STRING;\n"
    "BA_DEF_ BU_ \"Addr\" HEX 0 255;\n"
    "BA_DEF_ SG_ \"Start\" FLOAT -200 200;\n"
    "BA_DEF_ BO_ \"Send\" ENUM \"Periodic\",\"OnChange\";\n"
    "BA_DEF_DEF_ \"Cycle\" 100;\n"
    "BA_DEF_DEF_ \"Send\" \"Periodic\";\n"
    "BA_ \"Bus\" \"CAN\";\n"
    "BA_ \"Addr\" BU_ ECU 0x21;\n"
    "BA_ \"Cycle\" BO_ 512 10;\n"
    "BA_ \"Send\" BO_ 512 1;\n"
    "BA_ \"Start\" SG_ 2566844693 Level 12.5;\n"
    "SIG_VALTYPE_ 2566844693 Level : 1;\n"
    "SG_MUL_VAL_ 512 Channel Page 2-2;\n"
    "SG_MUL_VAL_ 512 Speed Channel 0-2, 5-5;\n"
    "VAL_ 512 Page 0 \"Power\" 2 \"Drive\" -1 \"None\";\n";

const char* kExpected =
    "VERSION \"Kelvoran\"\n"
    "\n"
    "NS_ :\n"
    "\n"
    "BS_:\n"
    "\n"
    "BU_: ECU Host\n"
    "\n"
    "BO_ 512 SensorPage: 4 ECU\n"
    " SG_ Page M : 0|4@1+ (1,0) [0|15] \"\" Host\n"
    " SG_ Channel m2M : 4|4@1+ (1,0) [0|15] \"\" Host\n"
    " SG_ Speed m0 : 15|16@0+ (1,0) [0|8000] \"rpm\" Host\n"
    " SG_ Counter : 24|8@1+ (1,0) [0|255] \"\" Host,ECU\n"
    "\n"
    "BO_ 2566844693 Ext: 8 ECU\n"
    " SG_ Mode M : 0|2@1+ (1,0) [0|0] \"\" Host\n"
    " SG_ Level m1 : 8|32@1- (1,0) [-1000|1000] \"V\" Host\n"
    " SG_ Temp : 40|16@1- (0.1,-40) [-40|125] \"degC\" Vector__XXX\n"
    "\n"
    "BA_DEF_ BU_ \"Addr\" HEX 0 255;\n"
    "BA_DEF_  \"Bus\" STRING ;\n"
    "BA_DEF_ BO_ \"Cycle\" INT 0 10000;\n"
    "BA_DEF_ BO_ \"Send\" ENUM \"Periodic\",\"OnChange\";\n"
    "BA_DEF_ SG_ \"Start\" FLOAT -200 200;\n"
    "BA_DEF_DEF_ \"Cycle\" 100;\n"
    "BA_DEF_DEF_ \"Send\" \"Periodic\";\n"
    "CM_  \"Net\";\n"
    "BA_ \"Bus\"  \"CAN\";\n"
    "CM_ BU_ ECU \"The \\\"main\\\" ECU\";\n"
    "BA_ \"Addr\" BU_ ECU 0x21;\n"
    "BA_ \"Cycle\" BO_ 512 10;\n"
    "BA_ \"Send\" BO_ 512 1;\n"
    "CM_ BO_ 2566844693 \"Extended one\";\n"
    "CM_ SG_ 2566844693 Level \"Level\nover lines\";\n"
    "BA_ \"Start\" SG_ 2566844693 Level 12.5;\n"
    "VAL_ 512 Page -1 \"None\" 0 \"Power\" 2 \"Drive\";\n"
    "SG_MUL_VAL_ 512 Channel Page 2-2;\n"
    "SG_MUL_VAL_ 512 Speed Channel 0-2, 5-5;\n"
    "SIG_VALTYPE_ 2566844693 Level : 1;\n";

TEST(DbcWriter, ByteExactAndReadsBack) {
  auto db = read_dbc(kInput, 1);
  ASSERT_TRUE(db) << db.error().joined();
  auto text = write_dbc(*db, 1);
  ASSERT_TRUE(text) << text.error().joined();
  EXPECT_EQ(*text, kExpected);
  auto again = read_dbc(*text, 1);
  ASSERT_TRUE(again) << again.error().joined();
  // Only the empty receiver differs: it is written as the placeholder node.
  Db expect = *db;
  expect.messages[1].fields[2].receiver = "Vector__XXX";
  EXPECT_EQ(*again, expect);
  EXPECT_EQ(*write_dbc(*again, 1), *text);
}

Db one_message_db() {
  Db db;
  Message m;
  m.key = {1, 0x100, false};
  m.name = "M";
  m.len = 8;
  m.sender = "ECU";
  Signal s;
  s.name = "S";
  s.start = 0;
  s.bits = 8;
  s.little = true;
  s.unit = "u";
  s.receiver = "ECU";
  m.fields.push_back(s);
  db.messages.push_back(m);
  db.nodes = {"ECU"};
  return db;
}

// Nodes listed one a line below a bare BU_ are written back on the BU_ line, so a read and a
// write keep them.
TEST(DbcWriter, NodesReadFromIndentedLinesAreWritten) {
  auto db = read_dbc("BU_:\n    ECU\n    Host\n\nBO_ 1 M: 8 ECU\n", 1);
  ASSERT_TRUE(db) << db.error().joined();
  auto text = write_dbc(*db, 1);
  ASSERT_TRUE(text) << text.error().joined();
  EXPECT_NE(text->find("\nBU_: ECU Host\n\n"), std::string::npos) << *text;
}

TEST(DbcWriter, NodeListsCatalogsAndFailures) {
  Db db = one_message_db();
  db.channel_nodes[1] = {};
  auto text = write_dbc(db, 1);
  ASSERT_TRUE(text) << text.error().joined();
  EXPECT_NE(text->find("\nBU_: \n\n"), std::string::npos);
  EXPECT_EQ(text->substr(text->size() - 2), "\n\n") << "ends with the empty line of the block";
  EXPECT_EQ(text->find("BA_DEF_"), std::string::npos);
  db.channel_nodes.clear();
  EXPECT_NE(write_dbc(db, 1)->find("\nBU_: ECU\n"), std::string::npos);
  EXPECT_THAT(write_dbc(db, 2), FailsWith("通道无定义"));
  // A database that fails validation on another channel is written for no channel.
  Db bad = db;
  Message other = db.messages[0];
  other.key.channel = 2;
  other.sender = "";
  bad.messages.push_back(other);
  EXPECT_THAT(write_dbc(bad, 1), FailsWith("报文或节点名称非法"));
  // Node names that would not read back as one name are refused.
  Db blank = db;
  blank.nodes = {"Two words"};
  EXPECT_THAT(write_dbc(blank, 1), FailsWith("报文或节点名称非法"));
}

// Awkward texts: line breaks, ";" at a line end inside quotes, escapes, trailing blanks before a
// line break, backslashes at the end. Each database is written and read back equal.
TEST(DbcWriter, AwkwardTextsReadBackEqual) {
  std::vector<std::string> texts = {
      "ends with semicolon;",
      "line one;\nline two;",
      "quote \" inside;\n\";\n",
      "back\\slash\\",
      "\\\";\n\\",
      "trailing blanks   \n   and leading",
      "\nstarts with a line feed",
      "ends with a line feed\n",
      "BO_ 1 Fake: 8 ECU\n SG_ X : 0|8@1+ (1,0) [0|0] \"\" ECU",
      "CM_ \"nested\";",
      "中文注释；\n第二行",
      "tab\there\t\n\t",
  };
  for (const auto& t : texts) {
    Db db = one_message_db();
    Catalog& cat = db.catalogs[1];
    cat.definitions["Str"] = Definition{"BO_", "STRING", {}, t};
    cat.definitions["Enum \"q\";"] = Definition{"SG_", "ENUM", {t, "b;\n"}, t};
    cat.network.comment = t;
    cat.nodes["ECU"].comment = t;
    db.messages[0].props.comment = t;
    db.messages[0].props.values["Str"] = t;
    db.messages[0].fields[0].props.comment = t;
    db.messages[0].fields[0].props.values["Enum \"q\";"] = "1";
    db.channel_nodes[1] = db.nodes;
    auto text = write_dbc(db, 1);
    ASSERT_TRUE(text) << text.error().joined();
    auto back = read_dbc(*text, 1);
    ASSERT_TRUE(back) << t << ": " << back.error().joined() << "\n" << *text;
    EXPECT_EQ(*back, db) << t << "\n" << *text;
  }
}

TEST(DbcWriter, NumbersReadBackExactly) {
  Db db = one_message_db();
  Signal& s = db.messages[0].fields[0];
  std::vector<double> values = {0.1, 1e-7, 1e21, 123456.789, 3.0000000000000004, 1.0 / 3};
  for (double v : values) {
    s.factor = v;
    s.offset = -v;
    s.min = -v * 10;
    s.max = v * 10;
    auto back = read_dbc(*write_dbc(db, 1), 1);
    ASSERT_TRUE(back) << v;
    EXPECT_EQ(back->messages[0].fields[0].factor, v);
    EXPECT_EQ(back->messages[0].fields[0].offset, -v);
    EXPECT_EQ(back->messages[0].fields[0].min, -v * 10);
  }
}

}  // namespace
}  // namespace kv::dbc
