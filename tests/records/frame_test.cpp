#include "records/frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "json/value.h"
#include "records/frame_forms.h"

namespace kv {
namespace {

// Every field set to something other than its default, so that a field written through its
// neighbour's bits shows.
Frame full_frame() {
  Frame f;
  f.us = 0xFEDCBA9876543210;
  f.key = {0xFFFF, 0x1FFFFFFF, true};
  f.dir = Dir::Unknown;
  f.fd = true;
  f.brs = true;
  f.error = true;
  f.set_remote(uint8_t{0xFF});
  f.set_original(UINT64_MAX);
  f.data = {1, 2, 3, 4, 5, 6, 7, 8};
  f.source = SharedText("源");
  return f;
}

struct FieldChange {
  std::string name;
  std::function<void(Frame&)> change;
  friend void PrintTo(const FieldChange& c, std::ostream* os) { *os << c.name; }
};

class FrameFields : public ::testing::TestWithParam<FieldChange> {};

// Changing one field leaves every other as it was: the bit fields share a byte with the key and
// with the flags saying whether the remote DLC and the original time are there.
TEST_P(FrameFields, OneFieldChangesAlone) {
  const Frame before = full_frame();
  Frame f = before;
  GetParam().change(f);
  EXPECT_NE(f, before);
  auto same = [&](const char* what, bool equal) { EXPECT_TRUE(equal) << what; };
  const std::string& n = GetParam().name;
  if (n != "us") same("us", f.us == before.us);
  if (n != "key") same("key", f.key == before.key);
  if (n != "dir") same("dir", f.dir == before.dir);
  if (n != "fd") same("fd", f.fd == before.fd);
  if (n != "brs") same("brs", f.brs == before.brs);
  if (n != "error") same("error", f.error == before.error);
  if (n.rfind("remote", 0) != 0) same("remote", f.remote() == before.remote());
  if (n.rfind("original", 0) != 0) same("original", f.original() == before.original());
  same("data", f.data == before.data);
  same("source", f.source == before.source);
  // And the frame reads back from its JSON text as it is.
  auto back = read_frame_json(*json::parse(json::to_compact(write_frame_json(f))));
  ASSERT_TRUE(back) << back.error().joined();
  EXPECT_EQ(*back, f);
}

INSTANTIATE_TEST_SUITE_P(
    Frame, FrameFields,
    ::testing::Values(FieldChange{"us", [](Frame& f) { f.us = 0; }},
                      FieldChange{"key", [](Frame& f) { f.key = {}; }},
                      FieldChange{"dir", [](Frame& f) { f.dir = Dir::Tx; }},
                      FieldChange{"fd", [](Frame& f) { f.fd = false; }},
                      FieldChange{"brs", [](Frame& f) { f.brs = false; }},
                      FieldChange{"error", [](Frame& f) { f.error = false; }},
                      FieldChange{"remote_none", [](Frame& f) { f.set_remote(std::nullopt); }},
                      FieldChange{"remote_zero", [](Frame& f) { f.set_remote(uint8_t{0}); }},
                      FieldChange{"original_none", [](Frame& f) { f.set_original(std::nullopt); }},
                      FieldChange{"original_zero", [](Frame& f) { f.set_original(0); }}),
    [](const auto& info) { return info.param.name; });

// No value stands for "none": zero and the greatest are values like any other, and a value set
// and taken away again leaves a frame equal to one that never had it.
TEST(Frame, OptionalsHoldEveryValueAndNone) {
  for (std::optional<uint8_t> remote : {std::optional<uint8_t>(), std::optional<uint8_t>(0),
                                        std::optional<uint8_t>(8), std::optional<uint8_t>(255)}) {
    for (std::optional<uint64_t> original : {std::optional<uint64_t>(), std::optional<uint64_t>(0),
                                             std::optional<uint64_t>(UINT64_MAX)}) {
      Frame f;
      f.set_remote(remote);
      f.set_original(original);
      EXPECT_EQ(f.remote(), remote);
      EXPECT_EQ(f.original(), original);
      Frame cleared = f;
      cleared.set_remote(std::nullopt);
      cleared.set_original(std::nullopt);
      EXPECT_EQ(cleared, Frame{});
      EXPECT_EQ(f == Frame{}, !remote && !original);
    }
  }
}

}  // namespace
}  // namespace kv
