// Wire state between attempts: the checks of a new wire, fault confinement (counter sequences,
// state events, the ACK exception, Bus-Off and its recovery), stopping jobs' frames, the recorded
// history and the published figures.
#include "engine/wire/control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/writer.h"
#include "records/wire_forms.h"
#include "support/case_name.h"
#include "wire_support.h"

namespace kv::engine {
namespace {

using namespace testing;

struct TimingCase {
  std::string what;
  Timing timing;
  std::string error;  // empty: accepted
};

Timing base() { return Timing{500, 2000, 50, 10, std::nullopt}; }
Timing with(Detail d) {
  Timing t = base();
  t.detail = d;
  return t;
}
template <class F>
Timing changed(F f) {
  Timing t = with(detail(Fault::Ack));
  f(t);
  return t;
}

const std::string kDetailText = "故障通道应为 1–256，注入次数 1–1000，自动重发上限 0–63";
const std::string kSampleText = "请核对采样点、时钟偏差、重同步及叠加参数";
const std::string kRateText = "请检查仲裁速率、数据速率、传播时延及填充比例";

class NewWire : public ::testing::TestWithParam<TimingCase> {};

TEST_P(NewWire, ChecksInOrder) {
  const auto w = new_wire(GetParam().timing, 7);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(w) << w.error().joined();
    EXPECT_EQ(w->start, 7000u);
    EXPECT_TRUE(w->lanes.empty());
    EXPECT_EQ(w->timing.timing(), GetParam().timing);
  } else {
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().joined(), GetParam().error);
  }
}

