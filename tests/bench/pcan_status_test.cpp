#include "bench/pcan_status.h"

#include <gtest/gtest.h>

#include "support/fails_with.h"

namespace kv::devices {
namespace {

using kv::test::FailsWith;

TEST(PcanStatusText, ExactCodesBeforeSingleBits) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "正常"},
      {0x400, "通道已占用"},
      {0x800, "通道已占用"},
      {0xC00, "驱动错误"},
      {0x1400, "设备或通道无效，请检查 USB 连接"},
      {0x1C00, "设备或通道无效，请检查 USB 连接"},
      {0x4000, "参数不受支持或无效"},
      {0x8000, "参数不受支持或无效"},
      {0x4000000, "通道未初始化或已断开"},
      {0x4000010, "Bus-Off，请检查接线与波特率"},
      {0x40004, "错误被动，请检查终端与应答节点"},
      {0x8 | 0x4, "BUSHEAVY，请检查应答节点、速率与接线"},
      {0x4 | 0x2, "总线错误警告"},
      {0x40, "接收溢出"},
      {0x2 | 0x1, "接收溢出"},
      {0x80, "发送队列已满"},
      {0x20, "驱动错误"},
  };
  for (auto [code, text] : cases) EXPECT_EQ(pcan_status_text(code), text) << std::hex << code;
  EXPECT_EQ(pcan_status_error(0x4000).joined(), "PCAN-Basic 参数不受支持或无效 (0x00004000)");
}

PcanState state(bool silent) {
  PcanState s;
  s.silent = silent;
  s.port = 0x51;
  s.rate = 500;
  return s;
}

TEST(CheckPcanStatus, CountsChangesOnce) {
  PcanState s = state(true);
  EXPECT_EQ(check_pcan_status(s, 0).value(), std::nullopt);
  EXPECT_EQ(s.warnings, 0u);
  EXPECT_EQ(check_pcan_status(s, 0x4).value(), "PCAN · 总线错误警告 (0x00000004)");
  EXPECT_EQ(s.warnings, 1u);
  EXPECT_EQ(check_pcan_status(s, 0x4).value(), std::nullopt);
  EXPECT_EQ(s.warnings, 1u);
  EXPECT_EQ(check_pcan_status(s, 0).value(), "PCAN · 正常 (0x00000000)");
  EXPECT_EQ(s.warnings, 1u);
  EXPECT_EQ(s.state, "正常");
}

TEST(CheckPcanStatus, EveryOverrunIsAChange) {
  PcanState s = state(true);
  EXPECT_TRUE(*check_pcan_status(s, 0x2));
  EXPECT_TRUE(*check_pcan_status(s, 0x2));
  EXPECT_EQ(s.overruns, 2u);
  EXPECT_EQ(s.warnings, 2u);
  EXPECT_EQ(s.state, "接收溢出");
}

TEST(CheckPcanStatus, TransmittingChannelsTolerateNothing) {
  PcanState loud = state(false);
  EXPECT_THAT(check_pcan_status(loud, 0x4), FailsWith("PCAN-Basic 总线错误警告 (0x00000004)"));
  EXPECT_EQ(loud.warnings, 1u);
  EXPECT_EQ(loud.state, "总线错误警告");
  PcanState quiet = state(true);
  EXPECT_THAT(check_pcan_status(quiet, 0x400), FailsWith("PCAN-Basic 通道已占用 (0x00000400)"));
  EXPECT_TRUE(check_pcan_status(quiet, 0x40010));
}

}  // namespace
}  // namespace kv::devices
