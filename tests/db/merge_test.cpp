#include "db/merge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/dbc_reader.h"
#include "support/fails_with.h"

namespace kv::merge {
namespace {

using kv::test::FailsWith;

Db read(const std::string& text, uint16_t channel, const std::string& path = "") {
  auto db = dbc::read_dbc(text, channel);
  EXPECT_TRUE(db) << db.error().joined();
  if (!path.empty()) bind_file(*db, path, channel);
  return *db;
}

const std::string kFileA =
    "BU_: Drive Monitor\n"
    "BO_ 544 DrivePower: 8 Drive\n"
    " SG_ Torque : 0|16@1- (0.1,0) [-200|200] \"Nm\" Monitor\n"
    "BO_ 545 Status: 8 Drive\n"
    " SG_ State : 0|8@1+ (1,0) [0|0] \"\" Monitor\n"
    "UNKNOWN_ line\n"
    "CM_ BO_ 544 \"Torque command\";\n"
    "BA_DEF_ BO_ \"Cycle\" INT 0 1000;\n"
    "BA_DEF_DEF_ \"Cycle\" 20;\n"
    "BA_ \"Cycle\" BO_ 544 16;\n";

TEST(DbMerge, IntoEmptyAndTwiceOnOneChannel) {
  Db ws;
  ASSERT_TRUE(rebuild_db(ws, read(kFileA, 1, "a.dbc"), false));
  Db first = ws;
  EXPECT_EQ(ws.messages.size(), 2u);
  EXPECT_EQ(ws.files, std::vector<std::string>{"a.dbc"});
  EXPECT_EQ(ws.bindings.at(1), std::vector<std::string>{"a.dbc"});
  EXPECT_EQ(ws.warnings, std::vector<std::string>{"L6  UNKNOWN_ line"});
  // Again without replace: nothing changes but the warnings, listed twice.
  ASSERT_TRUE(rebuild_db(ws, read(kFileA, 1, "a.dbc"), false));
  Db expect = first;
  expect.warnings.push_back("L6  UNKNOWN_ line");
  EXPECT_EQ(ws, expect);
  // With replace a changed file takes its messages' places and its values.
  std::string changed = kFileA;
  changed.replace(changed.find("16;"), 3, "17;");
  changed.replace(changed.find("DrivePower"), 10, "DrivePower2");
  ASSERT_TRUE(rebuild_db(ws, read(changed, 1, "a.dbc"), true));
  EXPECT_EQ(ws.messages[0].name, "DrivePower2");
  EXPECT_EQ(ws.messages[0].props.values.at("Cycle"), "17");
  EXPECT_EQ(ws.messages.size(), 2u);
}

TEST(DbMerge, DefinitionsAcrossFilesAndChannels) {
  Db ws;
  ASSERT_TRUE(rebuild_db(ws, read(kFileA, 1), true));
  const std::string other_default =
      "BU_: X\nBO_ 700 Other: 8 X\nBA_DEF_ BO_ \"Cycle\" INT 0 1000;\nBA_DEF_DEF_ \"Cycle\" 50;\n";
  Db keep = ws;
  ASSERT_TRUE(rebuild_db(keep, read(other_default, 1), false));
  EXPECT_EQ(keep.catalogs.at(1).definitions.at("Cycle").default_, "20");
  Db take = ws;
  ASSERT_TRUE(rebuild_db(take, read(other_default, 1), true));
  EXPECT_EQ(take.catalogs.at(1).definitions.at("Cycle").default_, "50");

  const std::string other_kind = "BU_: X\nBO_ 700 Other: 8 X\nBA_DEF_ BO_ \"Cycle\" HEX 0 1000;\n";
  Db before = ws;
  EXPECT_THAT(rebuild_db(ws, read(other_kind, 1), true), FailsWith("同通道属性定义冲突 · Cycle"));
  EXPECT_EQ(ws, before) << "a failed merge changes nothing";
  ASSERT_TRUE(rebuild_db(ws, read(other_kind, 2), true));
  // The same identifier on two channels gives two messages.
  ASSERT_TRUE(rebuild_db(ws, read(kFileA, 3), false));
  EXPECT_EQ(ws.messages.size(), 5u);
}

TEST(DbMerge, ChannelNodeListStartsWithWholeList) {
  Db ws;
  ASSERT_TRUE(rebuild_db(ws, message_part([] {
                           Message m;
                           m.key = {3, 1, false};
                           m.name = "M";
                           m.len = 8;
                           m.sender = "Vector__XXX";
                           return m;
                         }()),
                         true));
  ws.nodes = {"Old"};
  ASSERT_TRUE(rebuild_db(ws, read("BU_: New Old\nBO_ 2 N: 8 New\n", 3), false));
  EXPECT_EQ(ws.channel_nodes.at(3), (std::vector<std::string>{"Old", "New"}));
  EXPECT_EQ(ws.nodes, (std::vector<std::string>{"Old", "New"}));
}

TEST(DbMerge, DuplicatesInsideIncoming) {
  Message a;
  a.key = {1, 5, false};
  a.name = "A";
  a.len = 8;
  a.sender = "E";
  Message b = a;
  b.name = "B";
  Db in;
  in.messages = {a, b};
  Db keep;
  ASSERT_TRUE(rebuild_db(keep, in, false));
  ASSERT_EQ(keep.messages.size(), 1u);
  EXPECT_EQ(keep.messages[0].name, "A");
  Db take;
  ASSERT_TRUE(rebuild_db(take, in, true));
  ASSERT_EQ(take.messages.size(), 1u);
  EXPECT_EQ(take.messages[0].name, "B");
}

TEST(DbMerge, ValidationFailureLeavesWorkspace) {
  Db ws;
  ASSERT_TRUE(rebuild_db(ws, read(kFileA, 1), false));
  Db before = ws;
  // Another file on channel 1 gives a second identifier the name DrivePower.
  EXPECT_THAT(rebuild_db(ws, read("BU_: X\nBO_ 900 DrivePower: 8 X\n", 1), false),
              FailsWith("报文名称或 ID 冲突 · DrivePower"));
  EXPECT_EQ(ws, before);
}

TEST(DbMerge, PropsRules) {
  Props p{"keep", {{"a", "1"}}};
  merge_props(true, p, Props{"", {{"a", "2"}, {"b", "3"}}});
  EXPECT_EQ(p, (Props{"keep", {{"a", "2"}, {"b", "3"}}}));
  merge_props(false, p, Props{"new", {{"a", "9"}}});
  EXPECT_EQ(p, (Props{"keep", {{"a", "2"}, {"b", "3"}}}));
  Props empty;
  merge_props(false, empty, Props{"new", {}});
  EXPECT_EQ(empty.comment, "new");
}

TEST(DbMerge, HandlerHelpers) {
  Db ws;
  ASSERT_TRUE(rebuild_db(ws, read(kFileA, 1), false));
  Db file = read(kFileA, 1);
  EXPECT_EQ(conflicts(ws, file), (std::vector<std::string>{"DrivePower", "Status"}));
  Message m = ws.messages[0];
  m.sender = "Monitor";
  m.key.channel = 4;
  Db part = message_part(m);
  EXPECT_EQ(part.nodes, std::vector<std::string>{"Monitor"});
  EXPECT_EQ(part.channel_nodes.at(4), std::vector<std::string>{"Monitor"});
}

}  // namespace
}  // namespace kv::merge
