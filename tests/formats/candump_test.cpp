#include "formats/candump.h"

#include <gtest/gtest.h>

#include "formats/asc.h"
#include "helpers.h"
#include "support/case_name.h"

namespace kv::formats {
namespace {

using test::bytes_of;
using test::FailsWith;
using test::import_text;
using test::Succeeds;

Result<Frame> line(std::string_view text, uint64_t latest = 0) {
  std::optional<uint64_t> start;
  return read_text_line(text, start, latest, SharedText("t.asc"));
}

TEST(ReadTextLine, CandumpForms) {
  std::optional<uint64_t> start;
  SharedText src("c.log");
  auto a = read_text_line("(100.000000) can0 123#DEADBEEF", start, 0, src);
  ASSERT_THAT(a, Succeeds());
  EXPECT_EQ(a->us, 0u);
  EXPECT_EQ(a->original(), 100'000'000u);
  EXPECT_EQ(a->key, (Key{1, 0x123, false}));
  EXPECT_EQ(a->dir, Dir::Unknown);
  auto b = read_text_line("(100.500000) can0 123#", start, 0, src);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->us, 500'000u);
  EXPECT_THAT(read_text_line("(99.0) can0 123#", start, 0, src), FailsWith("时间早于采集起点"));

  auto r = line("vcan2 18FEF100#R8", 777);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->key, (Key{3, 0x18FEF100, true}));
  EXPECT_EQ(r->remote(), uint8_t{8});
  EXPECT_EQ(r->us, 777u);
  EXPECT_FALSE(r->original());
  auto fd = line("can0 1##1AABB");
  ASSERT_TRUE(fd);
  EXPECT_TRUE(fd->fd);
  EXPECT_TRUE(fd->brs);
  EXPECT_EQ(bytes_of(fd->data), (std::vector<uint8_t>{0xAA, 0xBB}));
  auto ext = line("can0 0123#");
  ASSERT_TRUE(ext);
  EXPECT_TRUE(ext->key.extended);
  EXPECT_FALSE(line("can0 7FF#").value().key.extended);
}

// What candump -e, asc2log and python-can's candump writer put in their lines: the error-frame
// identifier word and a direction field after the frame. Lines without them read as before.
struct CandumpCase {
  const char* what;
  const char* line;
  Key key;
  Dir dir;
  bool error;
  std::vector<uint8_t> data;
};

class CandumpLine : public ::testing::TestWithParam<CandumpCase> {};

TEST_P(CandumpLine, Reads) {
  const CandumpCase& c = GetParam();
  auto f = line(c.line);
  ASSERT_THAT(f, Succeeds());
  EXPECT_EQ(f->key, c.key);
  EXPECT_EQ(f->dir, c.dir);
  EXPECT_EQ(f->error, c.error);
  EXPECT_EQ(bytes_of(f->data), c.data);
  EXPECT_FALSE(f->remote());
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CandumpLine,
    ::testing::Values(
        CandumpCase{"error frame of candump -e",
                    "(0.100000) can0 20000004#0004000000000000",
                    {1, 4, false},
                    Dir::Unknown,
                    true,
                    {0, 4, 0, 0, 0, 0, 0, 0}},
        CandumpCase{"error frame of python-can, bus error class",
                    "(0.1) can1 20000080#",
                    {2, 0x80, false},
                    Dir::Unknown,
                    true,
                    {}},
        CandumpCase{"error frame with a direction",
                    "can0 20000004#00 T",
                    {1, 4, false},
                    Dir::Tx,
                    true,
                    {0}},
        CandumpCase{"eight digits without the error bit stay extended",
                    "can0 1FFFFFFF#01",
                    {1, 0x1FFFFFFF, true},
                    Dir::Unknown,
                    false,
                    {1}},
        CandumpCase{"received", "(0.1) can0 123#0102 R", {1, 0x123, false}, Dir::Rx, false, {1, 2}},
        CandumpCase{"sent", "(0.1) can0 0000123#01 T", {1, 0x123, true}, Dir::Tx, false, {1}},
        CandumpCase{"FD frame with a direction",
                    "can0 123##1AA T",
                    {1, 0x123, false},
                    Dir::Tx,
                    false,
                    {0xAA}},
        CandumpCase{"lower case is no direction",
                    "can0 123#01 r",
                    {1, 0x123, false},
                    Dir::Unknown,
                    false,
                    {1}},
        CandumpCase{"a word is no direction",
                    "can0 123#01 Rx",
                    {1, 0x123, false},
                    Dir::Unknown,
                    false,
                    {1}},
        CandumpCase{
            "nothing after the frame", "can0 123#01", {1, 0x123, false}, Dir::Unknown, false, {1}}),
    kv::test::NameFromWhat{});

TEST(ReadTextLine, CandumpRemoteFrameWithADirection) {
  auto r = line("(0.1) can1 105#R R");
  ASSERT_THAT(r, Succeeds());
  EXPECT_EQ(r->remote(), uint8_t{0});
  EXPECT_EQ(r->dir, Dir::Rx);
}

TEST(ReadTextLine, CandumpBit29OutsideEightDigitsStaysRefused) {
  EXPECT_THAT(import_text("can0 020000004#00\n"),
              FailsWith("t.asc · 第 1 行: CAN ID 0x20000004 超出范围"));
}

}  // namespace
}  // namespace kv::formats
