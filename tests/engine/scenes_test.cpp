// The wire figures of the simulation examples and of the default bit-stream probe, as the
// workbench's own smoke run checks them: the wire stepped as the engine's millisecond steps it
// (strictly before the jobs run, inclusively after), with the examples' nodes as small periodic
// or triggered senders.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/wire/probe.h"
#include "engine/wire/step.h"
#include "wire_support.h"

namespace kv::engine {
namespace {

using namespace testing;

// One node of an example scene.
struct Node {
  std::string name;
  uint32_t id;
  std::vector<uint8_t> data;
  uint32_t period = 1;
  uint32_t count = 1;
  bool fd = false;
  std::optional<uint8_t> remote{};
  std::optional<uint32_t> trigger{};  // fired by frames of this identifier on channel 1

  uint32_t sent = 0;
  bool active = true;
  bool in_flight = false;
  uint64_t due = 0;
  std::vector<uint64_t> firings{};
  std::optional<std::string> last_error{};
};

// The wire phase, the job phase and the closing step of one engine millisecond.
struct Scene {
  Wire wire;
  std::vector<Node> nodes;
  std::vector<Frame> log;

  Node& node(uint32_t id) {
    for (Node& n : nodes)
      if (n.id == id) return n;
    throw std::logic_error("no node");
  }

  void advance(uint64_t t) {
    for (Transmission& d : step(wire, t * 1000, false)) {
      log.push_back(d.frame);
      for (Node& n : nodes) {
        if (!n.in_flight || d.frame.source != n.name) continue;
        if (d.fault != Fault::None) {
          n.last_error =
              fmt::format("{} μs · {} · 第 {} 次尝试{}", d.frame.us, fault_label(d.fault),
                          d.attempt + 1, d.requeued ? "" : " · 重发耗尽");
          if (!d.requeued) n.active = n.in_flight = false;
        } else {
          n.in_flight = false;
          ++n.sent;
          n.active = n.sent < n.count;
        }
        break;
      }
      if (d.frame.error) continue;
      for (Node& n : nodes) {
        if (!n.active || n.trigger != d.frame.key.id) continue;
        const bool own = n.id == d.frame.key.id;
        const bool fires = own ? d.frame.remote() == n.data.size() : !d.frame.remote();
        if (fires && n.firings.size() < n.count - n.sent) n.firings.push_back(t);
      }
    }
    for (Node& n : nodes) {
      if (!n.active || n.in_flight) continue;
      if (n.trigger) {
        if (n.firings.empty() || n.firings.front() > t) continue;
        n.firings.erase(n.firings.begin());
      } else if (t < n.due) {
        continue;
      }
      n.due = t + n.period;
      n.in_flight = true;
      enqueue(wire, FrameSpec{.id = n.id,
                              .data = n.data,
                              .sender = n.name,
                              .ready_us = t * 1000,
                              .fd = n.fd,
                              .remote = n.remote,
                              .scenario = true});
    }
    step(wire, t * 1000, true);
  }

