#include "formats/log.h"

#include <gtest/gtest.h>

#include "formats/contexts.h"
#include "formats/formats.h"
#include "helpers.h"

namespace kv::formats {
namespace {

using test::frame;

TEST(PushFrame, KeepsFileOrderIndexAndTimeSummary) {
  Log log;
  push_frame(log, frame(2, 0x100, 10));
  push_frame(log, frame(1, 0x200, 20));
  push_frame(log, frame(2, 0x100, 15));
  ASSERT_EQ(log.frames.size(), 3u);
  EXPECT_EQ(log.frames[2].us, 15u);
  EXPECT_TRUE(log.out_of_order);
  EXPECT_EQ(log.latest_us, 20u);
  ASSERT_EQ(log.index.size(), 2u);
  EXPECT_EQ(log.index.begin()->first, (Key{1, 0x200, false}));  // channel 1 sorts first
  EXPECT_EQ(log.index.at(Key{2, 0x100, false}), (std::vector<size_t>{0, 2}));
}

TEST(PushFrame, AscendingTimesStayInOrder) {
  Log log;
  for (uint64_t t : {0, 0, 5, 9}) push_frame(log, frame(1, 1, t));
  EXPECT_FALSE(log.out_of_order);
  EXPECT_EQ(log.latest_us, 9u);
}

TEST(LogEnd, MarksExtendTheEnd) {
  Log log;
  EXPECT_EQ(log_end_us(log), 0u);
  push_frame(log, frame(1, 1, 5'000'000));
  Mark range;
  range.us = 1;
  range.end = 7'000'000;
  log.events.push_back(range);
  EXPECT_EQ(log_end_us(log), 7'000'000u);
  log.events.clear();
  Mark point;
  point.us = 6'000'000;
  point.end = -1;
  log.events.push_back(point);
  EXPECT_EQ(log_end_us(log), 6'000'000u);
  Mark b;
  b.us = 0;
  b.end = -5;
  b.cursor_b = 8'000'000;
  log.events.push_back(b);
  EXPECT_EQ(log_end_us(log), 8'000'000u);
}

TEST(Contexts, WrapFailuresAndPassSuccess) {
  Result<int> ok = 5;
  EXPECT_EQ(*channel_error(ok, 3, "COM7"), 5);
  Result<int> bad = fail("open failed");
  EXPECT_EQ(channel_error(bad, 3, "COM7").error().joined(), "CAN 3 · COM7: open failed");
  auto chained = missing_log_error(blf_object_error(bad, 12, 100), "a.blf");
  EXPECT_EQ(chained.error().joined(), "缺少日志 · a.blf: 对象 #12 · 类型 100: open failed");
  EXPECT_EQ(blf_object_error(bad, 1).error().joined(), "对象 #1: open failed");
  EXPECT_EQ(container_error(bad, 144, ContainerPart::Header).error().outermost(),
            "偏移 144 · 容器头截断");
  EXPECT_EQ(container_error(bad, 144, ContainerPart::Body).error().outermost(),
            "偏移 144 · 容器截断");
  EXPECT_EQ(expression_error(bad, "tx1").error().outermost(), "tx1 表达式无效");
  Result<void> v = fail("x");
  EXPECT_EQ(with_context(v, [] { return std::string("ctx"); }).error().joined(), "ctx: x");
}

struct DetectCase {
  std::string prefix;
  std::string name;
  std::optional<std::string_view> want;
};

TEST(DetectLogFormat, Table) {
  const std::string pcap_le("\xD4\xC3\xB2\xA1", 4);
  const std::vector<DetectCase> cases = {
      {pcap_le + "BUSMASTER", "x.trc", "pcap"},
      {std::string("\xA1\xB2\xC3\xD4", 4), "x", "pcap"},
      {std::string("\x4D\x3C\xB2\xA1", 4), "x", "pcap"},
      {std::string("\xA1\xB2\x3C\x4D", 4), "x", "pcap"},
      {std::string("\x0A\x0D\x0D\x0A", 4), "cap.pcapng", std::nullopt},
      {"", "empty.TRC", "trc"},
      {"ab", "x.Trc", "trc"},
      {"***BUSMASTER Ver 3.2***", "x.asc", "busmaster"},
      {"x <Time><Tx/Rx> y", "x.asc", "busmaster"},
      {"busmaster Busmaster", "x.asc", std::nullopt},
      {";$FILEVERSION=2.0", "x.asc", "trc"},
      {"BUSMASTER ;$FILEVERSION=1.1", "x", "busmaster"},
      {"date", "x.trc.asc", std::nullopt},
      {std::string("\xFF\xFE", 2) + ";$FILEVERSION=1.1", "x", "trc"},  // lossy text still searched
      // A BLF file is never taken for a text trace, whatever its payload holds.
      {std::string("LOGG") + std::string(60, '\0') + ";$FILEVERSION=1.1", "x.blf", std::nullopt},
      {std::string("LOGG") + "BUSMASTER", "x.trc", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_log_format(c.prefix, c.name), c.want) << c.prefix;
  std::string late(8192, ' ');
  late += "BUSMASTER";
  ByteStream s = ByteStream::memory(late);
  EXPECT_EQ(detect_log_format(*s.prefix(), "x.asc"), std::nullopt);
}

}  // namespace
}  // namespace kv::formats
