#include "core/bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

TEST(Bytes, LoadsInEitherOrderAtAnyOffset) {
  const std::string b("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9);
  EXPECT_EQ(load_u8(b, 8), 9u);
  EXPECT_EQ(load_le16(b, 1), 0x0302u);
  EXPECT_EQ(load_le32(b, 1), 0x05040302u);
  EXPECT_EQ(load_le64(b, 1), 0x0908070605040302u);
  EXPECT_EQ(load_be32(b, 1), 0x02030405u);
  EXPECT_EQ(load_be16(b.data()), 0x0102u);
  EXPECT_EQ(load_be64(b.data()), 0x0102030405060708u);
}

TEST(Bytes, AppendsLittleEndian) {
  std::string out;
  append_le16(out, 0x1234);
  append_le32(out, 0xA1B2C3D4u);
  append_le64(out, 0x0102030405060708u);
  EXPECT_EQ(out, std::string("\x34\x12\xD4\xC3\xB2\xA1\x08\x07\x06\x05\x04\x03\x02\x01", 14));
  EXPECT_EQ(load_le32(out, 2), 0xA1B2C3D4u);
  EXPECT_EQ(load_le64(out, 6), 0x0102030405060708u);
}

TEST(Bytes, AppendsBigEndian) {
  std::string out;
  append_be32(out, 0x01020304u);
  append_be64(out, 0x0A0B0C0D0E0F1011u);
  EXPECT_EQ(out, std::string("\x01\x02\x03\x04\x0A\x0B\x0C\x0D\x0E\x0F\x10\x11", 12));
  EXPECT_EQ(load_be32(out, 0), 0x01020304u);
  EXPECT_EQ(load_be64(out.data() + 4), 0x0A0B0C0D0E0F1011u);
}

}  // namespace
}  // namespace kv