const std::vector<TimingCase> kTimings = {
    {"timing mode", base(), ""},
    {"bit mode", with(detail(Fault::Bit)), ""},
    {"lowest rates", Timing{10, 10, 0, 0, std::nullopt}, ""},
    {"highest rates", Timing{1000, 12000, 1'000'000, 25, std::nullopt}, ""},
    {"data below nominal", Timing{500, 499, 0, 0, std::nullopt}, kRateText},
    {"stuffing 26", Timing{500, 2000, 0, 26, std::nullopt}, kRateText},
    {"nominal 9", Timing{9, 2000, 0, 0, std::nullopt}, kRateText},
    {"nominal 1001", Timing{1001, 2000, 0, 0, std::nullopt}, kRateText},
    {"data 12001", Timing{500, 12001, 0, 0, std::nullopt}, kRateText},
    {"delay above a second", Timing{500, 2000, 1'000'001, 0, std::nullopt}, kRateText},
    {"fault sample", changed([](Timing& t) { t.detail->fault = Fault::Sample; }), kSampleText},
    {"channel and nominal both bad: channel first", changed([](Timing& t) {
       t.detail->channel = 0;
       t.nominal = 5;
     }),
     kDetailText},
    {"sample and nominal both bad: sample first", changed([](Timing& t) {
       t.detail->sample = 49;
       t.nominal = 5;
     }),
     kSampleText},
    {"channel 256", changed([](Timing& t) { t.detail->channel = 256; }), ""},
    {"channel 257", changed([](Timing& t) { t.detail->channel = 257; }), kDetailText},
    {"count 0", changed([](Timing& t) { t.detail->count = 0; }), kDetailText},
    {"count 1000", changed([](Timing& t) { t.detail->count = 1000; }), ""},
    {"count 1001", changed([](Timing& t) { t.detail->count = 1001; }), kDetailText},
    {"retries 63", changed([](Timing& t) { t.detail->retries = 63; }), ""},
    {"retries 64", changed([](Timing& t) { t.detail->retries = 64; }), kDetailText},
    {"overload 3", changed([](Timing& t) { t.detail->overload = 3; }), kSampleText},
    {"overlap 7", changed([](Timing& t) { t.detail->overlap = 7; }), kSampleText},
    {"sample 96", changed([](Timing& t) { t.detail->sample = 96; }), kSampleText},
    {"data sample 49", changed([](Timing& t) { t.detail->data_sample = 49; }), kSampleText},
    {"ppm -50000", changed([](Timing& t) { t.detail->ppm = -50'000; }), ""},
    {"ppm 50001", changed([](Timing& t) { t.detail->ppm = 50'001; }), kSampleText},
    {"ppm near minus a million", changed([](Timing& t) { t.detail->ppm = -999'999; }), kSampleText},
    {"sjw 25", changed([](Timing& t) { t.detail->sjw = 25; }), ""},
    {"sjw 26", changed([](Timing& t) { t.detail->sjw = 26; }), kSampleText},
};

INSTANTIATE_TEST_SUITE_P(Table, NewWire, ::testing::ValuesIn(kTimings), test::NameFromWhat());

TEST(JobScope, SelectsByNameGroupSceneOrAll) {
  struct Row {
    const char* scope;
    const char* value;
    bool want;
  } rows[] = {
      {"name", "tx1", true},  {"name", "tx2", false}, {"name", "", false},
      {"group", "g", true},   {"group", "h", false},  {"group", "", false},
      {"scenario", "", true}, {"all", "", true},      {"anything", "x", true},
  };
  for (const auto& r : rows)
    EXPECT_EQ(scope_selects(r.scope, r.value, "tx1", "g", true), r.want) << r.scope << r.value;
  EXPECT_FALSE(scope_selects("scenario", "", "tx1", "g", false));
  // An empty group name never matches, even jobs without a group.
  EXPECT_FALSE(scope_selects("group", "", "tx1", "", true));
}

TEST(Controllers, OnlyInBitModeAndOncePerSender) {
  Wire timing = wire_of(base());
  EXPECT_FALSE(ensure_controller(timing, 1, "A"));
  EXPECT_TRUE(timing.lanes.empty());
  enqueue(timing, {});
  EXPECT_TRUE(timing.lanes.at(1).controllers.empty());

  Wire bits = wire_of(bit_timing(detail(Fault::None)));
  EXPECT_EQ(ensure_controller(bits, 3, "B"), 0u);
  EXPECT_EQ(ensure_controller(bits, 3, "A"), 1u);
  EXPECT_EQ(ensure_controller(bits, 3, "B"), 0u);
  enqueue(bits, FrameSpec{.sender = "C", .channel = 3});
  const kv::Lane status = lane_status(bits.lanes.at(3));
  std::vector<std::string> names;
  for (const auto& [name, c] : status.controllers) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C"}));
}

// Runs one attempt of `sender`'s frame with the wire's fault and lets it end.
void one_attempt(Wire& w, const std::string& sender, uint64_t& t) {
  enqueue(w, FrameSpec{.id = 0x100, .data = {0x55}, .sender = sender, .ready_us = t});
  for (int i = 0; i < 20000; ++i, ++t) {
    step(w, t);
    if (w.lanes.at(1).pending.empty() && w.lanes.at(1).in_flight.empty()) break;
  }
}

TEST(Confinement, SixteenFailuresMakeAPassiveSenderAndThirtyTwoBusOff) {
  Wire w = wire_of(bit_timing(detail(Fault::Bit, 1000, 63, false)));
  enqueue(w, FrameSpec{.id = 0x100, .data = {0x55}});
  std::vector<uint16_t> tec;
  const Lane& lane = w.lanes.at(1);
  uint64_t errors = 0;
  for (uint64_t t = 0; t < 100000 && lane.figures.errors < 32; ++t) {
    step(w, t);
    if (lane.figures.errors != errors) {
      errors = lane.figures.errors;
      tec.push_back(counters(w, "A").tec);
    }
  }
  ASSERT_EQ(tec.size(), 32u);
  EXPECT_EQ(tec[14], 120);
  EXPECT_EQ(tec[15], 128);
  EXPECT_EQ(tec[30], 248);
  EXPECT_EQ(tec[31], 256);
  EXPECT_EQ(counters(w, "A").bus_offs, 1u);
  ASSERT_EQ(lane.events.size(), 2u);
  EXPECT_EQ(lane.events[0].text, "A · 错误主动 → 错误被动 · TEC 128 REC 0");
  EXPECT_EQ(lane.events[1].text, "A · 错误被动 → Bus-Off · TEC 256 REC 0");
  // The observer saw 32 errors.
  EXPECT_EQ(lane.figures.observer.rec, 32);
  // Without recovery the 33rd attempt is never queued: the prediction reached 256.
  EXPECT_EQ(lane.figures.failed, 1u);
  EXPECT_EQ(lane.figures.queued, 0u);
}

TEST(Confinement, AckErrorsSpareAPassiveSenderUnlessTheFlagsOverlap) {
  struct Row {
    std::string what;
    uint16_t tec;
    uint16_t rec;
    uint8_t overlap;
    uint16_t want_tec;
  } rows[] = {
      {"passive sender, no overlap", 128, 0, 0, 128},
      {"passive sender, overlap 2", 128, 0, 2, 136},
      {"passive sender at 250, overlap 2, enters Bus-Off", 250, 0, 2, 256},
      {"active sender with passive receive counter", 0, 128, 0, 0},
      {"active sender with active receive counter", 0, 127, 0, 8},
      {"active sender with passive receive counter, overlap 1", 0, 128, 1, 8},
  };
  for (const auto& r : rows) {
    Detail d = detail(Fault::Ack, 1, 0);
    d.overlap = r.overlap;
    Wire w = wire_of(bit_timing(d));
    ensure_controller(w, 1, "A");
    controller(w, "A").counters.tec = r.tec;
    controller(w, "A").counters.rec = r.rec;
    uint64_t t = 0;
    one_attempt(w, "A", t);
    EXPECT_EQ(w.lanes.at(1).figures.errors, 1u) << r.what;
    EXPECT_EQ(counters(w, "A").tec, r.want_tec) << r.what;
    EXPECT_EQ(counters(w, "A").bus_offs, r.want_tec == 256 ? 1u : 0u) << r.what;
  }
}

TEST(Confinement, SuccessLowersCountersAndCapsReceiversAt127) {
  Wire w = wire_of(bit_timing(detail(Fault::None)));
  ensure_controller(w, 1, "A");
  ensure_controller(w, 1, "B");
  controller(w, "A").counters.tec = 5;
  controller(w, "B").counters.rec = 200;
  w.lanes.at(1).figures.observer.rec = 200;
  uint64_t t = 0;
  one_attempt(w, "A", t);
  EXPECT_EQ(counters(w, "A").tec, 4);
  EXPECT_EQ(counters(w, "B").rec, 127);
  EXPECT_EQ(w.lanes.at(1).figures.observer.rec, 127);
  ASSERT_EQ(w.lanes.at(1).events.size(), 1u);
  EXPECT_EQ(w.lanes.at(1).events[0].text, "B · 错误被动 → 错误主动 · TEC 0 REC 127");
}

TEST(Confinement, ReceiversCountErrorsButNotMissingAcks) {
  for (Fault f : {Fault::Bit, Fault::Ack}) {
    Wire w = wire_of(bit_timing(detail(f, 1, 0)));
    ensure_controller(w, 1, "B");
    uint64_t t = 0;
    one_attempt(w, "A", t);
    EXPECT_EQ(counters(w, "B").rec, f == Fault::Ack ? 0 : 1);
    EXPECT_EQ(w.lanes.at(1).figures.observer.rec, f == Fault::Ack ? 0 : 1);
    EXPECT_EQ(counters(w, "A").tec, 8);
  }
}

TEST(Confinement, PassiveSenderWaitsEightBitsAfterItsAttempt) {
  Wire w = wire_of(bit_timing(detail(Fault::None)));
  ensure_controller(w, 1, "A");
  controller(w, "A").counters.tec = 140;
  uint64_t t = 0;
  one_attempt(w, "A", t);
  const Lane& lane = w.lanes.at(1);
  EXPECT_EQ(counters(w, "A").tec, 139);
  EXPECT_EQ(find_controller(lane, "A")->ready_us, lane.busy_until + 16);
  // A frame queued at the end of the attempt starts 16 µs (8 bits at 500 kbit/s) later.
  const uint64_t end = lane.busy_until;
  enqueue(w, FrameSpec{.id = 0x100, .data = {}, .ready_us = end});
  step(w, end);
  EXPECT_TRUE(lane.in_flight.empty());
  step(w, end + 16);
  ASSERT_EQ(lane.in_flight.size(), 1u);
  EXPECT_EQ(lane.in_flight[0].attempt.start, end + 16);
}

Wire bus_off_wire(bool recover, uint32_t nominal = 500) {
  Wire w = wire_of(bit_timing(detail(Fault::None, 1, 3, recover), nominal));
  ensure_controller(w, 1, "A");
  controller(w, "A").counters.tec = 256;
  return w;
}

TEST(Recovery, IdleBusAt500kbitRestartsAfter1408Bits) {
  Wire w = bus_off_wire(true);
  Lane& lane = w.lanes.at(1);
  lane.recovery_clock = 1000;
  enqueue(w, FrameSpec{.ready_us = 1000});
  EXPECT_EQ(earliest_start(lane, lane.pending[0], w.timing).value(), 1000u + 2816);
  step(w, 1000 + 2815);
  EXPECT_TRUE(lane.in_flight.empty());
  EXPECT_EQ(counters(w, "A").tec, 256);
  step(w, 1000 + 2816);
  ASSERT_EQ(lane.in_flight.size(), 1u);
  EXPECT_EQ(lane.in_flight[0].attempt.start, 1000u + 2816);
  EXPECT_EQ(counters(w, "A").recoveries, 1u);
  EXPECT_EQ(counters(w, "A").tec, 0);
  ASSERT_FALSE(lane.events.empty());
  EXPECT_EQ(lane.events[0].text, "A · Bus-Off 自动恢复 · TEC 0 REC 0");
  EXPECT_EQ(lane.events[0].us, 1000u + 2816);
}

// The instant the frame restarts after Bus-Off when the wire is stepped at the given instants,
// each twice (strict, then inclusive) as the engine's millisecond does.
uint64_t restart_instant(uint32_t nominal, const std::vector<uint64_t>& instants) {
  Wire w = bus_off_wire(true, nominal);
  Lane& lane = w.lanes.at(1);
  lane.recovery_clock = 333;
  enqueue(w, FrameSpec{.ready_us = 333});
  for (uint64_t t : instants) {
    step(w, t, false);
    step(w, t, true);
    if (!lane.in_flight.empty() || lane.history.size() > 0) break;
  }
  if (!lane.in_flight.empty()) return lane.in_flight[0].attempt.start;
  return lane.history.size() ? lane.history.newest(0).start : 0;
}

TEST(Recovery, SpreadOverManyStepsRestartsAtTheSameMicrosecond) {
  // 333 kbit/s: 1408 bits are 4228.228 µs, so the remainder in thousandths of a bit matters.
  const uint64_t once = restart_instant(333, {100'000});
  std::vector<uint64_t> every_ms, every_us, odd;
  for (uint64_t t = 1000; t <= 100'000; t += 1000) every_ms.push_back(t);
  for (uint64_t t = 334; t <= 10'000; ++t) every_us.push_back(t);
  for (uint64_t t = 400; t <= 100'000; t += 137) odd.push_back(t);
  EXPECT_EQ(once, 333u + 4229);
  EXPECT_EQ(restart_instant(333, every_ms), once);
  EXPECT_EQ(restart_instant(333, every_us), once);
  EXPECT_EQ(restart_instant(333, odd), once);
}

TEST(Recovery, TrafficOfOthersCountsRecessiveGroups) {
  Wire w = wire_of(bit_timing(detail(Fault::None)));
  ensure_controller(w, 1, "B");
  controller(w, "B").counters.tec = 256;
  uint64_t t = 0;
  int frames = 0;
  while (counters(w, "B").recoveries == 0 && frames < 200) {
    one_attempt(w, "A", t);
    ++frames;
  }
  EXPECT_EQ(counters(w, "B").recoveries, 1u);
  EXPECT_EQ(counters(w, "B").tec, 0);
  EXPECT_GT(frames, 10);
  bool event = false;
  for (const auto& e : w.lanes.at(1).events)
    event = event || e.text == "B · Bus-Off → 错误主动 · TEC 0 REC 0";
  EXPECT_TRUE(event);
}

TEST(Recovery, WithoutRecoverTheFrameWaitsForEver) {
  Wire w = bus_off_wire(false);
  enqueue(w, FrameSpec{});
  const Lane& lane = w.lanes.at(1);
  EXPECT_FALSE(earliest_start(lane, lane.pending[0], w.timing).value());
  for (uint64_t t : {0ull, 1000ull, 10'000'000ull}) step(w, t);
  EXPECT_EQ(lane.figures.queued, 1u);
  EXPECT_TRUE(lane.in_flight.empty());
  EXPECT_EQ(counters(w, "A").groups, 0);
}

TEST(StopSends, RemovesPendingAndStartedFramesOfTheScope) {
  Wire w = wire_of(bit_timing(detail(Fault::None), 500, 2000, 50));
  enqueue(w, FrameSpec{.id = 0x100, .data = {1}, .sender = "A", .group = "g"});
  enqueue(w, FrameSpec{.id = 0x200, .data = {1}, .sender = "B", .group = "g"});
  enqueue(w, FrameSpec{.id = 0x300, .data = {1}, .sender = "C", .scenario = true});
  step(w, 0);
  Lane& lane = w.lanes.at(1);
  ASSERT_EQ(lane.in_flight.size(), 1u);  // A on the bus until its end
  const uint64_t end = lane.busy_until;
  const uint64_t total = lane.busy_total;
  EXPECT_EQ(lane.figures.queued, 3u);

  stop_wire_sends(w, "group", "", 10);  // an empty group stops nothing
  EXPECT_EQ(lane.figures.queued, 3u);
  stop_wire_sends(w, "name", "B", 10);
  EXPECT_EQ(lane.figures.queued, 2u);
  EXPECT_EQ(lane.busy_until, end);
  stop_wire_sends(w, "group", "g", 10);  // A's attempt is cut at 10 µs
  EXPECT_EQ(lane.figures.queued, 1u);
  EXPECT_EQ(lane.busy_until, 10u);
  EXPECT_EQ(lane.busy_total, total - (end - 10));
  EXPECT_TRUE(lane.in_flight.empty());
  // C starts once the cut attempt is over; A is never delivered.
  auto delivered = run_until_idle(w, 5000);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].frame.source, "C");
  stop_wire_sends(w, "scenario", "", 6000);
  EXPECT_EQ(lane.figures.queued, 0u);
}

TEST(StopSends, AnAttemptThatEndedKeepsItsBusTimeButIsNotDelivered) {
  Wire w = wire_of(bit_timing(detail(Fault::None), 500, 2000, 1000));
  enqueue(w, FrameSpec{.data = {1}});
  step(w, 0);
  Lane& lane = w.lanes.at(1);
  const uint64_t end = lane.busy_until;
  step(w, end + 1);  // ended, waiting for its delivery 1000 µs later
  const uint64_t total = lane.busy_total;
  stop_wire_sends(w, "all", "", end + 1);
  EXPECT_EQ(lane.busy_total, total);
  EXPECT_TRUE(step(w, end + 2000).empty());
  EXPECT_EQ(lane.figures.queued, 0u);
}

TEST(History, EightNewestFirstThenTheLastErrorAttempt) {
  Wire w = wire_of(bit_timing(detail(Fault::Ack, 1, 0)));
  EXPECT_EQ(wire_history(w, 1).error().joined(), "无此通道");
  uint64_t t = 0;
  for (int i = 0; i < 11; ++i) one_attempt(w, "A", t);
  auto h = wire_history(w, 1);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->size(), 9u);
  for (size_t i = 0; i + 1 < 8; ++i) EXPECT_GT((*h)[i].start, (*h)[i + 1].start);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ((*h)[i].fault, Fault::None);
  EXPECT_EQ((*h)[8].fault, Fault::Ack);
  EXPECT_EQ((*h)[8].start, 0u);

  // While an error is among the eight, the last error is not repeated.
  Wire w2 = wire_of(bit_timing(detail(Fault::Ack, 1, 0)));
  t = 0;
  for (int i = 0; i < 3; ++i) one_attempt(w2, "A", t);
  EXPECT_EQ(wire_history(w2, 1)->size(), 3u);

  // A lane with no attempt yet answers an empty list.
  Wire w3 = wire_of(bit_timing(detail(Fault::None)));
  ensure_controller(w3, 4, "A");
  EXPECT_TRUE(wire_history(w3, 4)->empty());
}

TEST(History, DroppedAttemptsFreeTheirCells) {
  Wire w = wire_of(bit_timing(detail(Fault::None)));
  uint64_t t = 0;
  for (int i = 0; i < 40; ++i) one_attempt(w, "A", t);
  const Lane& lane = w.lanes.at(1);
  EXPECT_EQ(lane.history.size(), 8u);
  size_t held = 0;
  for (size_t i = 0; i < lane.history.size(); ++i) held += lane.history.newest(i).cells.size();
  for (const Attempt& a : lane.spare) {
    EXPECT_TRUE(a.cells.empty());
    EXPECT_TRUE(a.samples.empty());
  }
  EXPECT_LE(lane.spare.size(), 4u);
  EXPECT_EQ(held, 8 * lane.history.newest(0).cells.size());
}

TEST(Status, PublishedFigures) {
  Wire w = wire_of(bit_timing(detail(Fault::None)), 2);
  for (uint16_t ch : {1, 2, 10}) ensure_controller(w, ch, "A");
  const kv::Wire status = wire_status(w);
  EXPECT_EQ(status.start, 2000u);
  EXPECT_EQ(status.timing, w.timing.timing());
  const std::string text = json::to_compact(write_wire_json(status));
  EXPECT_NE(text.find(R"("lanes":{"1":{)"), std::string::npos) << text;
  EXPECT_LT(text.find(R"("10":{)"), text.find(R"("2":{)"));
  EXPECT_NE(text.find(R"("first_us":null)"), std::string::npos);
  EXPECT_NE(
      text.find(R"("controllers":{"A":{"bus_offs":0,"groups":0,"rec":0,"recoveries":0,"tec":0}})"),
      std::string::npos);
  EXPECT_STREQ(error_state_text(kv::Controller{255, 0, 0, 0, 0}), "错误被动");
  EXPECT_STREQ(error_state_text(kv::Controller{256, 0, 0, 0, 0}), "Bus-Off");
  EXPECT_STREQ(error_state_text(kv::Controller{127, 127, 0, 0, 0}), "错误主动");
  EXPECT_STREQ(error_state_text(kv::Controller{0, 128, 0, 0, 0}), "错误被动");
}

}  // namespace
}  // namespace kv::engine
