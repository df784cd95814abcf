#include "formats/demo_log.h"

#include <gtest/gtest.h>

#include "helpers.h"

namespace kv::formats {
namespace {

using test::bytes_of;
using test::Succeeds;

TEST(DemoLog, LoadsWithItsFramesAndMarks) {
  auto log = load_log();
  ASSERT_THAT(log, Succeeds());
  EXPECT_EQ(log->name, "motor_run.asc");
  EXPECT_EQ(log->frames.size(), 8997u);
  ASSERT_EQ(log->events.size(), 4u);
  EXPECT_EQ(log->events[0].name, "启动");
  EXPECT_EQ(log->events[1].us, 2'500'000u);
  EXPECT_EQ(log->events[2].name, "高速工况");
  EXPECT_EQ(log->events[3].name, "响应超时");
  EXPECT_EQ(log->events[3].us, 15'840'000u);
  auto count = [&](uint16_t ch, uint32_t id) { return log->index.at(Key{ch, id, false}).size(); };
  EXPECT_EQ(count(1, 0x180), 1801u);
  EXPECT_EQ(count(1, 0x201), 1801u);
  EXPECT_EQ(count(1, 0x280), 1801u);
  EXPECT_EQ(count(1, 0x181), 1793u);
  EXPECT_EQ(count(1, 0x310), 1441u);
  EXPECT_EQ(count(2, 0x321), 360u);
  EXPECT_EQ(log->frames.front().us, 0u);
  EXPECT_EQ(log->frames.back().us, 18'008'000u);
  EXPECT_FALSE(log->out_of_order);
  EXPECT_EQ(log->frames[log->index.at(Key{2, 0x321, false})[0]].us, 48'000u);
  // The response timeout: no 0x181 between 15.836 s and 15.926 s.
  for (size_t i : log->index.at(Key{1, 0x181, false})) {
    uint64_t t = log->frames[i].us;
    EXPECT_FALSE(t > 15'836'000 && t < 15'926'000) << t;
    EXPECT_EQ(log->frames[i].dir, Dir::Rx);
  }
  for (size_t i : log->index.at(Key{1, 0x180, false})) EXPECT_EQ(log->frames[i].dir, Dir::Tx);

  // Cycle timing and the payloads that never change.
  struct Fixed {
    Key key;
    uint64_t first_us;
    std::vector<uint8_t> data;  // empty: the payload varies
  };
  const Fixed fixed[] = {
      {Key{1, 0x180, false}, 0, {}},
      {Key{1, 0x201, false}, 2'000, {0x00, 0x0F, 0x01, 0x0C, 0, 0, 0, 0}},
      {Key{1, 0x280, false}, 4'000, {}},
      {Key{1, 0x181, false}, 6'000, {}},
      {Key{1, 0x310, false}, 8'000, {0x00, 0x2A, 0, 0, 0, 0, 0, 0}},
      {Key{2, 0x321, false}, 48'000, {0x01, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Fixed& f : fixed) {
    const auto& idx = log->index.at(f.key);
    EXPECT_EQ(log->frames[idx[0]].us, f.first_us) << f.key.id;
    for (size_t i : idx) {
      EXPECT_EQ(log->frames[i].data.size(), 8u);
      if (!f.data.empty()) {
        EXPECT_EQ(bytes_of(log->frames[i].data), f.data) << f.key.id;
      }
    }
  }
  // 0x310 gives way to 0x321 in every fifth slot.
  for (size_t i : log->index.at(Key{1, 0x310, false}))
    EXPECT_NE(log->frames[i].us % 50'000, 48'000u) << log->frames[i].us;
  // Torque 40.0 Nm (little-endian 400) throughout.
  for (size_t i : log->index.at(Key{1, 0x280, false})) {
    const Frame& f = log->frames[i];
    EXPECT_EQ(f.data[0] | f.data[1] << 8, 400) << f.us;
  }

  auto at = [&](Key key, uint64_t t) -> const Frame* {
    for (size_t i : log->index.at(key))
      if (log->frames[i].us == t) return &log->frames[i];
    return nullptr;
  };
  auto cmd = [&](uint64_t t) {
    const Frame* f = at(Key{1, 0x180, false}, t);
    return f ? f->data[0] << 8 | f->data[1] : -1;
  };
  EXPECT_EQ(cmd(2'490'000), 0);
  EXPECT_EQ(cmd(2'500'000), 1000);
  EXPECT_EQ(cmd(5'100'000), 1500);
  EXPECT_EQ(cmd(9'000'000), 3000);
  EXPECT_EQ(cmd(14'000'000), 3000);
  // The ramp: 7 rpm less every 10 ms from 14.01 s, 1500 from 16.15 s on.
  for (uint64_t t = 14'010'000; t <= 16'140'000; t += 10'000)
    EXPECT_EQ(cmd(t), 3000 - 7 * static_cast<int>((t - 14'000'000) / 10'000)) << t;
  EXPECT_EQ(cmd(16'140'000), 1502);
  for (uint64_t t = 16'150'000; t <= 18'000'000; t += 10'000) EXPECT_EQ(cmd(t), 1500) << t;

  // 0x181: MotorSpeed little-endian, MotorTemp 42, FaultCode 0.
  auto speed = [&](uint64_t t) {
    const Frame* f = at(Key{1, 0x181, false}, t);
    return f ? f->data[0] | f->data[1] << 8 : -1;
  };
  for (size_t i : log->index.at(Key{1, 0x181, false})) {
    EXPECT_EQ(log->frames[i].data[2], 42) << log->frames[i].us;
    EXPECT_EQ(log->frames[i].data[3], 0) << log->frames[i].us;
  }
  // The first-order lag after the step at 2.5 s, and each level reached exactly, not short of it.
  EXPECT_EQ(speed(2'496'000), 0);
  EXPECT_EQ(speed(2'506'000), 0);
  EXPECT_EQ(speed(2'516'000), 65);
  EXPECT_EQ(speed(2'526'000), 126);
  EXPECT_EQ(speed(2'536'000), 183);
  EXPECT_EQ(speed(5'096'000), 1000);
  EXPECT_EQ(speed(8'996'000), 1500);
  EXPECT_EQ(speed(12'346'000), 3000);
  EXPECT_EQ(speed(18'006'000), 1500);
  // The frame the motor demo selects: the first 0x181 at 12.346 s.
  EXPECT_EQ(log->index.at(Key{1, 0x181, false})[1234], 6173u);
  EXPECT_EQ(log->frames[6173].us, 12'346'000u);
  // The eight missing answers are 15.846 s .. 15.916 s.
  EXPECT_NE(at(Key{1, 0x181, false}, 15'836'000), nullptr);
  EXPECT_EQ(at(Key{1, 0x181, false}, 15'846'000), nullptr);
  EXPECT_EQ(at(Key{1, 0x181, false}, 15'916'000), nullptr);
  EXPECT_NE(at(Key{1, 0x181, false}, 15'926'000), nullptr);

  std::string_view text = demo_log_text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9002);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 9002);
  EXPECT_EQ(text.substr(0, 31), "base hex  timestamps absolute\r\n");
  EXPECT_NE(text.find("// KV 0 -1 5ZCv5Yqo\r\n"), text.npos);
}

}  // namespace
}  // namespace kv::formats