  const Lane& lane() const { return wire.lanes.at(1); }
};

// The wire settings of the examples: 500 kbit/s, data 2000 kbit/s, 50 µs propagation delay, 10 %
// stuffing in timing mode; in bit-by-bit mode no stuffing and the given fault settings.
Timing example_timing(std::optional<Detail> d) { return Timing{500, 2000, 50, d ? 0u : 10u, d}; }

std::vector<Node> three_nodes() {
  return {Node{"记录节点", 0x500, std::vector<uint8_t>(8, 1), 1, 1000},
          Node{"制动请求", 0x080, std::vector<uint8_t>(8, 1), 1, 1000},
          Node{"位置反馈", 0x220, std::vector<uint8_t>(32, 1), 1, 1000, true}};
}

TEST(Examples, ArbitrationInTimingMode) {
  Scene s{wire_of(example_timing(std::nullopt)), three_nodes(), {}};
  for (uint64_t t = 0; t <= 100; ++t) s.advance(t);  // the start, then +100 ms
  const kv::Lane& lane = s.lane().figures;
  EXPECT_EQ(lane.delivered, 300u);
  EXPECT_EQ(lane.first_us, 295u);
  EXPECT_EQ(lane.peak_us, 768u);
  EXPECT_DOUBLE_EQ(lane.load, 71.8);
  EXPECT_EQ(lane.losses, 100u * 3 + 2);  // per millisecond three contenders, then two
}

Detail example_fault(Fault f, uint16_t count, uint8_t retries, uint8_t overlap, uint8_t overload) {
  Detail d = detail(f, count, retries, true);
  d.overlap = overlap;
  d.overload = overload;
  return d;
}

TEST(Examples, AckErrorAndRetransmissionBitByBit) {
  Scene s{wire_of(example_timing(example_fault(Fault::Ack, 1, 3, 0, 0))), three_nodes(), {}};
  s.advance(0);
  s.advance(1);  // +1 ms
  const kv::Lane& lane = s.lane().figures;
  EXPECT_EQ(lane.errors, 1u);
  EXPECT_EQ(lane.retries, 1u);
  EXPECT_EQ(lane.failed, 0u);
  EXPECT_GE(lane.delivered, 2u);
  const Node& brake = s.node(0x080);
  ASSERT_TRUE(brake.last_error);
  EXPECT_NE(brake.last_error->find("ACK"), std::string::npos);
  EXPECT_EQ(brake.sent, 1u);

  auto history = wire_history(s.wire, 1);
  ASSERT_TRUE(history);
  // The failed attempt: the inverted ACK cell, six active flag bits, eight delimiter bits; a later
  // attempt of the same frame succeeded.
  const Attempt* faulty = nullptr;
  const Attempt* retried = nullptr;
  const Attempt* fd = nullptr;
  for (const Attempt& a : *history) {
    if (a.changed) faulty = &a;
    if (a.attempt == 2 && a.fault == Fault::None) retried = &a;
    if (a.key.id == 0x220 && !fd) fd = &a;
  }
  ASSERT_TRUE(faulty && retried && fd);
  EXPECT_EQ(faulty->key.id, 0x080u);
  EXPECT_EQ(faulty->cells[*faulty->changed].field, Field::Ack);
  EXPECT_TRUE(faulty->cells[*faulty->changed].high);
  size_t flags = 0, delimiters = 0;
  for (const Cell& c : faulty->cells) {
    flags += c.field == Field::Flag;
    delimiters += c.field == Field::Delimiter;
  }
  EXPECT_EQ(flags, 6u);
  EXPECT_EQ(delimiters, 8u);
  EXPECT_EQ(retried->key.id, 0x080u);
  // The FD frame: seven fixed stuff bits, data-phase cells and CRC-21.
  size_t fixed = 0, fast = 0;
  for (const Cell& c : fd->cells) {
    fixed += c.field == Field::Fixed;
    fast += c.fast;
  }
  EXPECT_EQ(fixed, 7u);
  EXPECT_GT(fast, 0u);
  EXPECT_EQ(fd->width, 21);
  // One error frame reached the log.
  size_t error_frames = 0;
  for (const Frame& f : s.log) error_frames += f.error;
  EXPECT_EQ(error_frames, 1u);
}

TEST(Examples, BusOffAndAutomaticRecovery) {
  Scene s{wire_of(example_timing(example_fault(Fault::Bit, 32, 35, 3, 1))),
          {Node{"故障节点", 0x140, {0, 0}, 50, 1}},
          {}};
  s.advance(0);
  uint64_t t = 0;
  for (int i = 0; i < 9 && counters(s.wire, "故障节点").tec != 256; ++i) s.advance(++t);
  ASSERT_EQ(counters(s.wire, "故障节点").tec, 256);
  EXPECT_EQ(counters(s.wire, "故障节点").bus_offs, 1u);
  for (int i = 0; i < 10; ++i) s.advance(++t);  // +10 ms
  EXPECT_EQ(counters(s.wire, "故障节点").recoveries, 1u);
  EXPECT_EQ(s.lane().figures.delivered, 1u);
  EXPECT_EQ(s.lane().figures.overloads, 1u);
  EXPECT_EQ(s.lane().figures.errors, 32u);
  EXPECT_EQ(s.node(0x140).sent, 1u);
  // The events tell the way through the states.
  std::vector<std::string> texts;
  for (const LaneEvent& e : s.lane().events) texts.push_back(e.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"故障节点 · 错误主动 → 错误被动 · TEC 128 REC 0",
                                             "故障节点 · 错误被动 → Bus-Off · TEC 256 REC 0",
                                             "故障节点 · Bus-Off 自动恢复 · TEC 0 REC 0"}));
}

TEST(Examples, RemoteRequestAndItsAnswer) {
  Node request{"请求节点", 0x310, {}, 20, 1};
  request.remote = 8;
  Node answer{"应答节点", 0x310, {1, 2, 3, 4, 5, 6, 7, 8}, 20, 1};
  answer.trigger = 0x310;
  Scene s{wire_of(example_timing(detail(Fault::None, 1, 3))), {request, answer}, {}};
  for (uint64_t t = 0; t <= 10; ++t) s.advance(t);
  EXPECT_EQ(s.lane().figures.delivered, 2u);
  ASSERT_EQ(s.log.size(), 2u);
  EXPECT_EQ(s.log[0].remote(), 8);
  EXPECT_TRUE(s.log[0].data.empty());
  EXPECT_EQ(s.log[1].data.size(), 8u);
}

TEST(Examples, DefaultProbeOfTheStepPlan) {
  Probe p;
  p.key = {1, 0, false};
  p.data = "";
  p.attempt = 1;
  p.bit = 42;
  p.pattern = "100000011111111";
  p.errors = 1;
  p.delivered = true;
  p.timing = Timing{500, 2000, 0, 0, detail(Fault::Ack, 1, 3)};
  auto r = run_probe(p, 0);
  ASSERT_TRUE(r) << r.error().joined();
  EXPECT_TRUE(r->proof.passed);
  EXPECT_EQ(r->proof.levels.substr(41, 15), "100000011111111");
  // The step ends with its last frame: 0.224 ms.
  EXPECT_EQ(r->frames.back().us, 224u);
}

}  // namespace
}  // namespace kv::engine
