#include "sequence/match.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/fails_with.h"

namespace kv::live_test {
namespace {

using kv::test::FailsWith;
using kv::test::Succeeds;

Signal sig(std::string name, uint16_t start, uint8_t bits, std::optional<Mux> mux = {}) {
  Signal s;
  s.name = std::move(name);
  s.start = start;
  s.bits = bits;
  s.little = true;
  s.mux = std::move(mux);
  return s;
}

// Channel 1, 0x123, 3 bytes: Mode (byte 0) selects Speed (byte 1) when it is 1, Temp (byte 1)
// when it is 2; Wide reads 16 bits from byte 2 and so never fits the 3-byte payload.
Db sample_db() {
  Message m;
  m.key = {1, 0x123, false};
  m.name = "Status";
  m.len = 3;
  Signal mode = sig("Mode", 0, 8);
  mode.selector = true;
  m.fields = {mode, sig("Speed", 8, 8, Mux{"Mode", {{1, 1}}}),
              sig("Temp", 8, 8, Mux{"Mode", {{2, 2}}}), sig("Wide", 16, 16)};
  Db db;
  db.messages.push_back(m);
  return db;
}

Frame rx(std::initializer_list<uint8_t> bytes, Key key = {1, 0x123, false}) {
  Frame f;
  f.key = key;
  f.dir = Dir::Rx;
  f.data = Payload(bytes);
  return f;
}

Match on_key(Key key = {1, 0x123, false}) {
  Match m;
  m.key = key;
  return m;
}

struct CheckCase {
  std::string what;
  std::function<void(Match&)> edit;
  std::string error;  // empty: accepted
};

class CheckMatch : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckMatch, FirstBrokenRuleWins) {
  const auto& c = GetParam();
  Match m = on_key();
  c.edit(m);
  EXPECT_THAT(check_match(m, sample_db()), c.error.empty() ? Succeeds() : FailsWith(c.error));
}

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Conditions, CheckMatch,
    ::testing::Values(
        CheckCase{"plain key", [](Match&) {}, ""},
        CheckCase{"channel 0", [](Match& m) { m.key.channel = 0; }, "通道应在 1–256 之间"},
        CheckCase{"channel 257", [](Match& m) { m.key.channel = 257; }, "通道应在 1–256 之间"},
        CheckCase{"standard id too large", [](Match& m) { m.key.id = 0x800; },
                  "CAN ID 0x800 超出范围"},
        CheckCase{"extended id too large",
                  [](Match& m) {
                    m.key.extended = true;
                    m.key.id = 0x20000000;
                  },
                  "CAN ID 0x20000000 超出范围"},
        CheckCase{"largest extended id",
                  [](Match& m) {
                    m.key.extended = true;
                    m.key.id = 0x1FFFFFFF;
                  },
                  ""},
        CheckCase{"nine classic bytes", [](Match& m) { m.data.assign(9, 0); }, "匹配数据过长"},
        CheckCase{"eight classic bytes", [](Match& m) { m.data.assign(8, 0); }, ""},
        CheckCase{"64 fd bytes",
                  [](Match& m) {
                    m.fd = true;
                    m.data.assign(64, 0);
                  },
                  ""},
        CheckCase{"65 fd bytes",
                  [](Match& m) {
                    m.fd = true;
                    m.data.assign(65, 0);
                  },
                  "匹配数据过长"},
        CheckCase{"one mask byte over two data bytes",
                  [](Match& m) {
                    m.data = {0x12, 0x34};
                    m.mask = {0xFF};
                  },
                  "掩码和匹配数据长度应一致"},
        CheckCase{"too long data before mask length",
                  [](Match& m) {
                    m.data.assign(9, 0);
                    m.mask = {0xFF};
                  },
                  "匹配数据过长"},
        CheckCase{"signal min above max",
                  [](Match& m) {
                    m.signal = "Speed";
                    m.min = 2;
                    m.max = 1;
                  },
                  "信号范围无效"},
        CheckCase{"signal min not a number",
                  [](Match& m) {
                    m.signal = "Speed";
                    m.min = kNan;
                  },
                  "信号范围无效"},
        CheckCase{"signal max infinite",
                  [](Match& m) {
                    m.signal = "Speed";
                    m.max = kInf;
                  },
                  "信号范围无效"},
        CheckCase{"range checked before the database",
                  [](Match& m) {
                    m.signal = "Nope";
                    m.min = 3;
                  },
                  "信号范围无效"},
        CheckCase{"unknown signal", [](Match& m) { m.signal = "Nope"; }, "DBC 中没有匹配信号"},
        CheckCase{"message of another key",
                  [](Match& m) {
                    m.signal = "Speed";
                    m.key.extended = true;
                  },
                  "DBC 中没有匹配信号"},
        CheckCase{"known signal",
                  [](Match& m) {
                    m.signal = "Speed";
                    m.max = 255;
                  },
                  ""}),
    kv::test::NameFromWhat{});

