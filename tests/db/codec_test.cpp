#include "db/codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/fails_with.h"

namespace kv::codec {
namespace {

using kv::test::FailsWith;
using kv::test::Succeeds;

Signal sig(std::string name, uint16_t start, uint8_t bits, bool little, bool is_signed = false,
           double factor = 1, double offset = 0) {
  Signal s;
  s.name = std::move(name);
  s.start = start;
  s.bits = bits;
  s.little = little;
  s.signed_ = is_signed;
  s.factor = factor;
  s.offset = offset;
  return s;
}

TEST(CodecBitMap, MotorolaAndIntelWalks) {
  struct Case {
    uint16_t start;
    uint8_t bits;
    bool little;
    std::vector<uint16_t> positions;
  };
  std::vector<Case> cases = {
      {7, 12, false, {7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12}},
      {12, 8, false, {12, 11, 10, 9, 8, 23, 22, 21}},
      {12, 8, true, {12, 13, 14, 15, 16, 17, 18, 19}},
      {0, 1, true, {0}},
  };
  for (const auto& c : cases) {
    auto m = bit_map(sig("S", c.start, c.bits, c.little), 8);
    ASSERT_THAT(m, Succeeds());
    ASSERT_EQ(m->size(), c.positions.size());
    for (size_t i = 0; i < m->size(); ++i) {
      EXPECT_EQ((*m)[i].pos, c.positions[i]) << c.start << "/" << int(c.bits) << " step " << i;
      EXPECT_EQ((*m)[i].bit, c.little ? i : c.bits - 1 - i);
    }
  }
}

TEST(CodecBitMap, RangeAndShortPayload) {
  struct Case {
    uint16_t start;
    uint8_t bits;
    bool little;
    size_t len;
    std::string text;
  };
  std::vector<Case> cases = {
      {0, 0, true, 8, "S 位范围无效"},
      {0, 65, true, 8, "S 位范围无效"},
      {512, 8, true, 64, "S 位范围无效"},
      {7, 12, false, 1, "S 数据不足，无法读取位 15"},
      {4, 8, true, 1, "S 数据不足，无法读取位 8"},
      {20, 4, true, 2, "S 数据不足，无法读取位 20"},
      {23, 4, false, 2, "S 数据不足，无法读取位 23"},
  };
  for (const auto& c : cases) {
    Signal s = sig("S", c.start, c.bits, c.little);
    EXPECT_THAT(bit_map(s, c.len), FailsWith(c.text));
    // The fast reader reports exactly what the walk reports.
    std::vector<uint8_t> data(c.len, 0);
    EXPECT_THAT(raw_value(s, data), FailsWith(c.text));
  }
}

// The fast raw reader agrees with the bit walk for every start, width and order.
TEST(CodecRawValue, AgreesWithWalkEverywhere) {
  std::vector<uint8_t> data(16);
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  for (auto& b : data) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    b = static_cast<uint8_t>(seed >> 56);
  }
  for (int little = 0; little < 2; ++little)
    for (unsigned bits = 1; bits <= 64; ++bits)
      for (unsigned start = 0; start < 128; ++start) {
        Signal s = sig("S", static_cast<uint16_t>(start), static_cast<uint8_t>(bits), little);
        auto walk = bit_map(s, data.size());
        auto fast = raw_value(s, data);
        ASSERT_EQ(walk.has_value(), fast.has_value()) << start << " " << bits;
        if (!walk) {
          EXPECT_EQ(walk.error(), fast.error());
          continue;
        }
        uint64_t expect = 0;
        for (auto b : *walk)
          if ((data[b.pos / 8] >> (b.pos % 8)) & 1) expect |= uint64_t{1} << b.bit;
        ASSERT_EQ(*fast, expect) << start << " " << bits << " " << little;
      }
}

TEST(CodecEncode, IntegerRangeAndExactness) {
  struct Case {
    Signal s;
    double value;
    std::string error;  // empty: success
    uint8_t byte0;
  };
  Signal u8 = sig("U", 0, 8, true);
  Signal s8 = sig("S", 0, 8, true, true);
  Signal tenth = sig("T", 0, 8, true, false, 0.1);
  std::vector<Case> cases = {
      {u8, 255, "", 0xFF},
      {u8, 256, "U 数值越界", 0},
      {u8, 254.6, "U 无法精确表示该物理值", 0},
      {u8, 255.6, "U 数值越界", 0},
      {u8, -0.4, "U 无法精确表示该物理值", 0},
      {u8, -0.6, "U 数值越界", 0},
      {u8, 2.5, "U 无法精确表示该物理值", 0},
      {s8, -128, "", 0x80},
      {s8, 127, "", 0x7F},
      {s8, -129, "S 数值越界", 0},
      {s8, 128, "S 数值越界", 0},
      {s8, -1, "", 0xFF},
      {tenth, 0.3, "", 3},
      {u8, std::nan(""), "U 数值越界", 0},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> data(8, 0);
    auto r = encode_value(c.s, data, c.value);
    if (c.error.empty()) {
      ASSERT_THAT(r, Succeeds()) << c.value;
      EXPECT_EQ(data[0], c.byte0) << c.value;
    } else {
      EXPECT_THAT(r, FailsWith(c.error)) << c.value;
      EXPECT_EQ(data, std::vector<uint8_t>(8, 0)) << "payload changed on failure";
    }
  }
}

TEST(CodecEncode, HalvesRoundAwayFromZero) {
  // With factor 0.5 a raw of x.5 cannot occur exactly; use offset to land on halves instead.
  Signal s = sig("H", 0, 8, true, true);
  std::vector<uint8_t> data(8, 0);
  // raw 2.5 rounds to 3 (away from zero), then fails the exactness test, not the range test.
  Signal top = sig("T", 0, 8, true);
  EXPECT_THAT(encode_value(top, data, 255.5), FailsWith("T 数值越界"));  // rounds to 256
  EXPECT_THAT(encode_value(s, data, -128.5), FailsWith("H 数值越界"));   // rounds to -129
  EXPECT_THAT(encode_value(s, data, 127.4), FailsWith("H 无法精确表示该物理值"));
}

TEST(CodecEncode, LimitsAreInclusivePhysicalBounds) {
  Signal s = sig("L", 0, 8, true);
  s.min = 10;
  s.max = 20;
  std::vector<uint8_t> data(8, 0);
  EXPECT_TRUE(encode_value(s, data, 10));
  EXPECT_TRUE(encode_value(s, data, 20));
  EXPECT_THAT(encode_value(s, data, 9), FailsWith("L 数值越界"));
  EXPECT_THAT(encode_value(s, data, 21), FailsWith("L 数值越界"));
}

TEST(CodecEncode, FloatSignals) {
  Signal f = sig("F", 0, 32, true);
  f.float_type = 1;
  std::vector<uint8_t> data(8, 0);
  EXPECT_THAT(encode_value(f, data, 1e39), FailsWith("单精度浮点溢出"));
  EXPECT_THAT(encode_value(f, data, -1e39), FailsWith("单精度浮点溢出"));
  ASSERT_TRUE(encode_value(f, data, 1e38));
  EXPECT_FLOAT_EQ(static_cast<float>(*decode_value(f, data)), 1e38f);
  ASSERT_TRUE(encode_value(f, data, -2.5));
  EXPECT_EQ(*decode_value(f, data), -2.5);
  EXPECT_EQ(data[3], 0xC0);
  EXPECT_EQ(data[2], 0x20);

  Signal d = sig("D", 7, 64, false);
  d.float_type = 2;
  ASSERT_TRUE(encode_value(d, data, 100.25));
  EXPECT_EQ(*decode_value(d, data), 100.25);
  EXPECT_EQ(data[0], 0x40);  // Motorola: most significant byte first
  // Bits forming infinity or NaN do not decode.
  std::vector<uint8_t> inf = {0x7F, 0xF0, 0, 0, 0, 0, 0, 0};
  EXPECT_THAT(decode_value(d, inf), FailsWith("信号数值溢出"));
  std::vector<uint8_t> nan = {0x7F, 0xF8, 0, 0, 0, 0, 0, 0};
  EXPECT_THAT(decode_value(d, nan), FailsWith("信号数值溢出"));
}

TEST(CodecDecode, SignExtensionAndScaling) {
  std::vector<uint8_t> ff(8, 0xFF);
  EXPECT_EQ(*decode_value(sig("B", 0, 1, true, true), ff), -1);
  EXPECT_EQ(*decode_value(sig("B", 0, 1, true, false), ff), 1);
  EXPECT_EQ(*decode_value(sig("S", 0, 8, true, true), ff), -1);
  EXPECT_EQ(*decode_value(sig("S", 0, 64, true, true), ff), -1);
  EXPECT_EQ(*decode_value(sig("U", 0, 64, true, false), ff), 18446744073709551615.0);
  EXPECT_EQ(*decode_value(sig("T", 0, 16, true, true, 0.1, 0), std::vector<uint8_t>{0x90, 0x01}),
            40.0);
  std::vector<uint8_t> zero(8, 0);
  EXPECT_EQ(*decode_value(sig("O", 0, 8, true, false, 1, -40), zero), -40);
  // An Intel signal ending on the last byte of a buffer of exactly the payload's size.
  EXPECT_EQ(*decode_value(sig("L", 12, 12, true), std::vector<uint8_t>{0x00, 0x30, 0xAB}), 0xAB3);
  // Encode then decode over every width returns the value.
  for (unsigned bits = 1; bits <= 64; ++bits)
    for (int sgn = 0; sgn < 2; ++sgn) {
      Signal s = sig("W", 7, static_cast<uint8_t>(bits), false, sgn);
      double v = sgn ? -1.0 : 1.0;
      if (bits == 1 && !sgn) v = 1;
      std::vector<uint8_t> d(8, 0);
      ASSERT_TRUE(encode_value(s, d, v)) << bits;
      EXPECT_EQ(*decode_value(s, d), v) << bits;
    }
}

TEST(CodecEncode, KeepsOtherBits) {
  Signal s = sig("N", 4, 4, true);
  std::vector<uint8_t> d = {0xAB};
  ASSERT_TRUE(encode_value(s, d, 5));
  EXPECT_EQ(d[0], 0x5B);
}

TEST(CodecCheckSignal, RulesInOrder) {
  auto base = [] {
    Signal s = sig("Good", 0, 8, true);
    return s;
  };
  struct Case {
    std::string what;
    Signal s;
    std::string error;
  };
  std::vector<Case> cases;
  auto add = [&](std::string what, auto change, std::string error) {
    Signal s = base();
    change(s);
    cases.push_back({what, s, error});
  };
  add(
      "bad name", [](Signal& s) { s.name = "1x"; }, "信号名无效 · 1x");
  add(
      "zero factor", [](Signal& s) { s.factor = 0; }, "比例和偏移无效");
  add(
      "inf offset", [](Signal& s) { s.offset = INFINITY; }, "比例和偏移无效");
  add(
      "nan factor", [](Signal& s) { s.factor = NAN; }, "比例和偏移无效");
  add(
      "only min", [](Signal& s) { s.min = 1; }, "请同时填写有效的最小、最大值");
  add(
      "max below min",
      [](Signal& s) {
        s.min = 2;
        s.max = 1;
      },
      "请同时填写有效的最小、最大值");
  add(
      "nan bound",
      [](Signal& s) {
        s.min = NAN;
        s.max = 1;
      },
      "请同时填写有效的最小、最大值");
  add(
      "inf bound",
      [](Signal& s) {
        s.min = -INFINITY;
        s.max = INFINITY;
      },
      "请同时填写有效的最小、最大值");
  add(
      "equal bounds",
      [](Signal& s) {
        s.min = 5;
        s.max = 5;
      },
      "");
  add(
      "quote in unit", [](Signal& s) { s.unit = "a\"b"; }, "单位或枚举包含非法字符");
  add(
      "lf in label", [](Signal& s) { s.labels[1] = "a\nb"; }, "单位或枚举包含非法字符");
  add(
      "receivers", [](Signal& s) { s.receiver = "A, B"; }, "");
  add(
      "double comma", [](Signal& s) { s.receiver = "A,,B"; }, "接收节点名称非法");
  add(
      "trailing comma", [](Signal& s) { s.receiver = "A,"; }, "接收节点名称非法");
  add(
      "float selector",
      [](Signal& s) {
        s.bits = 32;
        s.float_type = 1;
        s.selector = true;
      },
      "Good 浮点信号须为 32 或 64 位且不能用于复用开关");
  add(
      "float width", [](Signal& s) { s.float_type = 1; },
      "Good 浮点信号须为 32 或 64 位且不能用于复用开关");
  add(
      "float type 3",
      [](Signal& s) {
        s.bits = 32;
        s.float_type = 3;
      },
      "Good 浮点信号须为 32 或 64 位且不能用于复用开关");
  add(
      "double",
      [](Signal& s) {
        s.bits = 64;
        s.float_type = 2;
      },
      "");
  add(
      "past payload", [](Signal& s) { s.start = 60; }, "Good 数据不足，无法读取位 64");
  for (const auto& c : cases) {
    EXPECT_THAT(check_signal(c.s, 8), c.error.empty() ? Succeeds() : FailsWith(c.error)) << c.what;
  }
}

Message mux_message() {
  // Page (M) 0..3; Channel m2M at 8..15; Speed under Channel 0-2, 5-5; Volt under Page 0.
  Message m;
  m.key = {1, 0x200, false};
  m.name = "SensorPage";
  m.len = 4;
  m.sender = "ECU";
  Signal page = sig("Page", 0, 4, true);
  page.selector = true;
  Signal channel = sig("Channel", 4, 4, true);
  channel.selector = true;
  channel.mux = Mux{"Page", {{2, 2}}};
  Signal speed = sig("Speed", 15, 16, false);
  speed.mux = Mux{"Channel", {{0, 2}, {5, 5}}};
  Signal volt = sig("Voltage", 8, 16, true, false, 0.01);
  volt.mux = Mux{"Page", {{0, 0}}};
  Signal counter = sig("Counter", 24, 8, true);
  m.fields = {page, channel, volt, speed, counter};
  return m;
}

TEST(CodecMux, ChainsAndLoops) {
  Message m = mux_message();
  auto active = [&](std::vector<uint8_t> d, const char* name) {
    return *mux_active(m, **find_signal(m, name), d);
  };
  EXPECT_TRUE(active({0x12, 0x0B, 0xB8, 0x02}, "Speed"));  // Page 2, Channel 1
  EXPECT_TRUE(active({0x52, 0x05, 0xDC, 0x04}, "Speed"));  // Page 2, Channel 5
  EXPECT_FALSE(active({0x32, 0, 0, 0}, "Speed"));          // Channel 3
  EXPECT_FALSE(active({0x11, 0, 0, 0}, "Speed"));          // Page 1 breaks the chain
  EXPECT_TRUE(active({0x00, 0, 0, 0}, "Voltage"));
  EXPECT_TRUE(active({0x00, 0, 0, 0}, "Counter"));

  Message none = m;
  none.fields[3].mux->ranges.clear();
  EXPECT_FALSE(*mux_active(none, none.fields[3], std::vector<uint8_t>{0x12, 0, 0, 0}));

  Message loop = m;
  loop.fields[0].mux = Mux{"Channel", {{0, 15}}};
  loop.fields[1].mux = Mux{"Page", {{0, 15}}};
  EXPECT_THAT(mux_active(loop, loop.fields[3], std::vector<uint8_t>{0x12, 0, 0, 0}),
              FailsWith("复用条件循环引用"));
  Message missing = m;
  missing.fields[3].mux->parent = "Nope";
  EXPECT_THAT(mux_active(missing, missing.fields[3], std::vector<uint8_t>(4)),
              FailsWith("找不到信号 Nope"));
}

TEST(CodecMux, DecodeMessageAndEncodeSignal) {
  Message m = mux_message();
  auto d = decode_message(m, std::vector<uint8_t>{0x62, 0x00, 0x00, 0x05});
  EXPECT_EQ(d.active, (std::vector<bool>{true, true, false, false, true}));
  EXPECT_EQ(d.values[4], 5.0);
  EXPECT_FALSE(d.values[3]);
  d = decode_message(m, std::vector<uint8_t>{0x00, 0xE2, 0x04, 0x00});
  EXPECT_NEAR(*d.values[2], 12.5, 1e-9);
  // A present signal that runs past a short payload has no value.
  d = decode_message(m, std::vector<uint8_t>{0x00, 0xE2});
  EXPECT_TRUE(d.active[4]);
  EXPECT_FALSE(d.values[4]);

  std::vector<uint8_t> p = {0x12, 0, 0, 0};
  ASSERT_TRUE(encode_signal(m, "Speed", p, 3000));
  EXPECT_EQ(p, (std::vector<uint8_t>{0x12, 0x0B, 0xB8, 0x00}));
  EXPECT_THAT(encode_signal(m, "Voltage", p, 1), FailsWith("Voltage 当前分支未激活"));
  std::vector<uint8_t> shorter = {0x12, 0, 0};
  EXPECT_THAT(encode_signal(m, "Speed", shorter, 1), FailsWith("报文长度与 DBC 不符"));
  EXPECT_THAT(encode_signal(m, "Nope", p, 1), FailsWith("找不到信号 Nope"));
}

}  // namespace
}  // namespace kv::codec

