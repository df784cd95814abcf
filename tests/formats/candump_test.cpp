#include "formats/candump.h"

#include <gtest/gtest.h>

#include "formats/asc.h"
#include "helpers.h"

namespace kv::formats {
namespace {

using test::bytes_of;
using test::FailsWith;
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
  EXPECT_EQ(a->original, 100'000'000u);
  EXPECT_EQ(a->key, (Key{1, 0x123, false}));
  EXPECT_EQ(a->dir, Dir::Unknown);
  auto b = read_text_line("(100.500000) can0 123#", start, 0, src);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->us, 500'000u);
  EXPECT_THAT(read_text_line("(99.0) can0 123#", start, 0, src), FailsWith("时间早于采集起点"));

  auto r = line("vcan2 18FEF100#R8", 777);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->key, (Key{3, 0x18FEF100, true}));
  EXPECT_EQ(r->remote, uint8_t{8});
  EXPECT_EQ(r->us, 777u);
  EXPECT_FALSE(r->original);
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

}  // namespace
}  // namespace kv::formats