struct FrameCase {
  std::string what;
  std::function<void(Match&)> condition;
  Frame frame;
  bool matches;
};

class MatchFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(MatchFrame, Decides) {
  const auto& c = GetParam();
  Match m = on_key();
  c.condition(m);
  EXPECT_EQ(match_frame(m, c.frame, sample_db()), c.matches);
}

Frame with(Frame f, const std::function<void(Frame&)>& edit) {
  edit(f);
  return f;
}

void masked(Match& m) {
  m.data = {0x12, 0x34};
  m.mask = {0xFF, 0x00};
}
void speed(Match& m) {
  m.signal = "Speed";
  m.min = 10;
  m.max = 20;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, MatchFrame,
    ::testing::Values(
        FrameCase{"masked byte ignored", masked, rx({0x12, 0x99, 0x56}), true},
        FrameCase{"transmitted frame", masked,
                  with(rx({0x12, 0x99, 0x56}), [](Frame& f) { f.dir = Dir::Tx; }), false},
        FrameCase{"unknown direction", masked,
                  with(rx({0x12, 0x99, 0x56}), [](Frame& f) { f.dir = Dir::Unknown; }), false},
        FrameCase{"unmasked byte differs", masked, rx({0x13, 0x34}), false},
        FrameCase{"payload shorter than data", masked, rx({0x12}), false},
        FrameCase{"no mask compares every byte", [](Match& m) { m.data = {0x12, 0x34}; },
                  rx({0x12, 0x99}), false},
        FrameCase{"mask bits pick single bits",
                  [](Match& m) {
                    m.data = {0x0F};
                    m.mask = {0x0F};
                  },
                  rx({0xAF}), true},
        FrameCase{"empty condition matches any data frame of the key", [](Match&) {}, rx({}),
                  true},
        FrameCase{"other channel", [](Match&) {}, rx({1}, {2, 0x123, false}), false},
        FrameCase{"other id", [](Match&) {}, rx({1}, {1, 0x124, false}), false},
        FrameCase{"extended flag differs", [](Match&) {}, rx({1}, {1, 0x123, true}), false},
        FrameCase{"fd flag differs", [](Match&) {},
                  with(rx({1}), [](Frame& f) { f.fd = true; }), false},
        FrameCase{"fd condition and fd frame", [](Match& m) { m.fd = true; },
                  with(rx({1}), [](Frame& f) { f.fd = true; }), true},
        FrameCase{"error frame", [](Match&) {},
                  with(rx({}), [](Frame& f) { f.error = true; }), false},
        FrameCase{"remote frame", [](Match&) {},
                  with(rx({}), [](Frame& f) { f.set_remote(3); }), false},
        FrameCase{"signal inside range", speed, rx({1, 15, 0}), true},
        FrameCase{"signal at both bounds", [](Match& m) { speed(m); m.max = 10; },
                  rx({1, 10, 0}), true},
        FrameCase{"signal above range", speed, rx({1, 21, 0}), false},
        FrameCase{"signal on inactive branch", speed, rx({2, 15, 0}), false},
        FrameCase{"payload length differs from message", speed, rx({1, 15, 0, 0}), false},
        FrameCase{"signal not in the database",
                  [](Match& m) {
                    m.signal = "Nope";
                    m.max = 1000;
                  },
                  rx({1, 15, 0}), false},
        FrameCase{"signal past the payload",
                  [](Match& m) {
                    m.signal = "Wide";
                    m.max = 1e9;
                  },
                  rx({1, 15, 0}), false},
        FrameCase{"data and signal together",
                  [](Match& m) {
                    speed(m);
                    m.data = {0x01};
                  },
                  rx({1, 12, 0}), true}),
    kv::test::NameFromWhat{});

}  // namespace
}  // namespace kv::live_test