namespace kv::codec {
namespace {

// decode_message's fast path gives what decode_value gives, for every position and width.
TEST(CodecDecode, MessagePathAgreesWithDecodeValue) {
  for (size_t len : {size_t{1}, size_t{8}, size_t{12}, size_t{64}}) {
    std::vector<uint8_t> data(len);
    uint64_t seed = 0x2545F4914F6CDD1Dull + len;
    for (auto& b : data) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      b = static_cast<uint8_t>(seed >> 56);
    }
    Message m;
    m.len = len;
    for (int little = 0; little < 2; ++little)
      for (unsigned bits = 1; bits <= 64; ++bits)
        for (unsigned start = 0; start < 8 * len + 2; start += (len > 8 ? 5 : 1)) {
          Signal s;
          s.name = "S";
          s.start = static_cast<uint16_t>(start);
          s.bits = static_cast<uint8_t>(bits);
          s.little = little;
          s.signed_ = bits % 2 == 0;
          m.fields = {s};
          auto d = decode_message(m, data);
          auto v = decode_value(s, data);
          ASSERT_EQ(d.values[0].has_value(), v.has_value()) << start << " " << bits;
          if (v) {
            ASSERT_EQ(*d.values[0], *v) << start << " " << bits << " " << little;
          }
        }
  }
}

}  // namespace
}  // namespace kv::codec
