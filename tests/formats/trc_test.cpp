/*
 * Feeds small TRC logs, written inline as text, to the importer and checks the frames, events or
 * error text that come back. Most tests go through one helper that imports a body from memory
 * under a fixed name, so expected errors can spell out both name and line. Header lines in the
 * body pick the version and, for version 2, the column order, so a data row has to be read against
 * the header above it. Error and status rows are placed between ordinary frames to show that their
 * neighbours still read correctly. The last test calls the importer directly to watch its progress
 * calls and a cancelled import.
 */
#include "formats/trc.h"

#include <gtest/gtest.h>

#include "helpers.h"
#include "support/case_name.h"

namespace kv::formats {
namespace {

using test::bytes_of;
using test::FailsWith;
using test::Succeeds;
using ::testing::EndsWith;

// The default name is the prefix of the expected errors: "t.trc:3: ..." is this name plus the
// 1-based line within `body`, header lines included. Changing it breaks those texts.
Result<Log> trc(const std::string& body, const std::string& name = "t.trc") {
  return import_bytes(body, name);
}

TEST(TrcRead, Version1Forms) {
  // With no version header the body reads as 1.0, whose rows have no direction field; hence
  // Dir::Unknown below. The name also has its extension in capitals.
  auto v10 = trc("1) 1.5 0123 2 AA BB\n", "old.TRC");
  ASSERT_THAT(v10, Succeeds());
  EXPECT_EQ(v10->frames[0].dir, Dir::Unknown);
  // Times in the text are milliseconds and the frame holds microseconds: 1.5 becomes 1500.
  EXPECT_EQ(v10->frames[0].original(), 1'500u);
  EXPECT_FALSE(v10->frames[0].key.extended);
  auto v11 = trc(";$FILEVERSION=1.1\n1) 1.5 Rx 00000123 2 AABB\n2) 2.0 Tx 0123 3 RTR\n");
  ASSERT_THAT(v11, Succeeds());
  // The number of digits decides this, not the value: 00000123 has eight digits and is extended,
  // while 0123 above is the same number in four and is standard.
  EXPECT_TRUE(v11->frames[0].key.extended);
  // A remote frame carries no payload; the 3 before RTR is the length it asks for.
  EXPECT_EQ(v11->frames[1].remote(), uint8_t{3});
  // `us` counts from the first frame, so 2.0 ms after a start at 1.5 ms gives 500. `original()`
  // keeps the time as written.
  EXPECT_EQ(v11->frames[1].us, 500u);
  auto v13 = trc(";$FILEVERSION=1.3\n1) 0.0005 3 Rx 0123 - 1 FF\n");
  ASSERT_THAT(v13, Succeeds());
  // Version 1.3 puts the bus number between the time and the direction, here 3.
  EXPECT_EQ(v13->frames[0].key.channel, 3);
  EXPECT_EQ(v13->frames[0].original(), 1u);  // 0.5 us rounds up
}

TEST(TrcRead, Version2Columns) {
  // The blanks around 2.1 are deliberate: the version must be recognised with them.
  std::string head = ";$FILEVERSION= 2.1 \n;$COLUMNS=N,O,T,B,I,d,R,L,D\n";
  auto log = trc(head +
                 "1 1.0 DT 2 0123 Rx - 2 AA BB\n"
                 "2 2.0 FB 1 18FEF100 Tx - 9 " +
                 std::string(24, 'C') +
                 "\n"
                 "3 3.0 RR 1 0456 Rx - 5\n"
                 "4 4.0 FE 1 0457 Rx - 1 01\n");
  ASSERT_THAT(log, Succeeds());
  const auto& f = log->frames;
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0].key, (Key{2, 0x123, false}));
  // FB marks an FD frame with the bit rate switch; the eight-digit identifier makes it extended as
  // well.
  EXPECT_TRUE(f[1].fd && f[1].brs && f[1].key.extended);
  // Column L holds a DLC, not a byte count: for FD a DLC of 9 means 12 bytes, which the 24 hex
  // digits of the row fill.
  EXPECT_EQ(f[1].data.size(), 12u);
  EXPECT_EQ(f[2].remote(), uint8_t{5});
  EXPECT_TRUE(f[3].fd && !f[3].brs);
  // With both l and L the length comes from l and no DLC table applies.
  auto both = trc(";$FILEVERSION=2.0\n;$COLUMNS=N,O,T,I,d,l,L,D\n1 1 FD 0123 Rx 9 9 " +
                  std::string(18, 'A') + "\n");
  EXPECT_THAT(both, FailsWith("t.trc:3: CAN 数据长度非法"));  // 9 bytes: a length no FD DLC has
  auto later = trc(";$FILEVERSION=2.0\n;$COLUMNS=N,O,T,I,d,l,I,D\n1 1 DT x Rx 0 0123\n");
  ASSERT_THAT(later, Succeeds());  // the later I position wins
  EXPECT_EQ(later->frames[0].key.id, 0x123u);
}

TEST(TrcRead, Failures) {
  const std::string v2 = ";$FILEVERSION=2.0\n;$COLUMNS=N,O,T,I,d,L,D\n";
  const std::pair<std::string, std::string> cases[] = {
      {";$FILEVERSION=1.2\n", "不支持的 TRC 版本 1.2"},
      {";$FILEVERSION=2.0\n1 1.0 DT 0123 Rx 0\n", "t.trc:2: TRC 缺少 T 列"},
      {v2 + "1 1.0 EC 0123 Rx 0\n", "t.trc:3: 不支持的 TRC 对象 EC"},
      {v2 + "1 1.0 EV 0123 Rx 0\n", "t.trc:3: 不支持的 TRC 对象 EV"},
      {v2 + "1 1.0 ER 0123 R 0\n", "t.trc:3: 方向无效"},
      {v2 + "1 1.0 ER Rx 04 0\n", "t.trc:3: 载荷长度不符"},
      {v2 + "1 1.0 ER - Rx 9 00 00 00 00 00 00 00 00 00\n", "t.trc:3: 帧长度超出范围"},
      {v2 + "1 1.0 dt 0123 Rx 0\n", "t.trc:3: 不支持的 TRC 对象 dt"},
      {v2 + "1 1.0 FD 0123 Rx 16\n", "t.trc:3: TRC FD DLC 无效"},
      {v2 + "1 1.0 DT\n", "日志行截断"},
      {v2 + "1 1.0 DT 0123\n", "t.trc:3: TRC 行截断"},
      {";$FILEVERSION=2.0\n;$COLUMNS=N,O,T,I,d,L\n1 1.0 DT 0123 Rx 0\n", "t.trc:3: TRC 缺少 D 列"},
      {v2 + "1 -1 DT 0123 Rx 0\n", "t.trc:3: 时间戳无效"},
      {v2 + "1 x DT 0123 Rx 0\n", "t.trc:3: invalid float literal"},
      {"1) 1.2:3 0123 0\n", "t.trc:1: invalid float literal"},  // ':' comes right after '9'
      {v2 + "1 1.0 DT 0123 Rx 2 AAB\n", "t.trc:3: 载荷长度不符"},
      {v2 + "1 1.0 DT 0X0x123 Rx 0\n", "t.trc:3: invalid digit found in string"},
      {"1) 1.0 0123\n", "日志行截断"},
      {";$FILEVERSION=1.1\n1) 1.0 Rx 0123\n", "t.trc:2: TRC 缺少 DLC"},
      {";$FILEVERSION=1.3\n1) 1.0 1 Rx\n", "t.trc:2: TRC 缺少 ID"},
      {";$FILEVERSION=1.1\n1) 1.0 Rx 0123 2\n", "t.trc:2: 载荷长度不符"},
      {";$FILEVERSION=2.0\n;$COLUMNS=N,O,T,I,d,L,X,D\n1 1.0 DT 0123 Rx 2\n", "t.trc:3: 缺少载荷"},
      {"1) 2.0 0123 0\n2) 1.0 0123 0\n", "t.trc:2: 时间早于首帧"},
      {";header only\n", "未找到 CAN 数据帧"},
      {"; ***DEC***\n", "BUSMASTER 十进制日志尚不支持，请导出 HEX 日志"},
  };
  // A text with its file and line is the whole error; one without it ends the error.
  for (const auto& [body, want] : cases)
    EXPECT_THAT(trc(body),
                want.find(':') != std::string::npos ? FailsWith(want) : FailsWith(EndsWith(want)))
        << body;
  // Times read without a float where that gives the same microseconds, and with one elsewhere.
  const std::pair<std::string, uint64_t> times[] = {
      {"0.1234", 123},
      {"0.1235", 124},
      {"0.0005", 1},
      {"7", 7'000},
      {"7.", 7'000},
      {".5", 500},
      {"123456789012.001", 123'456'789'012'001},
      {"1e3", 1'000'000},
      {"0000000000001.5", 1'500},
  };
  for (const auto& [text, us] : times) {
    auto log = trc("1) " + text + " 0123 0\n");
    ASSERT_THAT(log, Succeeds()) << text;
    // Compares the absolute time, because `us` of a first frame is 0 whatever the text says. The
    // inputs sit around the rounding point: 0.1234 ms is 123.4 and gives 123, 0.1235 ms is 123.5
    // and gives 124.
    EXPECT_EQ(log->frames[0].original(), us) << text;
  }
  // A payload of one field per byte and one of its digits run together read alike; a field of
  // three digits beside one of one is still two bytes.
  auto spread = trc("1) 1.0 0123 3 aA bB Cc\n2) 2.0 0123 3 aABbCc\n3) 3.0 0123 2 AAB B\n");
  ASSERT_THAT(spread, Succeeds());
  EXPECT_EQ(bytes_of(spread->frames[0].data), (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(spread->frames[1].data, spread->frames[0].data);
  // "AAB B" is joined to AABB before it is cut into pairs, so the uneven split does no harm.
  EXPECT_EQ(bytes_of(spread->frames[2].data), (std::vector<uint8_t>{0xAA, 0xBB}));
  // Four digits do match a length of 2, so the error is about the G and not about the length.
  EXPECT_THAT(trc("1) 1.0 0123 2 AG BB\n"), FailsWith("t.trc:1: invalid digit found in string"));
  EXPECT_THAT(trc("1) 1.0 0123 2 AA B\n"), FailsWith("t.trc:1: 载荷长度不符"));
  // Direction words are accepted in any mix of case, unlike the object type: "dt" is refused in
  // the table above.
  auto lower = trc(";$FILEVERSION=1.1\n1) 1.5 rX 0123 0\n2) 2.0 tx 0123 0\n");
  ASSERT_THAT(lower, Succeeds());
  EXPECT_EQ(lower->frames[0].dir, Dir::Rx);
  EXPECT_EQ(lower->frames[1].dir, Dir::Tx);
  // A repeated 0x prefix is accepted, though the table above refuses 0X0x123.
  auto ok = trc(v2 + "1 1.0 DT 0x0x123 Rx 0\n");
  ASSERT_THAT(ok, Succeeds());
  EXPECT_EQ(ok->frames[0].key.id, 0x123u);
}

// Error and status lines as PEAK's tools write them: version 2.0 leaves the identifier and length
// columns of both empty; version 2.1 writes "-" for the identifier and fills the length.
struct BusLineCase {
  const char* what;
  // Three rows with the error line in the middle; the test relies on that order when it indexes
  // the frames.
  std::string body;
  // 1 where the columns have no B to name a bus.
  uint16_t channel;
  Dir dir;
  std::vector<uint8_t> data;
};

class TrcErrorLine : public ::testing::TestWithParam<BusLineCase> {};

TEST_P(TrcErrorLine, BecomesAnErrorFrame) {
  const BusLineCase& c = GetParam();
  auto log = trc(c.body);
  ASSERT_THAT(log, Succeeds());
  ASSERT_EQ(log->frames.size(), 3u);
  const Frame& e = log->frames[1];
  EXPECT_TRUE(e.error);
  // These rows have no identifier, either left out or written as "-", and the key then holds id 0.
  EXPECT_EQ(e.key, (Key{c.channel, 0, false}));
  EXPECT_EQ(e.dir, c.dir);
  EXPECT_EQ(bytes_of(e.data), c.data);
  // The error line stands at 1.5 ms and the first frame at 1.0 ms.
  EXPECT_EQ(e.us, 500u);
  EXPECT_FALSE(e.fd || e.remote());
  // The frames around it read as without it.
  EXPECT_EQ(log->frames[0].key.id, 0x123u);
  EXPECT_EQ(bytes_of(log->frames[2].data), (std::vector<uint8_t>{0xAA}));
  // Only skipped lines leave a note, and an error line is kept as a frame.
  EXPECT_TRUE(log->events.empty());
}

// In the first case the row goes straight from ER to Rx, so its fields no longer line up with the
// columns and the byte count must come from the five bytes themselves. The third case has the same
// header but fills both columns, so the header alone can't tell the two shapes apart.
INSTANTIATE_TEST_SUITE_P(
    Peak, TrcErrorLine,
    ::testing::Values(BusLineCase{"version 2.0 with empty columns",
                                  ";$FILEVERSION=2.0\n;$COLUMNS=N,O,T,I,d,l,D\n"
                                  "1 1.0 DT 0123 Rx 0\n"
                                  "2 1.5 ER Rx 04 00 02 00 00\n"
                                  "3 2.0 DT 0124 Tx 1 AA\n",
                                  1,
                                  Dir::Rx,
                                  {4, 0, 2, 0, 0}},
                      BusLineCase{"version 2.1 with every column",
                                  ";$FILEVERSION=2.1\n;$COLUMNS=N,O,T,B,I,d,R,L,D\n"
                                  "1 1.0 DT 1 0123 Rx - 0\n"
                                  "2 1.5 ER 2 - Tx - 5 04 00 02 0C 21\n"
                                  "3 2.0 DT 1 0124 Tx - 1 AA\n",
                                  2,
                                  Dir::Tx,
                                  {4, 0, 2, 0x0C, 0x21}},
                      BusLineCase{"version 2.0 with an identifier dash",
                                  ";$FILEVERSION=2.0\n;$COLUMNS=N,O,T,I,d,l,D\n"
                                  "1 1.0 DT 0123 Rx 0\n"
                                  "2 1.5 ER - Rx 2 04 00\n"
                                  "3 2.0 DT 0124 Tx 1 AA\n",
                                  1,
                                  Dir::Rx,
                                  {4, 0}}),
    kv::test::NameFromWhat{});

TEST(TrcRead, StatusLinesAreSkippedWithOneNote) {
  auto log =
      trc(";$FILEVERSION=2.1\n;$COLUMNS=N,O,T,B,I,d,R,L,D\n"
          "1 1.0 DT 1 0123 Rx - 0\n"
          "2 1.1 ST 1 - Rx - 4 00 00 00 08\n"
          "3 1.2 ST 1 - Rx - 4 00 00 00 04\n"
          "4 2.0 DT 1 0124 Tx - 1 AA\n");
  ASSERT_THAT(log, Succeeds());
  ASSERT_EQ(log->frames.size(), 2u);
  EXPECT_EQ(log->frames[1].us, 1000u);
  // Two ST rows share one event, whose name carries the count.
  ASSERT_EQ(log->events.size(), 1u);
  EXPECT_EQ(log->events[0].name, "TRC · 已跳过 2 个状态行（ST）");
  // The note stands at the start of the log, not at the first skipped row, which would be 100 us
  // in.
  EXPECT_EQ(log->events[0].us, 0u);
  EXPECT_EQ(log->events[0].end, -1);
  // Version 2.0 leaves its identifier and length columns empty.
  auto v20 =
      trc(";$FILEVERSION=2.0\n;$COLUMNS=N,O,T,I,d,l,D\n1 1.0 ST Rx 00 00 00 08\n"
          "2 2.0 DT 0124 Tx 1 AA\n");
  ASSERT_THAT(v20, Succeeds());
  EXPECT_EQ(v20->frames.size(), 1u);
  EXPECT_EQ(v20->events.size(), 1u);
  // A file of status lines alone holds no frame.
  EXPECT_THAT(trc(";$FILEVERSION=2.0\n;$COLUMNS=N,O,T,I,d,l,D\n1 1.0 ST Rx 00 00 00 08\n"),
              FailsWith("未找到 CAN 数据帧"));
}

// Bus-state and error lines of versions 1.0, 1.1 and 1.3, between two frames of the version.
struct Version1LineCase {
  const char* what;
  // Carries its own line feed, unlike the three rows below, because an empty version must not add
  // a blank line.
  std::string version;  // the ";$FILEVERSION=" line, empty for 1.0
  std::string before, line, after;
  bool skipped;  // a status line; otherwise an error frame on `channel` with `id` and `data`
  // This and the two fields below are not looked at when `skipped` is set.
  uint16_t channel = 1;
  uint32_t id = 0;
  std::vector<uint8_t> data = {};
};

class TrcVersion1Line : public ::testing::TestWithParam<Version1LineCase> {};

TEST_P(TrcVersion1Line, ReadsAsTheVersion2Line) {
  const Version1LineCase& c = GetParam();
  auto log = trc(c.version + c.before + "\n" + c.line + "\n" + c.after + "\n");
  ASSERT_THAT(log, Succeeds());
  const auto& f = log->frames;
  // A skipped line leaves just its two neighbours.
  ASSERT_EQ(f.size(), c.skipped ? 2u : 3u);
  EXPECT_EQ(f.front().key.id, 0x123u);
  EXPECT_EQ(bytes_of(f.back().data), (std::vector<uint8_t>{0xAA}));
  if (c.skipped) {
    ASSERT_EQ(log->events.size(), 1u);
    EXPECT_EQ(log->events[0].name, "TRC · 已跳过 1 个状态行（ST）");
    // With the line skipped, f[1] is the frame after it, so the error checks below don't apply.
    return;
  }
  EXPECT_TRUE(log->events.empty());
  const Frame& e = f[1];
  EXPECT_TRUE(e.error);
  // Here the identifier field is kept, unlike in the version 2 error rows: 0008 gives id 8.
  EXPECT_EQ(e.key, (Key{c.channel, c.id, false}));
  // The word Error stands where the direction would be, so none is known.
  EXPECT_EQ(e.dir, Dir::Unknown);
  EXPECT_EQ(bytes_of(e.data), c.data);
  // 1349.2 ms as written; `us` would be 349200, since the first frame is at 1000.0 ms.
  EXPECT_EQ(e.original(), 1'349'200u);
  EXPECT_FALSE(e.fd || e.remote());
}

// The status rows carry FFFFFFFF, which is refused as out of range in an ordinary frame, so they
// must be recognised before that check. The 1.0 row has no Warng word to go by, and it pads its
// four bytes with dashes.
INSTANTIATE_TEST_SUITE_P(
    Peak, TrcVersion1Line,
    ::testing::Values(
        Version1LineCase{"1.0 bus heavy with dashes", "", "     1)      1000  0123  0",
                         "     2)     17540  FFFFFFFF  4  00 00 00 08 -- -- -- -- BUSHEAVY",
                         "     3)     20000  0124  1  AA", true},
        Version1LineCase{"1.1 Warng", ";$FILEVERSION=1.1\n", "     1)      1000.0  Rx  0123  0",
                         "     2)     17540.3  Warng  FFFFFFFF  4  00 00 00 08  BUSHEAVY",
                         "     3)     20000.0  Tx  0124  1  AA", true},
        Version1LineCase{"1.3 Warng", ";$FILEVERSION=1.3\n", "     1)      1000.0 1  Rx  0123 -  0",
                         "     2)     17540.3 1  Warng  FFFFFFFF -  4  00 00 00 08  BUSHEAVY",
                         "     3)     20000.0 1  Tx  0124 -  1  AA", true},
        Version1LineCase{"1.1 Error",
                         ";$FILEVERSION=1.1\n",
                         "     1)      1000.0  Rx  0123  0",
                         "     2)      1349.2  Error      0008  4  00 19 08 08",
                         "     3)     20000.0  Tx  0124  1  AA",
                         false,
                         1,
                         8,
                         {0, 0x19, 8, 8}},
        Version1LineCase{"1.3 Error on bus 2",
                         ";$FILEVERSION=1.3\n",
                         "     1)      1000.0 1  Rx  0123 -  0",
                         "     2)      1349.2 2  Error      0001 -  2  01 7F",
                         "     3)     20000.0 1  Tx  0124 -  1  AA",
                         false,
                         2,
                         1,
                         {1, 0x7F}}),
    kv::test::NameFromWhat{});

TEST(TrcRead, Version1LinesThatStayRefused) {
  // Limits of the leniency above: dashes after an ordinary identifier are still a length mismatch,
  // an unknown word is a bad direction, and an Error line must hold the bytes it declares, at most
  // 8. The last row breaks off after Warng but still counts as a status line, so the import fails
  // for want of frames.
  const std::pair<std::string, std::string> cases[] = {
      // 1.0 has no direction field: a Warng word there is no identifier.
      {"1) 1.0 Warng 4 00 00 00 08\n", "t.trc:1: invalid digit found in string"},
      {"1) 1.0 0008 4 00 00 00 08 -- -- -- --\n", "t.trc:1: 载荷长度不符"},
      {";$FILEVERSION=1.1\n1) 1.0 Event 0123 0\n", "t.trc:2: 方向无效"},
      {";$FILEVERSION=1.1\n1) 1.0 Error 0008 4 00 19\n", "t.trc:2: 载荷长度不符"},
      {";$FILEVERSION=1.1\n1) 1.0 Error 0008 9 " + std::string(18, '0') + "\n",
       "t.trc:2: 帧长度超出范围"},
      {";$FILEVERSION=1.1\n1) 1.0 Rx FFFFFFFF 0\n", "t.trc:2: CAN ID 0xFFFFFFFF 超出范围"},
      {";$FILEVERSION=1.3\n1) 1.0 1 Warng\n", "未找到 CAN 数据帧"},
  };
  for (const auto& [body, want] : cases) EXPECT_THAT(trc(body), FailsWith(want)) << body;
}

TEST(TrcRead, ProgressEvery4096LinesAndAtTheEnd) {
  std::string body;
  // 4097 is the smallest count that reaches a second periodic call. The lines share one timestamp,
  // which is accepted; only a time before the first frame is an error.
  for (int i = 0; i < 4097; ++i) body += "1) 1.0 0123 0\n";
  test::ProgressLog p;
  ASSERT_TRUE(import_bytes(body, "p.trc", p.fn()));
  ASSERT_EQ(p.calls.size(), 3u);  // lines 1 and 4097, then the end
  EXPECT_EQ(p.calls[0].done, 14u);
  EXPECT_EQ(p.calls[2].done, body.size());
  EXPECT_EQ(p.calls[2].frames, 4097u);
  test::ProgressLog stop;
  stop.stop_at = 2;
  // Stopping partway makes the import fail; the frames read so far are not returned.
  EXPECT_THAT(import_bytes(body, "p.trc", stop.fn()), FailsWith("已取消导入"));
}

}  // namespace
}  // namespace kv::formats
