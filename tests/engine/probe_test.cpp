// The bit-stream probe: its refusals in order, proofs of delivered and retried frames, asserted
// attempts or bits beyond the record, and the next-instant rule of its loop.
#include "engine/wire/probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_name.h"
#include "wire_support.h"

namespace kv::engine {
namespace {

using namespace testing;

// The plan editor's default probe: channel 1, identifier 0, no payload, ACK fault once, three
// retries, 500/2000 kbit/s, asserting attempt 1 from bit 42.
Probe default_probe() {
  Probe p;
  p.key = {1, 0, false};
  p.fd = false;
  p.data = "";
  p.attempt = 1;
  p.bit = 42;
  p.pattern = "100000011111111";
  p.errors = 1;
  p.delivered = true;
  p.timing = Timing{500, 2000, 0, 0, detail(Fault::Ack, 1, 3)};
  return p;
}

struct RefusalCase {
  std::string what;
  std::function<void(Probe&)> change;
  std::string error;
};

const std::string kAssertion = "断言需要尝试序号、从 1 开始的位序号和由 0、1、? 构成的位串";

class ProbeRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ProbeRefusals, NoProof) {
  Probe p = default_probe();
  GetParam().change(p);
  auto r = run_probe(p, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().joined(), GetParam().error);
}

const std::vector<RefusalCase> kRefusals = {
    {"attempt 0", [](Probe& p) { p.attempt = 0; }, kAssertion},
    {"attempt 65", [](Probe& p) { p.attempt = 65; }, kAssertion},
    {"bit 0", [](Probe& p) { p.bit = 0; }, kAssertion},
    {"bit 1025", [](Probe& p) { p.bit = 1025; }, kAssertion},
    {"empty pattern", [](Probe& p) { p.pattern = ""; }, kAssertion},
    {"pattern with a letter", [](Probe& p) { p.pattern = "10x"; }, kAssertion},
    {"pattern of question marks", [](Probe& p) { p.pattern = "???"; }, kAssertion},
    {"pattern of 1025", [](Probe& p) { p.pattern = std::string(1025, '1'); }, kAssertion},
    {"assertion before timing",
     [](Probe& p) {
       p.attempt = 0;
       p.timing.detail.reset();
     },
     kAssertion},
    {"timing mode", [](Probe& p) { p.timing.detail.reset(); }, "需要逐位模式"},
    {"wire checks", [](Probe& p) { p.timing.nominal = 5; },
     "请检查仲裁速率、数据速率、传播时延及填充比例"},
    {"fault channel follows the key", [](Probe& p) { p.key.channel = 0; },
     "故障通道应为 1–256，注入次数 1–1000，自动重发上限 0–63"},
    {"wire checks before the payload",
     [](Probe& p) {
       p.timing.detail->sjw = 30;
       p.data = "1";
     },
     "请核对采样点、时钟偏差、重同步及叠加参数"},
    {"odd hex", [](Probe& p) { p.data = "1"; }, "HEX 请按完整字节输入"},
    {"bad hex", [](Probe& p) { p.data = "GG"; }, "无效 HEX"},
    {"frame check", [](Probe& p) { p.key.id = 0x800; }, "CAN ID 0x800 超出范围"},
    {"classic frame too long", [](Probe& p) { p.data = "00 00 00 00 00 00 00 00 00 00 00 00"; },
     "经典 CAN 不能超过 8 字节"},
    {"remote with data",
     [](Probe& p) {
       p.remote = 1;
       p.data = "01";
     },
     "远程帧只能用于经典 CAN，DLC 为 0–8 且不可带数据"},
};

INSTANTIATE_TEST_SUITE_P(Table, ProbeRefusals, ::testing::ValuesIn(kRefusals),
                         test::NameFromWhat());

TEST(Probe, AckErrorThenDeliveredAsThePlanEditorDefault) {
  auto r = run_probe(default_probe(), 0);
  ASSERT_TRUE(r) << r.error().joined();
  const Proof& p = r->proof;
  EXPECT_EQ(p.levels,
            "00000100000100000100000100000100000100001"
            "1"
            "000000"
            "11111111"
            "111");
  EXPECT_EQ(p.levels.substr(41, 15), "100000011111111");
  EXPECT_EQ(p.field, "Ack");
  EXPECT_EQ(p.errors, 1u);
  EXPECT_EQ(p.retries, 1u);
  EXPECT_TRUE(p.delivered);
  EXPECT_EQ(p.tec, 7);  // 8 for the error, 1 back for the success
  EXPECT_EQ(p.rec, 0);
  EXPECT_EQ(p.offs, 0u);
  EXPECT_EQ(p.recovered, 0u);
  EXPECT_EQ(p.selected, 0u);
  EXPECT_TRUE(p.passed);
  EXPECT_EQ(p.summary,
            "第 1 次 · 位 42 · 期望 100000011111111 / 实测 100000011111111 · 错误 1/1 · 重发 1 · "
            "送达 1/1 · TEC 7 · REC 0 · Bus-Off 0 · 恢复 0");
  // One frame per attempt: the error frame at the end of its error frame, then the frame.
  ASSERT_EQ(r->frames.size(), 2u);
  EXPECT_TRUE(r->frames[0].error);
  EXPECT_EQ(r->frames[0].us, 118u);
  EXPECT_FALSE(r->frames[1].error);
  EXPECT_EQ(r->frames[1].us, 224u);
  EXPECT_EQ(r->frames[1].original(), 224u);
  EXPECT_EQ(r->frames[1].source, kProbeSender);
  EXPECT_EQ(r->frames[1].dir, Dir::Tx);
}

TEST(Probe, StartsAtTheCallersInstant) {
  auto r = run_probe(default_probe(), 5);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->frames[1].us, 5224u);
  EXPECT_TRUE(r->proof.passed);
}

