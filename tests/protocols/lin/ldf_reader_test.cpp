/*
 * Checks how the text of a LIN description becomes a model or an error message, and then the
 * helpers it is read with: comment removal, section lookup, block splitting and integer parsing.
 * Tables of cases feed parameterized tests, and small adapters such as outcome() fold success and
 * failure into one string, so that both fit the same expected column. Whole descriptions come
 * either from the sample on disk with one piece replaced, or from a short text built in memory.
 * Error messages are compared in full, so a change in their wording must be made here too.
 */
#include "protocols/lin/ldf_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "json/writer.h"
#include "support/case_name.h"
#include "support/same_text.h"

namespace kv::lin {
namespace {

std::string fixture() {
  // Binary mode keeps the bytes and line ends as they are on disk, so the search strings of the
  // mutation cases match the same way on each platform.
  std::ifstream in(std::string(KV_FIXTURES) + "/lin/door_cluster.ldf", std::ios::binary);
  std::stringstream ss;
  // If the file cannot be opened nothing is inserted and the result is an empty string. The fault
  // then shows in the callers, as a failed read or a search string that is not found.
  ss << in.rdbuf();
  return ss.str();
}

// The fixture with the one line `from` (exactly once in it) replaced by `to`.
std::string mutated(const std::string& from, const std::string& to) {
  std::string text = fixture();
  const size_t at = text.find(from);
  // EXPECT is used because the ASSERT macros need a function that returns void. The check
  // therefore only records the failure and the function goes on.
  EXPECT_NE(at, std::string::npos) << from;
  // The second search starts one byte after the first hit, so a second occurrence is reported even
  // if it overlaps. When there was no hit, at + 1 wraps to 0 and this search fails to find the
  // text as well.
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
  // The guard is needed because replace() throws for a position past the end of the string.
  // Without a hit the fixture is returned unchanged.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Gives "ok" for any accepted text, so a case that expects "ok" says nothing about the values in
// the model. Those are checked in the tests that look at the model itself.
std::string outcome(std::string_view text) {
  auto ldf = read_ldf(text);
  return ldf ? "ok" : ldf.error().joined();
}

// A minimal valid description to which cases add or change parts.
std::string minimal(
    const std::string& signals = "S: 8, 0, M;", const std::string& frames = "F: 1, M, 8 { S, 0; }",
    const std::string& tables = "T { F delay 10 ms; }",
    const std::string& head = "LIN_protocol_version = \"2.1\"; LIN_speed = 19.2 kbps;") {
  // With the defaults, the 8-bit signal S sits at bit 0 of the 8-byte frame F, and table T gives
  // that frame 10 ms. The arguments are positional, so a case that wants another head has to
  // repeat the three defaults before it.
  return head + "\nNodes { Master: M, 5 ms, 0.1 ms; Slaves: A; }\nSignals { " + signals +
         " }\nFrames { " + frames + " }\nSchedule_tables { " + tables + " }\n";
}

TEST(ReadLdf, SampleModel) {
  auto ldf = read_ldf(fixture());
  // Stops the test here on failure, since the lines below dereference the result and a failed one
  // holds no model.
  ASSERT_TRUE(ldf) << ldf.error().joined();
  // This is an exact comparison of doubles. It holds when the reader yields the same nearest
  // double as the compiler does for the literal 19.2.
  EXPECT_EQ(ldf->speed_kbps, 19.2);
  EXPECT_EQ(ldf->version, "2.1");
  EXPECT_EQ(ldf->master, "BCM");
  EXPECT_EQ(ldf->slaves, (std::vector<std::string>{"DoorFL", "DoorFR"}));
  ASSERT_EQ(ldf->signals.size(), 5u);
  // The largest 64-bit value shows that initial values do not pass through a double, which would
  // round 18446744073709551615 up to 18446744073709551616.
  EXPECT_EQ(ldf->signals.at("Odometer").initial, UINT64_MAX);
  EXPECT_EQ(ldf->signals.at("Odometer").bits, 64);
  EXPECT_EQ(ldf->signals.at("WindowCmd").subscribers,
            (std::vector<std::string>{"DoorFL", "DoorFR"}));
  // The count is asserted before frames[1] is used, because indexing the list is not checked.
  ASSERT_EQ(ldf->frames.size(), 3u);
  EXPECT_EQ(ldf->frames[1].name, "DoorFL_Status");
  // The identifier is kept as the plain 6-bit number; the parity bits are not part of the model.
  EXPECT_EQ(ldf->frames[1].id, 0x22);
  EXPECT_EQ(ldf->frames[1].signals,
            (std::vector<std::pair<std::string, uint64_t>>{{"LockState", 0}, {"WindowPos", 8}}));
  ASSERT_EQ(ldf->schedules.size(), 2u);
  EXPECT_EQ(ldf->schedules.at("Normal"),
            (std::vector<Slot>{{"BCM_Cmd", 10}, {"DoorFL_Status", 15}, {"DoorFR_Odo", 6.5}}));
  // The whole list is compared, so a second warning on the sample would fail the test just as a
  // missing note would.
  EXPECT_EQ(ldf->warnings, std::vector<std::string>{std::string(kReaderNote)});
  // The integer stays exact in the written form.
  const std::string json = json::to_compact(write_ldf_json(*ldf));
  // The search covers name and value together. A number written in exponent form or rounded
  // through a double would not match.
  EXPECT_NE(json.find(R"("initial":18446744073709551615)"), std::string::npos);
}

// One edit of the sample and the error it must cause. `from` is matched byte for byte, including
// leading blanks, so indenting the fixture differently breaks cases such as the placement ones
// even though the description means the same.
struct MutationCase {
  const char* what;
  std::string from;
  std::string to;
  std::string want;
};

// Each case gets the test name that NameFromWhat derives from `what`. GoogleTest refuses duplicate
// names within one instantiation, so a new case needs a label that yields a name of its own.
class SampleMutations : public ::testing::TestWithParam<MutationCase> {};

// The unedited sample is accepted by the SampleModel test, so a refusal here comes from the single
// edit. When SampleModel fails, look at that first, as these results then mean little.
TEST_P(SampleMutations, RefusedWithItsText) {
  const MutationCase& c = GetParam();
  EXPECT_EQ(outcome(mutated(c.from, c.to)), c.want);
}

// Several numbers are chosen to expose narrowing or wrapping. Width 300 cut to 8 bits would be 44
// and pass, and start 18446744073709551615 plus the 7 bits of WindowPos would wrap to 6 and seem
// to fit. Start 10 plus 7 bits ends at 17, past the 16 bits of a 2-byte frame. Initial value 128
// needs an eighth bit, as 7 bits end at 127. Identifier 16 clashes with 0x10 because the values
// are compared, not the spelling. Text that is no number at all gives the parser's message instead
// of the range message.
INSTANTIATE_TEST_SUITE_P(
    Table, SampleMutations,
    ::testing::Values(
        MutationCase{"speed in bps", "LIN_speed = 19.2 kbps;", "LIN_speed = 19200 bps;",
                     "缺少 LIN_speed"},
        MutationCase{"speed with two points", "LIN_speed = 19.2 kbps;", "LIN_speed = 19.2.1 kbps;",
                     "invalid float literal"},
        MutationCase{"speed below 1", "LIN_speed = 19.2 kbps;", "LIN_speed = 0.5 kbps;",
                     "LIN 速率须为 1–20 kbit/s"},
        MutationCase{"speed above 20", "LIN_speed = 19.2 kbps;", "LIN_speed = 20.0001 kbps;",
                     "LIN 速率须为 1–20 kbit/s"},
        MutationCase{"speed in a comment", "LIN_speed = 19.2 kbps;", "// LIN_speed = 19.2 kbps;",
                     "缺少 LIN_speed"},
        MutationCase{"version J2602", R"(LIN_protocol_version = "2.1";)",
                     R"(LIN_protocol_version = "J2602";)", "LIN 协议版本无效"},
        MutationCase{"version 3.0", R"(LIN_protocol_version = "2.1";)",
                     R"(LIN_protocol_version = "3.0";)", "LIN 协议版本无效"},
        MutationCase{"no nodes section", "Nodes {", "Node {", "LDF 缺少 Nodes"},
        MutationCase{"master without comma", "Master: BCM, 5 ms, 0.1 ms;", "Master: BCM;",
                     "LDF 缺少主节点"},
        MutationCase{"no slave list", "Slaves: DoorFL, DoorFR;", "Slave: DoorFL, DoorFR;",
                     "LDF 缺少从节点列表"},
        MutationCase{"slave twice", "Slaves: DoorFL, DoorFR;", "Slaves: DoorFL, DoorFL;",
                     "LIN 节点名称重复"},
        MutationCase{"slave named like the master", "Slaves: DoorFL, DoorFR;",
                     "Slaves: DoorFL, BCM;", "LIN 节点名称重复"},
        MutationCase{"signal without colon", "MirrorFold: 1, 1, BCM, DoorFL, DoorFR;",
                     "MirrorFold 1, 1, BCM, DoorFL, DoorFR;", "LDF 信号定义缺少冒号"},
        MutationCase{"array initial value", "MirrorFold: 1, 1, BCM, DoorFL, DoorFR;",
                     "MirrorFold: 8, {1, 2}, BCM, DoorFL;",
                     "当前支持标量 LIN 信号，数组初值请转换为标量"},
        MutationCase{"signal without publisher", "MirrorFold: 1, 1, BCM, DoorFL, DoorFR;",
                     "MirrorFold: 1, 1;", "当前支持标量 LIN 信号，数组初值请转换为标量"},
        MutationCase{"initial not hexadecimal", "WindowPos: 7, 0, DoorFL, BCM;",
                     "WindowPos: 7, 0x1G, DoorFL, BCM;", "invalid digit found in string"},
        MutationCase{"empty width", "WindowPos: 7, 0, DoorFL, BCM;", "WindowPos: , 0, DoorFL, BCM;",
                     "cannot parse integer from empty string"},
        MutationCase{"width beyond 64 bits", "WindowPos: 7, 0, DoorFL, BCM;",
                     "WindowPos: 18446744073709551616, 0, DoorFL, BCM;",
                     "number too large to fit in target type"},
        MutationCase{"initial too large for 7 bits", "WindowPos: 7, 0, DoorFL, BCM;",
                     "WindowPos: 7, 128, DoorFL, BCM;", "LIN 信号宽度或初值无效"},
        MutationCase{"width 65 is a range fault", "WindowPos: 7, 0, DoorFL, BCM;",
                     "WindowPos: 65, 0, DoorFL, BCM;", "LIN 信号宽度或初值无效"},
        MutationCase{"width 300 is a range fault", "WindowPos: 7, 0, DoorFL, BCM;",
                     "WindowPos: 300, 0, DoorFL, BCM;", "LIN 信号宽度或初值无效"},
        MutationCase{"width 0", "WindowPos: 7, 0, DoorFL, BCM;", "WindowPos: 0, 0, DoorFL, BCM;",
                     "LIN 信号宽度或初值无效"},
        MutationCase{"trailing comma in subscribers", "WindowPos: 7, 0, DoorFL, BCM;",
                     "WindowPos: 7, 0, DoorFL, BCM,;", "LIN 信号引用了未知节点"},
        MutationCase{"unknown publisher", "WindowPos: 7, 0, DoorFL, BCM;",
                     "WindowPos: 7, 0, DoorRL, BCM;", "LIN 信号引用了未知节点"},
        MutationCase{"signal name twice", "WindowPos: 7, 0, DoorFL, BCM;",
                     "LockState: 7, 0, DoorFL, BCM;", "LIN 信号名重复"},
        MutationCase{"no frames section", "Frames {", "Frame {", "LDF 缺少 Frames"},
        MutationCase{"frame without colon", "BCM_Cmd: 0x10, BCM, 2 {", "BCM_Cmd 0x10, BCM, 2 {",
                     "LIN 帧定义缺少冒号"},
        MutationCase{"frame header of two fields", "BCM_Cmd: 0x10, BCM, 2 {",
                     "BCM_Cmd: 0x10, BCM {", "LIN 帧头无效"},
        MutationCase{"frame header of four fields", "BCM_Cmd: 0x10, BCM, 2 {",
                     "BCM_Cmd: 0x10, BCM, 2, {", "LIN 帧头无效"},
        MutationCase{"frame id 64", "BCM_Cmd: 0x10, BCM, 2 {", "BCM_Cmd: 64, BCM, 2 {",
                     "LIN 帧 ID、长度或发布节点无效"},
        MutationCase{"frame id far beyond", "BCM_Cmd: 0x10, BCM, 2 {",
                     "BCM_Cmd: 0xFFFFFFFFFFFFFFFF, BCM, 2 {", "LIN 帧 ID、长度或发布节点无效"},
        MutationCase{"frame length 0", "BCM_Cmd: 0x10, BCM, 2 {", "BCM_Cmd: 0x10, BCM, 0 {",
                     "LIN 帧 ID、长度或发布节点无效"},
        MutationCase{"frame length 9", "BCM_Cmd: 0x10, BCM, 2 {", "BCM_Cmd: 0x10, BCM, 9 {",
                     "LIN 帧 ID、长度或发布节点无效"},
        MutationCase{"frame of an unknown node", "BCM_Cmd: 0x10, BCM, 2 {",
                     "BCM_Cmd: 0x10, GW, 2 {", "LIN 帧 ID、长度或发布节点无效"},
        MutationCase{"frame id twice", "DoorFL_Status: 0x22, DoorFL, 2 {",
                     "DoorFL_Status: 16, DoorFL, 2 {", "LIN 帧 ID 或名称重复"},
        MutationCase{"frame name twice", "DoorFL_Status: 0x22, DoorFL, 2 {",
                     "BCM_Cmd: 0x22, DoorFL, 2 {", "LIN 帧 ID 或名称重复"},
        MutationCase{"placement without comma", "    WindowCmd, 0;", "    WindowCmd 0;",
                     "LIN 信号位布局无效"},
        MutationCase{"placement of an unknown signal", "    WindowCmd, 0;", "    WindowCmdX, 0;",
                     "LIN 帧引用未知信号"},
        MutationCase{"placement start not a number", "    WindowCmd, 0;", "    WindowCmd, -1;",
                     "invalid digit found in string"},
        MutationCase{"placement beyond the frame", "    WindowPos, 8;", "    WindowPos, 10;",
                     "LIN 信号越界或发布节点不一致"},
        MutationCase{"placement start above 64", "    WindowPos, 8;",
                     "    WindowPos, 18446744073709551615;", "LIN 信号越界或发布节点不一致"},
        MutationCase{"placement of another publisher", "    WindowPos, 8;", "    MirrorFold, 8;",
                     "LIN 信号越界或发布节点不一致"},
        MutationCase{"placements overlap", "    MirrorFold, 2;", "    MirrorFold, 1;",
                     "LIN 信号位重叠"},
        MutationCase{"text after the last frame block", "    Odometer, 0;",
                     "    Odometer, 0; } trailing", "LDF 区块不完整"},
        MutationCase{"no schedule section", "Schedule_tables {", "Schedule_table {",
                     "LDF 缺少 Schedule_tables"},
        MutationCase{"unclosed schedule section", "  Fast { BCM_Cmd delay 5 ms; }",
                     "  Fast { BCM_Cmd delay 5 ms;", "LDF Schedule_tables 区块不完整"},
        MutationCase{"slot too short", "DoorFR_Odo delay 6.5 ms;", "DoorFR_Odo delay 6 ms;",
                     "LIN 调度间隔不足以容纳完整帧或超过 60 s"},
        MutationCase{"slot above 60 s", "DoorFR_Odo delay 6.5 ms;", "DoorFR_Odo delay 60001 ms;",
                     "LIN 调度间隔不足以容纳完整帧或超过 60 s"},
        MutationCase{"slot without blank before ms", "DoorFR_Odo delay 6.5 ms;",
                     "DoorFR_Odo delay 6.5ms;", "当前仅支持无条件帧调度项：Frame delay 10 ms"},
        MutationCase{"slot with two points", "DoorFR_Odo delay 6.5 ms;",
                     "DoorFR_Odo delay 6.5.1 ms;", "invalid float literal"},
        MutationCase{"slot of an unknown frame", "DoorFR_Odo delay 6.5 ms;", "DoorFR delay 6.5 ms;",
                     "调度表引用未知帧"},
        MutationCase{"slot of a diagnostic frame", "DoorFR_Odo delay 6.5 ms;",
                     "MasterReq delay 10 ms;", "调度表引用未知帧"},
        MutationCase{"empty table", "  Fast { BCM_Cmd delay 5 ms; }", "  Fast { }",
                     "LIN 调度表为空、过长或重名"},
        MutationCase{"table name twice", "  Fast { BCM_Cmd delay 5 ms; }",
                     "  Normal { BCM_Cmd delay 5 ms; }", "LIN 调度表为空、过长或重名"},
        // The section scan ends the frames at a stray brace; the later frame is then unknown.
        MutationCase{"stray brace among the frame blocks", "  DoorFR_Odo: 0x3D, DoorFR, 8 {",
                     "  } DoorFR_Odo: 0x3D, DoorFR, 8 {", "调度表引用未知帧"}),
    test::NameFromWhat{});

// Heads for the last parameter of minimal(). They name the two versions whose frames are tested
// without a length; the default head names 2.1, where the same frame is refused.
const char* kV13 = "LIN_protocol_version = \"1.3\"; LIN_speed = 19.2 kbps;";
const char* kV20 = "LIN_protocol_version = \"2.0\"; LIN_speed = 19.2 kbps;";

// A complete description and its outcome, for cases that need more than one edit or a text unlike
// the sample.
struct TextCase {
  const char* what;
  std::string text;
  std::string want;
};

// The texts are built when the table is, before the test body runs, so a case owns its string and
// does not touch the fixture on disk.
class ReadLdfCases : public ::testing::TestWithParam<TextCase> {};

TEST_P(ReadLdfCases, Outcome) { EXPECT_EQ(outcome(GetParam().text), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Table, ReadLdfCases,
    ::testing::Values(
        TextCase{"minimal", minimal(), "ok"},
        TextCase{"block comment joins a word",
                 minimal("S: 8, 0, M;", "F: 1, M, 8 { S, 0; }", "T { F delay 10 ms; }",
                         "LIN_protocol_version = \"2.1\"; LIN_/* x */speed = 19.2 kbps;"),
                 "ok"},
        TextCase{"statement inside a block comment is not seen",
                 minimal("S: 8, 0, M;", "F: 1, M, 8 { S, 0; }", "T { F delay 10 ms; }",
                         "LIN_protocol_version = \"2.1\"; /* LIN_speed = 19.2 kbps; */"),
                 "缺少 LIN_speed"},
        TextCase{"empty slave list",
                 "LIN_protocol_version = \"1.3\"; LIN_speed = 10 kbps;\n"
                 "Nodes { Master: M, 5 ms; Slaves: ; } Signals { } Frames { F: 0, M, 1 { } }\n"
                 "Schedule_tables { T { F delay 6 ms; } }",
                 "ok"},
        TextCase{"no frames and no tables",
                 "LIN_protocol_version = \"2.0\"; LIN_speed = 10 kbps;\n"
                 "Nodes { Master: M, 5 ms; Slaves: ; } Signals { } Frames { }\n"
                 "Schedule_tables { }",
                 "LDF 没有帧或调度表"},
        TextCase{"unclosed signals section",
                 "LIN_protocol_version = \"2.0\"; LIN_speed = 10 kbps;\n"
                 "Nodes { Master: M, 5 ms; Slaves: ; } Signals { S: 8, 0, M;",
                 "LDF Signals 区块不完整"},
        TextCase{"64-bit width with the largest initial value",
                 minimal("S: 64, 18446744073709551615, M;"), "ok"},
        TextCase{"8-bit initial value 256", minimal("S: 8, 256, M;", "F: 1, M, 1 { S, 0; }"),
                 "LIN 信号宽度或初值无效"},
        TextCase{"8-bit signal at start 56 of 8 bytes",
                 minimal("S: 8, 0, M;", "F: 1, M, 8 { S, 56; }"), "ok"},
        TextCase{"8-bit signal at start 57 of 8 bytes",
                 minimal("S: 8, 0, M;", "F: 1, M, 8 { S, 57; }"), "LIN 信号越界或发布节点不一致"},
        TextCase{"A at 0 and B at 7 overlap",
                 minimal("A: 8, 0, M; B: 8, 0, M;", "F: 1, M, 8 { A, 0; B, 7; }"),
                 "LIN 信号位重叠"},
        TextCase{"frame id 63", minimal("S: 8, 0, M;", "F: 63, M, 8 { S, 0; }"), "ok"},
        // LIN 1.x and 2.0 frames may leave out the length; the identifier gives 2, 4 or 8 bytes,
        // which the placement bound shows. Later versions keep the length required.
        TextCase{"version 1.3 id 48 implies 8 bytes",
                 minimal("S: 8, 0, M;", "F: 48, M { S, 56; }", "T { F delay 10 ms; }", kV13), "ok"},
        TextCase{"version 2.0 id 0x2F implies 4 bytes",
                 minimal("S: 8, 0, M;", "F: 0x2F, M { S, 24; }", "T { F delay 10 ms; }", kV20),
                 "ok"},
        TextCase{"version 2.0 id 47 holds no fifth byte",
                 minimal("S: 8, 0, M;", "F: 47, M { S, 32; }", "T { F delay 10 ms; }", kV20),
                 "LIN 信号越界或发布节点不一致"},
        TextCase{"version 1.3 id 31 holds no third byte",
                 minimal("S: 8, 0, M;", "F: 31, M { S, 9; }", "T { F delay 10 ms; }", kV13),
                 "LIN 信号越界或发布节点不一致"},
        TextCase{"version 1.3 id 64 without length",
                 minimal("S: 8, 0, M;", "F: 64, M { S, 0; }", "T { F delay 10 ms; }", kV13),
                 "LIN 帧 ID、长度或发布节点无效"},
        TextCase{"version 1.3 unknown publisher without length",
                 minimal("S: 8, 0, M;", "F: 1, X { S, 0; }", "T { F delay 10 ms; }", kV13),
                 "LIN 帧 ID、长度或发布节点无效"},
        TextCase{"version 2.1 frame without length", minimal("S: 8, 0, M;", "F: 48, M { S, 0; }"),
                 "LIN 帧头无效"},
        TextCase{"version 2.2 frame without length",
                 minimal("S: 8, 0, M;", "F: 48, M { S, 0; }", "T { F delay 10 ms; }",
                         "LIN_protocol_version = \"2.2\"; LIN_speed = 19.2 kbps;"),
                 "LIN 帧头无效"},
        TextCase{"version 1.3 frame of one field",
                 minimal("S: 8, 0, M;", "F: 48 { S, 0; }", "T { F delay 10 ms; }", kV13),
                 "LIN 帧头无效"},
        TextCase{"frame without placements", minimal("S: 8, 0, M;", "F: 1, M, 8 { }"), "ok"},
        TextCase{"6 ms at 19.2 kbit/s",
                 minimal("S: 8, 0, M;", "F: 1, M, 8 { S, 0; }", "T { F delay 6 ms; }"),
                 "LIN 调度间隔不足以容纳完整帧或超过 60 s"},
        TextCase{"6.5 ms at 19.2 kbit/s",
                 minimal("S: 8, 0, M;", "F: 1, M, 8 { S, 0; }", "T { F delay 6.5 ms; }"), "ok"},
        TextCase{"60000 ms",
                 minimal("S: 8, 0, M;", "F: 1, M, 8 { S, 0; }", "T { F delay 60000 ms; }"), "ok"},
        TextCase{"entry must fill the trimmed text",
                 minimal("S: 8, 0, M;", "F: 1, M, 8 { S, 0; }", "T { F delay 10 ms x; }"),
                 "当前仅支持无条件帧调度项：Frame delay 10 ms"},
        TextCase{"section name after an underscore is not the section",
                 "LIN_protocol_version = \"2.0\"; LIN_speed = 10 kbps; Sporadic_Nodes { Master: M, "
                 "1; Slaves: ; }",
                 "LDF 缺少 Nodes"},
        TextCase{"section name in another case is not the section",
                 "LIN_protocol_version = \"2.0\"; LIN_speed = 10 kbps; nodes { Master: M, 1; "
                 "Slaves: ; }",
                 "LDF 缺少 Nodes"},
        TextCase{"section name after a letter is not the section",
                 "LIN_protocol_version = \"2.0\"; LIN_speed = 10 kbps; éNodes { Master: M, 1; "
                 "Slaves: ; }",
                 "LDF 缺少 Nodes"},
        TextCase{"blanks of other scripts count as white space",
                 "LIN_protocol_version\u3000=\u00A0\"2.0\"; LIN_speed = 10 kbps;\n"
                 "Nodes { Master: M, 5 ms; Slaves:\u2003A\u2003; } Signals { } Frames { F: 0, A, 1 "
                 "{ } }\n"
                 "Schedule_tables { T { F\u00A0delay 6 ms\u3000; } }",
                 "ok"}),
    test::NameFromWhat{});

// The limit itself is still allowed; one byte more is refused. Padding with blanks changes nothing
// but the length, so the two outcomes differ for that reason alone.
TEST(ReadLdf, SizeLimitIsExactlyOneMebibyte) {
  std::string text = minimal();
  // resize() pads only while minimal() is shorter than the limit. With a longer text it would cut
  // the description instead.
  text.resize(kMaxLdfBytes, ' ');
  EXPECT_EQ(outcome(text), "ok");
  text.push_back(' ');
  EXPECT_EQ(outcome(text), "LDF 超过 1 MiB");
}

// A comment of a mebibyte is removed whole, however its text looks; the statements in it are
// never read (a pattern search could give up on a comment this long and leave it in place).
TEST(ReadLdf, MebibyteBlockCommentBeforeTheDescription) {
  // If any of this were read, the model would have master Ghost and speed 1. The "* /" is not a
  // closer because of its blank, and the "//" must not start a line comment while inside the
  // block.
  const std::string ghost = "LIN_speed = 1 kbps; Nodes { Master: Ghost, 1 ms; Slaves: ; } * / //\n";
  std::string text = "/*";
  while (text.size() + ghost.size() + 2 + minimal().size() <= kMaxLdfBytes) text += ghost;
  // Fills the remaining gap with stars so that the closer and minimal() end exactly at the limit.
  // The loop condition reserved room for both, so the unsigned subtraction cannot go below zero.
  // The stars also make the closer follow a long run of its own first character.
  text.append(kMaxLdfBytes - 2 - minimal().size() - text.size(), '*');
  text += "*/" + minimal();
  // Guards the arithmetic above: a longer text would be refused for its size, and a shorter one
  // would not test the largest comment that can occur.
  ASSERT_EQ(text.size(), kMaxLdfBytes);
  auto ldf = read_ldf(text);
  ASSERT_TRUE(ldf) << ldf.error().joined();
  // Master and speed both come from minimal(), which shows that no statement of the comment was
  // taken first.
  EXPECT_EQ(ldf->master, "M");
  EXPECT_EQ(ldf->speed_kbps, 19.2);
  // An unclosed comment stays; then the statements inside it are read.
  const std::string open = "/* " + minimal();
  EXPECT_EQ(outcome(open), "ok");
}

// Input and output of strip_comments() alone. It returns plain text and has no error case, so
// malformed comments are expected as text too.
struct CommentCase {
  const char* what;
  std::string text;
  std::string want;
};

class StripComments : public ::testing::TestWithParam<CommentCase> {};

// Whichever comment opens first wins, and a block ends at the first closer after it. An opener
// found inside another comment therefore has no effect.
TEST_P(StripComments, LeftmostShortestMatches) {
  EXPECT_EQ(strip_comments(GetParam().text), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StripComments,
    ::testing::Values(
        CommentCase{"none", "a = 1;", "a = 1;"},
        CommentCase{"block joins", "LIN_/* x */speed", "LIN_speed"},
        CommentCase{"shortest block", "a/*1*/b/*2*/c", "abc"},
        CommentCase{"block over lines", "a/*\n\n*/b", "ab"},
        CommentCase{"empty block", "a/**/b", "ab"},
        CommentCase{"slash star slash is no block", "a/*/b", "a/*/b"},
        CommentCase{"line keeps its line feed", "a // x\nb", "a \nb"},
        CommentCase{"line to the end", "a // x", "a "},
        CommentCase{"line inside quotes", "v = \"a//b\";\nc", "v = \"a\nc"},
        CommentCase{"line comment swallows a block opener", "a // /* x\nb */ c", "a \nb */ c"},
        CommentCase{"block swallows a line comment", "a /* // */ b", "a  b"},
        CommentCase{"unclosed block stays", "a /* b", "a /* b"},
        CommentCase{"unclosed block, later line comment", "a /* b // c\nd", "a /* b \nd"},
        CommentCase{"slash slash star is a line comment", "a //* b */ c\nd", "a \nd"},
        CommentCase{"lone slash at the end", "a /", "a /"},
        CommentCase{"multibyte text kept", "电机/* 注释 */速度 // 行\n", "电机速度 \n"}),
    test::NameFromWhat{});

TEST(StripComments, UnclosedBlockCostsOneScan) {
  // Many openers and no closer: each later "/*" must not rescan the rest.
  std::string text;
  // Makes 600,000 bytes. Scanning to the end again for each opener would read about 200,000 times
  // 300,000 bytes, or 60 billion. No time is measured, so such a change would show as a test that
  // seems to hang.
  for (int i = 0; i < 200'000; ++i) text += "/*x";
  EXPECT_TRUE(kv::test::same_text(strip_comments(text), text));
}

// The "error " prefix keeps a failure apart from a body, above all from the empty body of a
// section such as "Frames{}", which is a success.
std::string section(std::string_view text, std::string_view name) {
  auto body = ldf_section(text, name);
  return body ? std::string(*body) : "error " + body.error().joined();
}

TEST(LdfSection, BodyAndFailures) {
  // Nested braces are counted, so the body runs to the brace that matches the first one, not to
  // the next one. Its outer blanks are kept.
  EXPECT_EQ(section("A { x { y } z } B { }", "A"), " x { y } z ");
  EXPECT_EQ(section("Frames{}", "Frames"), "");
  EXPECT_EQ(section("Frames \n\t {a}", "Frames"), "a");
  // The inner pair is closed but the outer brace is not. This is a different error from a section
  // that is not there.
  EXPECT_EQ(section("Frames { a { }", "Frames"), "error LDF Frames 区块不完整");
  // Only white space may stand between the name and its brace; with another word there, the
  // section counts as missing.
  EXPECT_EQ(section("Frames x {}", "Frames"), "error LDF 缺少 Frames");
  // The name matches literally; the word boundary is the pattern's own.
  EXPECT_EQ(section("a.b {1} a+b {2}", "a+b"), "2");
  // A boundary needs a word character on exactly one side. Here "x" before "(" provides it; in the
  // next line a blank stands before "(", neither is a word character, and the name is not found.
  EXPECT_EQ(section("x(y {1}", "(y"), "1");
  EXPECT_EQ(section(" (y {1}", "(y"), "error LDF 缺少 (y");
}

// Writes each block as [head|body] without trimming, so the expected strings show exactly which
// blanks the split keeps.
std::string blocks(std::string_view body) {
  auto b = ldf_block(body);
  if (!b) return "error " + b.error().joined();
  std::string out;
  for (const Block& x : *b) out += "[" + std::string(x.head) + "|" + std::string(x.body) + "]";
  return out;
}

// Heads come out trimmed but bodies do not. The semicolon after the first block therefore opens
// the second head, while one after the last block is accepted and dropped.
TEST(LdfBlock, HeadsAndBodies) {
  // Text between two blocks belongs to the next head.
  EXPECT_EQ(blocks(" F: 1 { a; } ;\n G { b { c } } ; "), "[F: 1| a; ][;\n G| b { c } ]");
  EXPECT_EQ(blocks("  "), "");
  // The second closing brace has no opener left. It gets its own message, unlike a text that
  // merely ends too early.
  EXPECT_EQ(blocks("F { } }"), "error LDF 花括号不匹配");
  EXPECT_EQ(blocks("}"), "error LDF 花括号不匹配");
  // Both an open brace at the end and, in the next line, a head with no block after it count as
  // incomplete.
  EXPECT_EQ(blocks("F { "), "error LDF 区块不完整");
  EXPECT_EQ(blocks("F { } G"), "error LDF 区块不完整");
}

struct IntCase {
  const char* what;
  std::string text;
  std::string want;
};

class LdfInt : public ::testing::TestWithParam<IntCase> {};

TEST_P(LdfInt, Reads) {
  auto v = ldf_int(GetParam().text);
  // Success is printed as decimal whatever the input notation, so the expected column holds 60 for
  // "0x3c".
  EXPECT_EQ(v ? std::to_string(*v) : v.error().joined(), GetParam().want);
}

// Blanks are trimmed first, then the 0x prefix is taken off, then the digits are read with an
// optional plus. That order explains the odd pairs: "0x+10" leaves "+10" and gives 16, while
// "+0x1" does not start with the prefix, is read as decimal and fails at the x. "0x" leaves an
// empty string and gets that message, but a lone plus is an invalid digit. The largest value is
// 2^64 - 1, and one more is refused in both notations.
INSTANTIATE_TEST_SUITE_P(
    Table, LdfInt,
    ::testing::Values(
        IntCase{"decimal", "42", "42"}, IntCase{"trimmed", " \t42\n", "42"},
        IntCase{"plus", "+7", "7"}, IntCase{"hex lower", "0x3c", "60"},
        IntCase{"hex upper prefix", "0X3C", "60"}, IntCase{"hex plus", "0x+10", "16"},
        IntCase{"largest", "18446744073709551615", "18446744073709551615"},
        IntCase{"largest hex", "0xFFFFFFFFFFFFFFFF", "18446744073709551615"},
        IntCase{"too large", "18446744073709551616", "number too large to fit in target type"},
        IntCase{"too large hex", "0x10000000000000000", "number too large to fit in target type"},
        IntCase{"empty", "", "cannot parse integer from empty string"},
        IntCase{"prefix only", "0x", "cannot parse integer from empty string"},
        IntCase{"minus", "-1", "invalid digit found in string"},
        IntCase{"plus before prefix", "+0x1", "invalid digit found in string"},
        IntCase{"inner blank", "1 2", "invalid digit found in string"},
        IntCase{"lone plus", "+", "invalid digit found in string"}),
    test::NameFromWhat{});

}  // namespace
}  // namespace kv::lin
