#include "protocols/j1939/frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/hex.h"
#include "support/case_name.h"

namespace kv::j1939 {
namespace {

Config config(uint32_t pgn, uint8_t destination, size_t size, uint8_t priority = 3,
              uint8_t source = 0x00) {
  Config c;
  c.channel = 1;
  c.pgn = pgn;
  c.source = source;
  c.destination = destination;
  c.priority = priority;
  for (size_t i = 0; i < size; ++i) c.data.push_back(static_cast<uint8_t>(i + 1));
  return c;
}

// "<us> <id> <data>" per frame.
std::vector<std::string> lines(const formats::Log& log) {
  std::vector<std::string> out;
  for (const Frame& f : log.frames) {
    char id[16];
    std::snprintf(id, sizeof id, "%08X", f.key.id);
    out.push_back(std::to_string(f.us) + " " + id + " " + hex_bytes(f.data.span()));
  }
  return out;
}

TEST(J1939Frames, SingleFramePdu2Unpadded) {
  const formats::Log log = j1939_frames(config(0xF004, 255, 8)).value();
  ASSERT_EQ(log.frames.size(), 1u);
  const Frame& f = log.frames[0];
  EXPECT_EQ(f.key, (Key{1, (3u << 26) | (0xF004u << 8), true}));
  EXPECT_EQ(f.us, 0u);
  EXPECT_EQ(f.original(), 0u);
  EXPECT_EQ(f.dir, Dir::Tx);
  EXPECT_FALSE(f.fd || f.brs || f.error || f.remote());
  EXPECT_EQ(f.source, "J1939");
  EXPECT_EQ(hex_bytes(f.data.span()), "01 02 03 04 05 06 07 08");
  EXPECT_EQ(log.index.size(), 1u);
}

TEST(J1939Frames, SingleFramePdu1CarriesDestinationAndPadding) {
  const formats::Log log = j1939_frames(config(0xEF00, 0x21, 3, 6, 0x80)).value();
  EXPECT_EQ(lines(log), std::vector<std::string>{"0 18EF2180 01 02 03 FF FF FF FF FF"});
}

TEST(J1939Frames, BamBroadcastOfNineBytes) {
  const formats::Log log = j1939_frames(config(0xFEF1, 255, 9, 7, 0x11)).value();
  EXPECT_EQ(lines(log), (std::vector<std::string>{
                            "0 1CECFF11 20 09 00 02 FF F1 FE 00",
                            "50000 1CEBFF11 01 01 02 03 04 05 06 07",
                            "100000 1CEBFF11 02 08 09 FF FF FF FF FF",
                        }));
}

TEST(J1939Frames, LargestBamHas255Packets) {
  const formats::Log log = j1939_frames(config(0x1FEF1, 255, 1785)).value();
  ASSERT_EQ(log.frames.size(), 256u);
  EXPECT_EQ(hex_bytes(log.frames[0].data.span()), "20 F9 06 FF FF F1 FE 01");
  EXPECT_EQ(log.frames.back().data[0], 255);
  EXPECT_EQ(log.frames.back().us, 255u * 50'000);
  EXPECT_EQ(log.frames.back().data[7], static_cast<uint8_t>(1785));
}

struct RefusalCase {
  const char* what;
  Config config;
  std::string want;
};

class J1939Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(J1939Refusals, FirstFailedCheck) {
  auto log = j1939_frames(GetParam().config);
  ASSERT_FALSE(log);
  EXPECT_EQ(log.error().joined(), GetParam().want);
}

Config with_channel(Config c, uint16_t channel) {
  c.channel = channel;
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Table, J1939Refusals,
    ::testing::Values(
        RefusalCase{"empty data", config(0xF004, 255, 0), "J1939 通道、源地址或数据长度无效"},
        RefusalCase{"1786 bytes", config(0xF004, 255, 1786), "J1939 通道、源地址或数据长度无效"},
        RefusalCase{"source 254", config(0xF004, 255, 8, 3, 254),
                    "J1939 通道、源地址或数据长度无效"},
        RefusalCase{"source 255", config(0xF004, 255, 8, 3, 255),
                    "J1939 通道、源地址或数据长度无效"},
        RefusalCase{"channel 0", with_channel(config(0xF004, 255, 8), 0),
                    "J1939 通道、源地址或数据长度无效"},
        RefusalCase{"channel 257", with_channel(config(0xF004, 255, 8), 257),
                    "J1939 通道、源地址或数据长度无效"},
        RefusalCase{"pgn above 18 bits", config(0x40000, 255, 8), "J1939 PGN 或优先级无效"},
        RefusalCase{"priority 8", config(0xF004, 255, 8, 8), "J1939 PGN 或优先级无效"},
        RefusalCase{"PDU1 low byte", config(0xEF10, 0x21, 8), "PDU1 PGN 的最低字节必须为 0"},
        RefusalCase{"PDU2 to a node", config(0xF004, 0x10, 8),
                    "PDU2 是广播 PGN，目标地址必须为 255"},
        RefusalCase{"PDU1 multi-frame to a node", config(0xEF00, 0x21, 9),
                    "主动多包发送当前支持 BAM 广播；点对点 RTS/CTS 请使用协议脚本"}),
    test::NameFromWhat{});

struct NameCase {
  const char* what;
  std::string text;
  std::string want;  // the claim's data, or the error text
};

class J1939Names : public ::testing::TestWithParam<NameCase> {};

TEST_P(J1939Names, AddressClaim) {
  auto log = parse_j1939_name(2, 0x80, GetParam().text);
  if (!log) {
    EXPECT_EQ(log.error().joined(), GetParam().want);
    return;
  }
  ASSERT_EQ(log->frames.size(), 1u);
  EXPECT_EQ(log->frames[0].key, (Key{2, 0x18EEFF80, true}));
  EXPECT_EQ(hex_bytes(log->frames[0].data.span()), GetParam().want);
}

const std::string kName = "NAME 必须是 64 位十六进制值: ";

INSTANTIATE_TEST_SUITE_P(
    Table, J1939Names,
    ::testing::Values(
        NameCase{"sixteen digits", "8000000000000001", "01 00 00 00 00 00 00 80"},
        NameCase{"lower-case prefix", "0x8000000000000001", "01 00 00 00 00 00 00 80"},
        NameCase{"repeated prefixes", "0x0x0x1", "01 00 00 00 00 00 00 00"},
        NameCase{"plus sign", "+aBcD", "CD AB 00 00 00 00 00 00"},
        NameCase{"prefix then plus", "0x+1", "01 00 00 00 00 00 00 00"},
        NameCase{"seventeen digits with a leading zero", "0FFFFFFFFFFFFFFFF",
                 "FF FF FF FF FF FF FF FF"},
        NameCase{"upper-case prefix", "0X1", kName + "invalid digit found in string"},
        NameCase{"too large", "11111111111111111" + std::string(16, '0'),
                 kName + "number too large to fit in target type"},
        NameCase{"seventeen significant digits", "10000000000000000",
                 kName + "number too large to fit in target type"},
        NameCase{"empty", "", kName + "cannot parse integer from empty string"},
        NameCase{"prefix only", "0x", kName + "cannot parse integer from empty string"},
        NameCase{"lone sign", "+", kName + "invalid digit found in string"},
        NameCase{"minus", "-1", kName + "invalid digit found in string"},
        NameCase{"blank", " 1", kName + "invalid digit found in string"}),
    test::NameFromWhat{});

TEST(J1939Names, ClaimSourceIsChecked) {
  auto log = parse_j1939_name(1, 254, "1");
  ASSERT_FALSE(log);
  EXPECT_EQ(log.error().joined(), "J1939 通道、源地址或数据长度无效");
  // The NAME is read before the claim is built.
  EXPECT_EQ(parse_j1939_name(1, 254, "x").error().joined(),
            kName + "invalid digit found in string");
}

TEST(J1939Id, DecodeHeader) {
  EXPECT_EQ(decode_id(0x18EEFF80), (Id{0xEE00, 6, 0x80, 0xFF}));
  EXPECT_EQ(decode_id(0x18EF2180), (Id{0xEF00, 6, 0x80, 0x21}));
  EXPECT_EQ(decode_id(0x0CF00400), (Id{0xF004, 3, 0x00, 0xFF}));
  EXPECT_EQ(decode_id(0x1FFFFFFF), (Id{0x3FFFF, 7, 0xFF, 0xFF}));
  EXPECT_EQ(decode_id(0x03EC1234), (Id{0x3EC00, 0, 0x34, 0x12}));
}

}  // namespace
}  // namespace kv::j1939
