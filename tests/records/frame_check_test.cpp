#include "records/frame_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kv {
namespace {

Frame classic() {
  Frame f;
  f.key = {1, 0x123, false};
  f.data = {1, 2};
  return f;
}

struct Case {
  std::string what;
  std::function<void(Frame&)> change;
  std::string error;  // empty: passes
};

TEST(CheckFrame, RulesInOrder) {
  const std::vector<Case> cases = {
      {"plain", [](Frame&) {}, ""},
      {"channel 256", [](Frame& f) { f.key.channel = 256; }, ""},
      {"channel 257", [](Frame& f) { f.key.channel = 257; }, "通道应在 1–256 之间"},
      {"channel 0", [](Frame& f) { f.key.channel = 0; }, "通道应在 1–256 之间"},
      {"channel before id",
       [](Frame& f) {
         f.key = {0, 0x800, false};
       },
       "通道应在 1–256 之间"},
      {"id 7FF", [](Frame& f) { f.key.id = 0x7FF; }, ""},
      {"id 800", [](Frame& f) { f.key.id = 0x800; }, "CAN ID 0x800 超出范围"},
      {"id 800 ext",
       [](Frame& f) {
         f.key = {1, 0x800, true};
       },
       ""},
      {"id 1FFFFFFF ext",
       [](Frame& f) {
         f.key = {1, 0x1FFFFFFF, true};
       },
       ""},
      {"id 20000000 ext",
       [](Frame& f) {
         f.key = {1, 0x20000000, true};
       },
       "CAN ID 0x20000000 超出范围"},
      {"remote 8",
       [](Frame& f) {
         f.data = {};
         f.set_remote(8);
       },
       ""},
      {"remote 9",
       [](Frame& f) {
         f.data = {};
         f.set_remote(9);
       },
       "远程帧只能用于经典 CAN，DLC 为 0–8 且不可带数据"},
      {"remote with data",
       [](Frame& f) {
         f.data = {1};
         f.set_remote(1);
       },
       "远程帧只能用于经典 CAN，DLC 为 0–8 且不可带数据"},
      {"remote fd",
       [](Frame& f) {
         f.data = {};
         f.set_remote(0);
         f.fd = true;
       },
       "远程帧只能用于经典 CAN，DLC 为 0–8 且不可带数据"},
      {"remote brs",
       [](Frame& f) {
         f.data = {};
         f.set_remote(0);
         f.brs = true;
       },
       "远程帧只能用于经典 CAN，DLC 为 0–8 且不可带数据"},
      {"remote error",
       [](Frame& f) {
         f.data = {};
         f.set_remote(0);
         f.error = true;
       },
       "远程帧只能用于经典 CAN，DLC 为 0–8 且不可带数据"},
      {"remote with illegal length",
       [](Frame& f) {
         f.data.resize(9);
         f.set_remote(2);
       },
       "远程帧只能用于经典 CAN，DLC 为 0–8 且不可带数据"},
      {"classic 9", [](Frame& f) { f.data.resize(9); }, "CAN 数据长度非法"},
      {"classic 12", [](Frame& f) { f.data.resize(12); }, "经典 CAN 不能超过 8 字节"},
      {"fd 12",
       [](Frame& f) {
         f.fd = true;
         f.data.resize(12);
       },
       ""},
      {"fd 48",
       [](Frame& f) {
         f.fd = true;
         f.data.resize(48);
       },
       ""},
      {"fd 64",
       [](Frame& f) {
         f.fd = true;
         f.data.resize(64);
       },
       ""},
      {"fd 13",
       [](Frame& f) {
         f.fd = true;
         f.data.resize(13);
       },
       "CAN 数据长度非法"},
      {"fd 65",
       [](Frame& f) {
         f.fd = true;
         f.data.resize(65);
       },
       "CAN 数据长度非法"},
      {"classic brs", [](Frame& f) { f.brs = true; }, ""},
      {"data error", [](Frame& f) { f.error = true; }, ""},
      {"empty error",
       [](Frame& f) {
         f.error = true;
         f.data = {};
       },
       ""},
      {"us 2^53-1", [](Frame& f) { f.us = (1ull << 53) - 1; }, ""},
      {"us 2^53", [](Frame& f) { f.us = 1ull << 53; }, "时间戳超出范围"},
  };
  for (const auto& c : cases) {
    Frame f = classic();
    c.change(f);
    Frame before = f;
    auto r = check_frame(f);
    EXPECT_EQ(f, before) << c.what;
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.what << ": " << r.error().joined();
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().joined(), c.error) << c.what;
    }
  }
}

}  // namespace
}  // namespace kv
