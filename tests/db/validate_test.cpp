/*
 * Checks the database validator at three levels: one mux condition through check_mux, one message
 * through check_message and a whole database through validate_db. The sig and msg helpers build
 * small inputs to which a test adds the property it is about, and the expected error text shows
 * which rule answered. Some tests change a single Db step by step, so later expectations depend on
 * the state the earlier statements left behind.
 */
#include "db/validate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fails_with.h"

namespace kv::validate {
namespace {

using kv::test::FailsWith;
using kv::test::Succeeds;

// With little set the signal covers start to start + bits - 1: start 60 with 8 bits covers 60 to
// 67, and bit 64 is the first one beyond an 8-byte message.
Signal sig(std::string name, uint16_t start, uint8_t bits, std::optional<Mux> mux = std::nullopt,
           bool selector = false) {
  Signal s;
  s.name = std::move(name);
  s.start = start;
  s.bits = bits;
  s.little = true;
  s.selector = selector;
  s.mux = std::move(mux);
  return s;
}

Message msg(std::string name, Key key, std::vector<Signal> fields = {}) {
  Message m;
  m.key = key;
  m.name = std::move(name);
  m.len = 8;
  m.sender = "ECU";
  m.fields = std::move(fields);
  return m;
}

TEST(DbValidate, KeysAndNames) {
  Db db;
  // Both keys hold channel 1 and ID 0x100; the extended flag alone keeps them apart.
  db.messages = {msg("A", {1, 0x100, false}), msg("B", {1, 0x100, true})};
  EXPECT_THAT(validate_db(db), Succeeds());
  db.messages.push_back(msg("C", {1, 0x100, false}));
  EXPECT_THAT(validate_db(db), FailsWith("报文名称或 ID 冲突 · C"));
  // A name may repeat on another channel. The third message below has an ID of its own, so only
  // its name on channel 1 collides.
  db.messages = {msg("Engine", {1, 1, false}), msg("Engine", {2, 2, false})};
  EXPECT_THAT(validate_db(db), Succeeds());
  db.messages.push_back(msg("Engine", {1, 3, false}));
  EXPECT_THAT(validate_db(db), FailsWith("报文名称或 ID 冲突 · Engine"));
}

TEST(DbValidate, MessageRules) {
  Message m = msg("M", {1, 1, false});
  m.sender = "";
  EXPECT_THAT(check_message(m), FailsWith("报文或节点名称非法"));
  m = msg("M", {1, 1, false});
  m.len = 9;
  EXPECT_THAT(check_message(m), FailsWith("CAN 数据长度非法"));
  // Channel 0 and a standard ID above 0x7FF are both out of range; the message names the channel,
  // so that check comes first.
  m = msg("M", {0, 0x800, false});
  EXPECT_THAT(check_message(m), FailsWith("通道应在 1–256 之间"));
  m = msg("M", {1, 0x20000000, true});
  EXPECT_THAT(check_message(m), FailsWith("CAN ID 0x20000000 超出范围"));
  // The signals cover bits 0 to 7 and 8 to 15, so only the shared name can fail, not an overlap.
  m = msg("M", {1, 1, false}, {sig("A", 0, 8), sig("A", 8, 8)});
  EXPECT_THAT(check_message(m), FailsWith("重复信号 A"));
  // The repeated signal's own failure comes first.
  m = msg("M", {1, 1, false}, {sig("A", 0, 8), sig("A", 60, 8)});
  EXPECT_THAT(check_message(m), FailsWith("A 数据不足，无法读取位 64"));
  Signal wide = sig("W", 0, 33, std::nullopt, true);
  EXPECT_THAT(check_message(msg("M", {1, 1, false}, {wide})),
              FailsWith("W 复用开关须为 1–32 位无符号整数"));
  Signal sgn = sig("S", 0, 8, std::nullopt, true);
  sgn.signed_ = true;
  EXPECT_THAT(check_message(msg("M", {1, 1, false}, {sgn})),
              FailsWith("S 复用开关须为 1–32 位无符号整数"));
}

TEST(DbValidate, OverlapsAndExclusion) {
  Signal m = sig("M", 0, 8, std::nullopt, true);
  Signal a = sig("A", 8, 8, Mux{"M", {{1, 1}}});
  Signal b = sig("B", 8, 8, Mux{"M", {{2, 2}}});
  EXPECT_THAT(check_message(msg("X", {1, 1, false}, {m, a, b})), Succeeds());
  // C has no mux condition and is present whatever M holds, so it collides with A, the earlier of
  // the two signals on bit 8.
  EXPECT_THAT(check_message(msg("X", {1, 1, false}, {m, a, b, sig("C", 8, 8)})),
              FailsWith("C 与 A 在位 8 重叠"));
  // Ranges include both ends: 1 to 3 and 3 to 5 share the value 3, and with M = 3 both signals
  // would be present.
  Signal a3 = sig("A", 8, 8, Mux{"M", {{1, 3}}});
  Signal b3 = sig("B", 8, 8, Mux{"M", {{3, 5}}});
  EXPECT_THAT(check_message(msg("X", {1, 1, false}, {m, a3, b3})), FailsWith("B 与 A 在位 8 重叠"));
  // D under N (itself under M = 2) may share bits with A (M = 1).
  Signal n = sig("N", 16, 8, Mux{"M", {{2, 2}}}, true);
  // D needs N = 1 and N needs M = 2, while A needs M = 1. The exclusion is found only by following
  // D's chain up to M.
  Signal d = sig("D", 8, 8, Mux{"N", {{1, 1}}});
  EXPECT_THAT(check_message(msg("X", {1, 1, false}, {m, a, n, d})), Succeeds());
  // Two different switches: no exclusion.
  Signal m2 = sig("M2", 24, 8, std::nullopt, true);
  Signal e = sig("E", 8, 8, Mux{"M2", {{1, 1}}});
  EXPECT_THAT(check_message(msg("X", {1, 1, false}, {m, m2, a, e})),
              FailsWith("E 与 A 在位 8 重叠"));
  // The switch itself shares no bit.
  EXPECT_THAT(check_message(msg("X", {1, 1, false}, {m, sig("F", 0, 8, Mux{"M", {{1, 1}}})})),
              FailsWith("F 与 M 在位 0 重叠"));
}

TEST(DbValidate, MuxChains) {
  Signal m = sig("M", 0, 8, std::nullopt, true);
  auto one = [&](Mux mux) {
    return check_message(msg("X", {1, 1, false}, {m, sig("A", 8, 8, std::move(mux))}));
  };
  EXPECT_THAT(one(Mux{"M", {{0, 255}}}), Succeeds());
  EXPECT_THAT(one(Mux{"M", {{0, 256}}}), FailsWith("A 复用范围无效"));
  EXPECT_THAT(one(Mux{"M", {{5, 3}}}), FailsWith("A 复用范围无效"));
  EXPECT_THAT(one(Mux{"M", {}}), FailsWith("A 复用范围无效"));
  EXPECT_THAT(one(Mux{"Q", {{1, 1}}}), FailsWith("找不到信号 Q"));
  Signal plain = sig("P", 16, 8);
  EXPECT_THAT(check_message(msg("X", {1, 1, false}, {plain, sig("A", 8, 8, Mux{"P", {{1, 1}}})})),
              FailsWith("P 不是复用开关"));
  Signal s1 = sig("S1", 0, 8, Mux{"S2", {{1, 1}}}, true);
  Signal s2 = sig("S2", 8, 8, Mux{"S1", {{1, 1}}}, true);
  EXPECT_THAT(check_message(msg("X", {1, 1, false}, {s1, s2})), FailsWith("S1 复用条件循环引用"));
  // A bad range further up the chain names the checked signal.
  Signal n = sig("N", 16, 8, Mux{"M", {{9, 300}}}, true);
  // D comes first in the list, so its walk over N to M meets the range 9 to 300, too large for the
  // 8-bit M, before N itself is checked.
  EXPECT_THAT(check_message(msg("X", {1, 1, false}, {sig("D", 8, 8, Mux{"N", {{1, 1}}}), m, n})),
              FailsWith("D 复用范围无效"));
  auto chain = check_mux(msg("X", {1, 1, false}, {m, sig("A", 8, 8, Mux{"M", {{1, 1}}})}),
                         sig("A", 8, 8, Mux{"M", {{1, 1}}}));
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->size(), 1u);
}

TEST(DbValidate, CatalogsAndNodes) {
  Db db;
  db.nodes = {"Drive"};
  // An entry for channel 2, even an empty one, replaces the general node list there, so Drive is
  // unknown. Once the entry is erased, the name is looked up in db.nodes again.
  db.channel_nodes[2] = {};
  db.catalogs[2].nodes["Drive"] = Props{"c", {}};
  EXPECT_THAT(validate_db(db), FailsWith("未知节点 Drive"));
  db.channel_nodes.erase(2);
  EXPECT_THAT(validate_db(db), Succeeds());
  db.catalogs[2].nodes["Drive"].values["Addr"] = "1";
  EXPECT_THAT(validate_db(db), FailsWith("未定义属性 Addr"));
  db.catalogs[2].definitions["Addr"] = Definition{"BU_", "HEX", {"0", "255"}, std::nullopt};
  EXPECT_THAT(validate_db(db), Succeeds());
  db.catalogs[2].definitions["Bad"] = Definition{"XX", "INT", {"0", "1"}, std::nullopt};
  EXPECT_THAT(validate_db(db), FailsWith("属性 Bad: 属性作用域无效"));
  // The bad definition has to go, or its error would hide the one expected next.
  db.catalogs[2].definitions.erase("Bad");
  // A message value on a channel without catalog has no definition.
  Message m = msg("M", {3, 1, false});
  m.props.values["Cycle"] = "1";
  db.messages.push_back(m);
  EXPECT_THAT(validate_db(db), FailsWith("未定义属性 Cycle"));
  // Channel 2 has a catalog, so the definition is now found, but its scope is SG_ while the value
  // sits on a message.
  db.messages[0].key.channel = 2;
  db.catalogs[2].definitions["Cycle"] = Definition{"SG_", "INT", {"0", "10"}, std::nullopt};
  EXPECT_THAT(validate_db(db), FailsWith("Cycle 作用域不符"));
}

}  // namespace
}  // namespace kv::validate
