/*
 * Converts in both directions and checks the exact result: bytes to spaced hex and to dotted
 * ASCII, typed text to a payload, and data lengths to DLC codes and back. Failures are compared by
 * their joined message text, so the wording of a message is part of what is tested. Valid and
 * invalid inputs share one table per function, and the expected value of a row decides which
 * branch checks it.
 */
#include "records/hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv {
namespace {

std::vector<uint8_t> bytes(const Payload& p) { return {p.begin(), p.end()}; }

TEST(HexBytes, UpperCasePairsSeparatedByOneBlank) {
  EXPECT_EQ(hex_bytes(std::vector<uint8_t>{0x0A, 0x1B, 0xFF}), "0A 1B FF");
  EXPECT_EQ(hex_bytes(std::vector<uint8_t>{0x00}), "00");
  EXPECT_EQ(hex_bytes(std::vector<uint8_t>{}), "");
  EXPECT_EQ(hex_bytes(std::vector<uint8_t>(64, 0xAB)).size(), 191u);
}

TEST(AsciiText, PrintableBytesAsThemselvesOthersAsDots) {
  // 0x20 and 0x7E are the ends of the printable range; 0x1F and 0x7F lie one step outside and
  // become dots.
  const uint8_t bytes[] = {0x41, 0x20, 0x7E, 0x7F, 0x00, 0x1F, 0xFF, 0x7A};
  EXPECT_EQ(ascii_text(bytes), "A ~....z");
  EXPECT_EQ(ascii_text({}), "");
}

struct HexCase {
  std::string text;
  std::vector<uint8_t> want;
  std::string error;  // empty: success
};

TEST(ParseHex, Table) {
  // The rows fix the order of the checks: "01,02" has five characters and gets the whole-byte
  // message before its comma is looked at, while "01,,02" has six and fails on the comma. The 130
  // digits make 65 whole bytes, one more than the 64 accepted below, and get the whole-byte
  // message too.
  const std::vector<HexCase> cases = {
      {"0a 1B", {0x0A, 0x1B}, ""},
      {"0A1B", {0x0A, 0x1B}, ""},
      {"0 A1B", {0x0A, 0x1B}, ""},
      {"0A\t1B\r\n", {0x0A, 0x1B}, ""},
      {"0A\u30001B\u00A0", {0x0A, 0x1B}, ""},  // ideographic and no-break spaces are whitespace
      {"", {}, ""},
      {" \t ", {}, ""},
      {"ABC", {}, "HEX 请按完整字节输入"},
      {std::string(130, 'A'), {}, "HEX 请按完整字节输入"},
      {"0x12", {}, "无效 HEX"},
      {"01,02", {}, "HEX 请按完整字节输入"},
      {"01,,02", {}, "无效 HEX"},
      {"\uFF10\uFF10", {}, "HEX 请按完整字节输入"},  // full-width digits: even count, not ASCII
      {"GG", {}, "无效 HEX"},
      {"1G", {}, "无效 HEX"},
  };
  for (const auto& c : cases) {
    auto r = parse_hex(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().joined();
      EXPECT_EQ(bytes(*r), c.want) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().joined(), c.error) << c.text;
    }
  }
  auto full = parse_hex(std::string(128, 'f'));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->size(), 64u);
}

TEST(DlcFromLen, FixedMapping) {
  // -1 marks a length that has no DLC.
  const std::pair<size_t, int> cases[] = {{0, 0},   {8, 8},   {9, -1},  {12, 9},  {16, 10},
                                          {20, 11}, {24, 12}, {32, 13}, {48, 14}, {64, 15},
                                          {13, -1}, {65, -1}};
  for (auto [len, dlc] : cases) {
    auto r = dlc_from_len(len);
    if (dlc < 0) {
      ASSERT_FALSE(r) << len;
      EXPECT_EQ(r.error().joined(), "CAN 数据长度非法");
    } else {
      ASSERT_TRUE(r) << len;
      EXPECT_EQ(*r, dlc);
      EXPECT_EQ(len_from_dlc(*r), len);
    }
  }
}

}  // namespace
}  // namespace kv
