/*
 * Checks the reader for BUSMASTER text logs through import_bytes: the accepted spellings of a
 * frame line, times across midnight, and the message for each kind of bad line. The bm helper puts
 * the two header lines in front, so the tests give just the body. Errors in a line carry its
 * number, while errors about the whole file do not.
 */
#include "formats/busmaster.h"

#include <gtest/gtest.h>

#include "helpers.h"

namespace kv::formats {
namespace {

using test::bytes_of;
using test::FailsWith;
using test::Succeeds;

// The two header lines make the first body line number 3, as in the messages expected below.
Result<Log> bm(const std::string& body, const Progress& p = {}) {
  return import_bytes("***BUSMASTER Ver 3.2.2***\n***HEX***\n" + body, "b.log", p);
}

TEST(BusmasterRead, FrameLines) {
  // The odd spellings are accepted on purpose: a lower-case tx, data bytes run together, a doubled
  // 0x, a byte order mark before a line and an upper-case S.
  auto log =
      bm("<Time><Tx/Rx><Channel><CAN ID><Type><DLC><DataBytes>\n"
         "14:35:02:1234 Rx 1 0x123 s 2 AA BB\n"
         "14:35:02:1334 tx 2 0x18FEF100 x 3 AABB CC\n"
         "14:35:02:1434 Rx 1 0x0x7 xr 4\n"
         "\xEF\xBB\xBF  14:35:03:0000 Rx 1 0x100 S 0  \n");
  ASSERT_THAT(log, Succeeds());
  const auto& f = log->frames;
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0].key, (Key{1, 0x123, false}));
  EXPECT_EQ(f[0].us, 0u);
  // The last part of the time counts steps of 100 µs, so 1234 is 123'400 µs. The frame time starts
  // at 0 with the first frame, and the clock time is kept as the original.
  EXPECT_EQ(f[0].original(), ((14 * 3600 + 35 * 60 + 2) * 1'000'000ull) + 123'400);
  EXPECT_EQ(f[1].dir, Dir::Tx);
  // 1334 - 1234 = 100 steps of 100 µs.
  EXPECT_EQ(f[1].us, 10'000u);
  EXPECT_TRUE(f[1].key.extended);
  EXPECT_EQ(bytes_of(f[1].data), (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(f[2].key, (Key{1, 7, true}));
  EXPECT_EQ(f[2].remote(), uint8_t{4});
  EXPECT_TRUE(f[3].data.empty());
  EXPECT_EQ(f[0].source, "b.log");
}

TEST(BusmasterRead, MidnightAndSmallJumpsBack) {
  auto log = bm("23:59:59:9999 Rx 1 1 s 0\n00:00:00:0001 Rx 1 1 s 0\n");
  ASSERT_THAT(log, Succeeds());
  // From the last step of the day to the first one after midnight is two steps, or 200 µs.
  EXPECT_EQ(log->frames[1].us, 200u);
  // Eleven hours back is not taken for midnight, so the second frame would lie before the first
  // and is refused.
  auto back = bm("12:00:00:0000 Rx 1 1 s 0\n01:00:00:0000 Rx 1 1 s 0\n");
  EXPECT_THAT(back, FailsWith("b.log:4: 时间早于首帧"));
}

TEST(BusmasterRead, Failures) {
  // Some cases fix the order of checks. In "0x 1 s 0" the space makes 1 the type, which is refused
  // before the empty number after 0x is noticed. 800 is one above 7FF, the highest standard
  // identifier.
  const std::pair<std::string, std::string> cases[] = {
      {"1:2:3:4 Rx 1 1 e 0\n", "b.log:3: 不支持的 BUSMASTER 帧类型"},
      {"1:2:3:4 Rx 1 1 s 9\n", "b.log:3: 帧长度超出范围"},
      {"1:2:3:4 Rx 1 1 s\n", "b.log:3: BUSMASTER 行截断"},
      {"1:2:3 Rx 1\n", "b.log:3: 日志行截断"},
      {"1:2:3 Rx 1 1 s 0\n", "b.log:3: BUSMASTER 时间戳无效"},
      {"24:0:0:0 Rx 1 1 s 0\n", "b.log:3: BUSMASTER 时间戳无效"},
      {"1:2:3:10000 Rx 1 1 s 0\n", "b.log:3: BUSMASTER 时间戳无效"},
      {"1::3:4 Rx 1 1 s 0\n", "b.log:3: cannot parse integer from empty string"},
      {"1:x:3:4 Rx 1 1 s 0\n", "b.log:3: invalid digit found in string"},
      {"1:2:3:4 Rr 1 1 s 0\n", "b.log:3: 方向无效"},
      {"1:2:3:4 Rx 1 1 s 2 AA\n", "b.log:3: 载荷长度不符"},
      {"1:2:3:4 Rx 1 1 s 1 GG\n", "b.log:3: invalid digit found in string"},
      {"1:2:3:4 Rx 1 0x 1 s 0\n", "b.log:3: 不支持的 BUSMASTER 帧类型"},
      {"1:2:3:4 Rx 1 0x s 0\n", "b.log:3: cannot parse integer from empty string"},
      {"1:2:3:4 Rx 1 800 s 0\n", "b.log:3: CAN ID 0x800 超出范围"},
      {"***DEC***\n", "BUSMASTER 十进制日志尚不支持，请导出 HEX 日志"},
      {"", "未找到 CAN 数据帧"},
  };
  for (const auto& [body, want] : cases) EXPECT_THAT(bm(body), FailsWith(want)) << body;
  // One byte more than 1 MiB in a single line.
  EXPECT_THAT(import_bytes("***BUSMASTER***\n" + std::string(1'048'577, 'a'), "b.log"),
              FailsWith("日志行过长"));
  // C3 opens a two-byte UTF-8 sequence, and 28 can't continue it.
  EXPECT_THAT(import_bytes("***BUSMASTER***\n\xC3\x28\n", "b.log"),
              FailsWith("stream did not contain valid UTF-8"));
}

}  // namespace
}  // namespace kv::formats