TEST(Probe, CleanFrameAssertedFromItsFirstBit) {
  Probe probe = default_probe();
  probe.timing.detail->fault = Fault::None;
  probe.key.id = 0x123;
  probe.data = "11 22";
  probe.bit = 1;
  probe.pattern = "0";
  probe.errors = 0;
  auto r = run_probe(probe, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->proof.levels.front(), '0');
  EXPECT_EQ(r->proof.field, "Sof");
  EXPECT_EQ(r->proof.errors, 0u);
  EXPECT_EQ(r->proof.retries, 0u);
  EXPECT_TRUE(r->proof.delivered);
  EXPECT_TRUE(r->proof.passed);
  EXPECT_EQ(r->frames.size(), 1u);
  EXPECT_EQ(r->frames[0].data, Payload({0x11, 0x22}));
}

TEST(Probe, ExpectationsThatDoNotHoldArePassedFalse) {
  struct Row {
    std::string what;
    std::function<void(Probe&)> change;
    std::string measured;
    std::string field;
    uint64_t selected;
    bool levels;
  } rows[] = {
      {"error count differs", [](Probe& p) { p.errors = 0; }, "100000011111111", "Ack", 0, true},
      {"delivery differs", [](Probe& p) { p.delivered = false; }, "100000011111111", "Ack", 0,
       true},
      {"a bit differs", [](Probe& p) { p.pattern = "0?"; }, "10", "Ack", 0, true},
      {"attempt not made", [](Probe& p) { p.attempt = 3; }, "无此尝试或位超界", "", 1, false},
      {"pattern beyond the last cell", [](Probe& p) { p.pattern = std::string(19, '?') + "0"; },
       "无此尝试或位超界", "Ack", 0, true},
      {"bit beyond the last cell", [](Probe& p) { p.bit = 60; }, "无此尝试或位超界", "", 0, true},
  };
  for (const auto& row : rows) {
    Probe probe = default_probe();
    row.change(probe);
    auto r = run_probe(probe, 0);
    ASSERT_TRUE(r) << row.what << ": " << r.error().joined();
    EXPECT_FALSE(r->proof.passed) << row.what;
    EXPECT_EQ(r->proof.field, row.field) << row.what;
    EXPECT_EQ(r->proof.selected, row.selected) << row.what;
    EXPECT_EQ(r->proof.levels.empty(), !row.levels) << row.what;
    EXPECT_NE(r->proof.summary.find(" / 实测 " + row.measured + " · "), std::string::npos)
        << row.what << ": " << r->proof.summary;
  }
  // The last cell itself can be asserted.
  Probe last = default_probe();
  last.bit = 59;
  last.pattern = "1";
  EXPECT_TRUE(run_probe(last, 0)->proof.passed);
}

TEST(Probe, BusOffAndRecoveryCountsInTheProof) {
  Probe probe = default_probe();
  probe.timing.detail = detail(Fault::Bit, 40, 63, true);
  probe.data = "00";
  probe.attempt = 33;
  probe.bit = 1;
  probe.pattern = "0";
  probe.errors = 40;
  auto r = run_probe(probe, 0);
  ASSERT_TRUE(r) << r.error().joined();
  const Proof& p = r->proof;
  EXPECT_EQ(p.errors, 40u);
  EXPECT_EQ(p.retries, 40u);
  EXPECT_TRUE(p.delivered);
  EXPECT_EQ(p.offs, 1u);
  EXPECT_EQ(p.recovered, 1u);
  EXPECT_EQ(p.tec, 8 * 8 - 1);  // 8 errors after the recovery, then the success
  EXPECT_EQ(p.selected, 32u);
  EXPECT_TRUE(p.passed);
  EXPECT_EQ(r->frames.size(), 41u);
  // The 33rd attempt came after 1408 idle bits.
  EXPECT_GE(r->frames[32].us - r->frames[31].us, 2816u);
}

TEST(ProbeLoop, NoNextInstantWhenTheSenderCanNeverStart) {
  Wire w = wire_of(bit_timing(detail(Fault::None, 1, 3, false)));
  ensure_controller(w, 1, "A");
  controller(w, "A").counters.tec = 256;
  enqueue(w, {.data = {1}});
  const Lane& lane = w.lanes.at(1);
  EXPECT_EQ(probe_next_instant(lane, 0, w.timing).value(), std::nullopt);

  // A frame of another sender on the bus: its delivery is the next instant, and the end of
  // its attempt bounds any later one.
  enqueue(w, {.id = 0x200, .data = {1}, .sender = "B"});
  step(w, 0);
  ASSERT_EQ(lane.in_flight.size(), 1u);
  EXPECT_EQ(probe_next_instant(lane, 0, w.timing).value(), lane.busy_until);
  enqueue(w, {.id = 0x300, .data = {1}, .sender = "C", .ready_us = 5});
  EXPECT_EQ(probe_next_instant(lane, 0, w.timing).value(), lane.busy_until);
}

TEST(ProbeLoop, DeliveryDelayAddsSteps) {
  Probe probe = default_probe();
  probe.timing.delay_us = 1'000'000;
  auto r = run_probe(probe, 0);
  ASSERT_TRUE(r) << r.error().joined();
  EXPECT_EQ(r->frames[0].us, 1'000'118u);
  EXPECT_EQ(r->frames[1].us, 1'000'224u);
  EXPECT_TRUE(r->proof.passed);
}

}  // namespace
}  // namespace kv::engine
