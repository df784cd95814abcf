#include "bench/slcan.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/text.h"
#include "memory_port.h"
#include "records/hex.h"
#include "support/case_name.h"
#include "support/fails_with.h"

namespace kv::devices {
namespace {

using kv::test::FailsWith;
using kv::test::Succeeds;
using testing::MemoryPort;
using testing::PortLog;

const SharedText kSource("SLCAN");

// ---- one line each way ----

struct LineCase {
  const char* line;
  const char* frame;  // "<id hex> <x|s> <r<dlc>|payload hex>", or nullptr
  const char* error;
};

const LineCase kLines[] = {
    {"t1230", "123 s", nullptr},
    {"t1232AABB", "123 s AA BB", nullptr},
    {"t1232aabb", "123 s AA BB", nullptr},
    {"t1232AABB1234", "123 s AA BB", nullptr},
    {"T1ABCDEF00", "1ABCDEF0 x", nullptr},
    {"T1abcdef0811223344556677880000", "1ABCDEF0 x 11 22 33 44 55 66 77 88", nullptr},
    {"r1238", "123 s r8", nullptr},
    {"R1ABCDEF04", "1ABCDEF0 x r4", nullptr},
    {"r1238FFFF", "123 s r8", nullptr},
    {"t+1F0", "1F s", nullptr},
    {"t1231+F", "123 s 0F", nullptr},
    {"t1232AA", nullptr, "SLCAN 载荷长度无效"},
    {"t1230AB", nullptr, "SLCAN 载荷长度无效"},
    {"t1239", nullptr, "SLCAN DLC 超出范围"},
    {"t123A", nullptr, "SLCAN DLC 超出范围"},
    {"t123G", nullptr, "invalid digit found in string"},
    {"t1230GHIJ", nullptr, "invalid digit found in string"},
    {"t12G0", nullptr, "invalid digit found in string"},
    {"t1231GG", nullptr, "invalid digit found in string"},
    {"t1231++", nullptr, "invalid digit found in string"},
    {"x", nullptr, "SLCAN 帧标识无效"},
    {"", nullptr, "SLCAN 空行"},
    {"t12", nullptr, "SLCAN 帧截断"},
    {"T1234567", nullptr, "SLCAN 帧截断"},
    {"t8001FF", nullptr, "CAN ID 0x800 超出范围"},
    {"t12\xC3\xA9", nullptr, "SLCAN 数据不是 ASCII"},
};

std::string describe(const Frame& f) {
  std::string s = fmt::format("{:X} {}", f.key.id, f.key.extended ? 'x' : 's');
  if (f.remote()) s += fmt::format(" r{}", *f.remote());
  if (!f.data.empty()) s += " " + hex_bytes(f.data.span());
  return s;
}

TEST(SlcanLine, ReadsEachLineKind) {
  for (const LineCase& c : kLines) {
    auto f = parse_slcan_line(c.line, 7, 4242, kSource);
    if (!c.frame) {
      EXPECT_THAT(f, FailsWith(c.error)) << c.line;
      continue;
    }
    ASSERT_THAT(f, Succeeds()) << c.line;
    EXPECT_EQ(describe(*f), c.frame) << c.line;
    EXPECT_EQ(f->key.channel, 7);
    EXPECT_EQ(f->us, 4242u);
    EXPECT_EQ(f->original(), 4242u);
    EXPECT_EQ(f->dir, Dir::Rx);
    EXPECT_FALSE(f->fd || f->brs || f->error);
    EXPECT_TRUE(f->source.shares_with(kSource));
  }
}

Frame frame(Key key, Payload data, std::optional<uint8_t> remote = std::nullopt) {
  Frame f;
  f.key = key;
  f.data = std::move(data);
  f.set_remote(remote);
  f.dir = Dir::Tx;
  return f;
}

TEST(SlcanLine, WritesUpperCaseWithLeadingZeros) {
  EXPECT_EQ(format_slcan_line(frame({9, 0x12, false}, {0x01, 0xAB}))->view(), "t012201AB\r");
  EXPECT_EQ(format_slcan_line(frame({1, 0x1ABCDEF0, true}, {}, 8))->view(), "R1ABCDEF08\r");
  EXPECT_EQ(format_slcan_line(frame({1, 0x7FF, false}, {}, 0))->view(), "r7FF0\r");
  EXPECT_EQ(format_slcan_line(frame({1, 0x5, true}, {1, 2, 3, 4, 5, 6, 7, 8}))->view(),
            "T0000000580102030405060708\r");
  Frame fd = frame({1, 1, false}, {1});
  fd.fd = true;
  Frame brs = frame({1, 1, false}, {1});
  brs.brs = true;
  Frame error = frame({1, 1, false}, {1});
  error.error = true;
  for (const Frame& f : {fd, brs, error})
    EXPECT_THAT(format_slcan_line(f), FailsWith("SLCAN 仅支持经典 CAN 数据帧和远程帧"));
}

// ---- opening: the three commands ----

Config config(bool silent = false) {
  Config c;
  c.driver = "slcan";
  c.endpoint = "mem";
  c.channel = 2;
  c.rate = 500;
  c.silent = silent;
  return c;
}

struct OpenCase {
  const char* what;
  const char* answers;  // per command C, S6, O: the adapter's bytes, "|"-separated
  const char* error;    // nullptr: opens
};

const OpenCase kOpens[] = {
    {"every command accepted", "\r|\r|\r", nullptr},
    {"C refused on a closed channel", "\a|\r|\r", nullptr},
    {"rate refused", "\r|\a|\r", "SLCAN 拒绝配置命令 S6"},
    {"open refused", "\r|\r|\a", "SLCAN 拒绝配置命令 O"},
    {"stale frame lines skipped", "t1230\r\r|xyz\r\r|z\r\r", nullptr},
    {"a stale line's CR is not the answer", "\r|t1230\r\a|\r", "SLCAN 拒绝配置命令 S6"},
    {"a stale line without an answer", "\r|\r|z\r", "SLCAN 配置无应答，不能确认模式"},
    {"no answer", "\r||\r", "SLCAN 配置无应答，不能确认模式"},
};

class SlcanOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(SlcanOpen, AnswersDecide) {
  PortLog log;
  std::vector<std::string> answers;
  for (auto part : split_at(GetParam().answers, '|')) answers.emplace_back(part);
  size_t n = 0;
  log.adapter = [&](const std::string&) { return n < answers.size() ? answers[n++] : ""; };
  auto d = slcan_start(config(), std::make_unique<MemoryPort>(log));
  if (!GetParam().error) {
    ASSERT_THAT(d, Succeeds());
    EXPECT_EQ(log.output, "C\rS6\rO\r");
    d->reset();
    EXPECT_EQ(log.output, "C\rS6\rO\r\rC\r");
    return;
  }
  EXPECT_THAT(d, FailsWith(GetParam().error));
  // A failed open closes the CAN channel again, unsent output dropped first.
  EXPECT_TRUE(log.output.ends_with("\r\rC\r")) << log.output;
  EXPECT_EQ(log.discards, (std::vector<std::string>{"both", "output"}));
}

INSTANTIATE_TEST_SUITE_P(Commands, SlcanOpen, ::testing::ValuesIn(kOpens),
                         kv::test::NameFromWhat());

TEST(SlcanOpenSteps, ListenOnlyOpensWithL) {
  PortLog log;
  log.adapter = [](const std::string&) { return "\r"; };
  auto d = slcan_start(config(true), std::make_unique<MemoryPort>(log));
  ASSERT_THAT(d, Succeeds());
  EXPECT_EQ(log.output, "C\rS6\rL\r");
}

TEST(SlcanOpenSteps, EachRateHasItsCommand) {
  const std::pair<uint32_t, const char*> rates[] = {{10, "S0"},  {20, "S1"},  {50, "S2"},
                                                    {100, "S3"}, {125, "S4"}, {250, "S5"},
                                                    {500, "S6"}, {800, "S7"}, {1000, "S8"}};
  for (auto [rate, command] : rates) {
    PortLog log;
    log.adapter = [](const std::string&) { return "\r"; };
    Config c = config();
    c.rate = rate;
    ASSERT_THAT(slcan_start(c, std::make_unique<MemoryPort>(log)), Succeeds());
    EXPECT_EQ(log.output.substr(2, 3), std::string(command) + "\r");
  }
  PortLog log;
  Config c = config();
  c.rate = 33;
  EXPECT_THAT(slcan_start(c, std::make_unique<MemoryPort>(log)), FailsWith("SLCAN 速率无效"));
  EXPECT_EQ(log.output, "");
}

TEST(SlcanOpenSteps, FdIsRefusedBeforeThePortIsTouched) {
  Config c = config();
  c.fd = true;
  c.endpoint = "/nonexistent/port";
  EXPECT_THAT(slcan_open(c), FailsWith("SLCAN 不支持 CAN FD"));
  c.fd = false;
  EXPECT_THAT(slcan_open(c), FailsWith("No such file or directory"));
}

TEST(SlcanOpenSteps, PortFailuresAreItsTexts) {
  PortLog discard;
  discard.fail_discard = "无法清空";
  EXPECT_THAT(slcan_start(config(), std::make_unique<MemoryPort>(discard)), FailsWith("无法清空"));
  PortLog write;
  write.fail_write = "写入失败";
  EXPECT_THAT(slcan_start(config(), std::make_unique<MemoryPort>(write)), FailsWith("写入失败"));
}

TEST(SlcanOpenSteps, OutputThatNeverLeavesEndsTheWait) {
  PortLog log;
  log.stuck_output = true;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(slcan_start(config(), std::make_unique<MemoryPort>(log)),
              FailsWith("SLCAN 配置无应答，不能确认模式"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // Closing waited one write time-out for the close command, then dropped it.
  EXPECT_EQ(log.discards, (std::vector<std::string>{"both", "output", "output"}));
}

// ---- an open device ----

class SlcanDeviceTest : public ::testing::Test {
 protected:
  SlcanDeviceTest() : device(std::make_unique<MemoryPort>(log), 3) {}
  std::optional<Frame> next(uint64_t now = 10) {
    auto r = device.receive(now);
    EXPECT_THAT(r, Succeeds());
    return r ? *r : std::nullopt;
  }
  PortLog log;
  SlcanDevice device;
};

TEST_F(SlcanDeviceTest, IdlePortIsNotRead) {
  EXPECT_EQ(next(), std::nullopt);
  EXPECT_EQ(log.waiting_calls, 1u);
  EXPECT_TRUE(log.reads.empty());
}

TEST_F(SlcanDeviceTest, OneFramePerCallAcknowledgementsSkipped) {
  log.input = "z\rt1230\r\rZ\rt3211AA\rt12";
  auto a = next(1);
  auto b = next(2);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(describe(*a), "123 s");
  EXPECT_EQ(describe(*b), "321 s AA");
  EXPECT_EQ(b->key.channel, 3);
  EXPECT_EQ(b->us, 2u);
  EXPECT_EQ(next(), std::nullopt);
  // The rest of a line waits for its CR.
  log.input = "32AABB\r";
  auto c = next();
  ASSERT_TRUE(c);
  EXPECT_EQ(describe(*c), "123 s AA BB");
  ASSERT_EQ(log.reads.size(), 2u);
  EXPECT_EQ(log.reads[0], 22u);  // what was waiting, no more
}

TEST_F(SlcanDeviceTest, ReadsAtMost4096BytesAtATime) {
  for (int i = 0; i < 1000; ++i) log.input += "t1230\r";
  EXPECT_TRUE(next());
  EXPECT_EQ(log.reads.back(), 4096u);
}

TEST_F(SlcanDeviceTest, BelFailsTheCallAndDropsTheRestOfTheRead) {
  log.input = "t1230\r\at1231AA\rt3210\r";
  EXPECT_THAT(device.receive(1), FailsWith("SLCAN 设备拒绝命令或发送失败"));
  auto kept = next();  // the line completed before the BEL
  ASSERT_TRUE(kept);
  EXPECT_EQ(describe(*kept), "123 s");
  EXPECT_EQ(next(), std::nullopt);
}

TEST_F(SlcanDeviceTest, LinesUpTo128Bytes) {
  log.input = std::string(128, 'x') + "\r";
  EXPECT_THAT(device.receive(1), FailsWith("SLCAN 帧标识无效"));
  log.input = std::string(129, 'x') + "\r";
  EXPECT_THAT(device.receive(1), FailsWith("SLCAN 行过长"));
}

TEST_F(SlcanDeviceTest, LinesMustBeUtf8) {
  log.input = "t1\xFF\x30\r";
  EXPECT_THAT(device.receive(1), FailsWith("stream did not contain valid UTF-8"));
  log.input = "t123\xE2\x82\xAC\rt1230\r";
  EXPECT_THAT(device.receive(1), FailsWith("SLCAN 数据不是 ASCII"));
  EXPECT_TRUE(next());  // the device stays usable
}

TEST_F(SlcanDeviceTest, PortErrorsAreTheResult) {
  log.fail_waiting = "端口已断开";
  EXPECT_THAT(device.receive(1), FailsWith("端口已断开"));
  log.fail_waiting.reset();
  log.input = "t1230\r";
  log.fail_read = "读取失败";
  EXPECT_THAT(device.receive(1), FailsWith("读取失败"));
}

TEST_F(SlcanDeviceTest, SendChecksTheFrameAndWritesItsLine) {
  ASSERT_THAT(device.send(frame({200, 0x12, false}, {0x01, 0xAB})), Succeeds());
  EXPECT_EQ(log.output, "t012201AB\r");
  EXPECT_THAT(device.send(frame({1, 0x800, false}, {})), FailsWith("CAN ID 0x800 超出范围"));
  Frame fd = frame({1, 1, false}, {1});
  fd.fd = true;
  EXPECT_THAT(device.send(fd), FailsWith("SLCAN 仅支持经典 CAN 数据帧和远程帧"));
  EXPECT_EQ(log.output, "t012201AB\r");
}

TEST_F(SlcanDeviceTest, ClearDropsUnsentOutputAndKeepsReceivedLines) {
  log.input = "t1230\rt3210\r";
  ASSERT_TRUE(next());
  ASSERT_THAT(device.clear(), Succeeds());
  EXPECT_EQ(log.discards, std::vector<std::string>{"output"});
  auto kept = next();
  ASSERT_TRUE(kept);
  EXPECT_EQ(describe(*kept), "321 s");
}

}  // namespace
}  // namespace kv::devices
