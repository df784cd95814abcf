// The wire step: bus time in timing mode, arbitration in both modes, strict and inclusive starts,
// retransmission with its copy and counters, delivery, load and queued frames.
#include "engine/wire/step.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire_support.h"

namespace kv::engine {
namespace {

using namespace testing;

// Leaving the Detail empty is what selects timing mode, where durations are estimated from bit
// counts. Mind the argument order: stuffing comes before the delay here, while Timing takes the
// delay first, so swapped values would still compile.
Timing timing_mode(uint32_t nominal, uint32_t data, uint32_t stuffing, uint32_t delay = 0) {
  return Timing{nominal, data, delay, stuffing, std::nullopt};
}

// The expected times are bits times bit time, rounded up to whole microseconds. Eight classic
// bytes make 111 bits, at 2 µs each 222 µs; 20 % stuffing turns that into 266.4 and so 267. The
// 64-byte FD frame with BRS spends 30 bits at 2 µs and 549 bits at 0.5 µs, which is 334.5 and so
// 335.
TEST(EstimatedDuration, BitCountsStretchedByStuffing) {
  struct Row {
    std::string what;
    Timing timing;
    FrameSpec frame;
    uint64_t us;
  } rows[] = {
      {"classic 8 bytes", timing_mode(500, 2000, 0), {.data = std::vector<uint8_t>(8, 0)}, 222},
      {"classic 8 bytes, 20 % stuffing",
       timing_mode(500, 2000, 20),
       {.data = std::vector<uint8_t>(8, 0)},
       267},
      {"classic extended 2 bytes",
       timing_mode(250, 2000, 0),
       {.data = {1, 2}, .extended = true},
       332},
      {"fd 64 bytes with brs",
       timing_mode(500, 2000, 0),
       {.data = std::vector<uint8_t>(64, 0), .fd = true},
       335},
      {"fd 16 bytes with brs at 10 %",
       timing_mode(500, 2000, 10),
       {.data = std::vector<uint8_t>(16, 0), .fd = true},
       154},
      {"fd extended without payload",
       timing_mode(1000, 5000, 0),
       {.fd = true, .extended = true},
       57},
  };
  for (const auto& r : rows) {
    Wire w = wire_of(r.timing);
    EXPECT_EQ(estimated_duration(transmission(r.frame).frame, w.timing), r.us) << r.what;
  }
  // Without BRS an FD frame runs at the nominal rate throughout.
  Wire w = wire_of(timing_mode(500, 2000, 0));
  Frame f = transmission({.data = std::vector<uint8_t>(64, 0), .fd = true}).frame;
  // transmission() switches BRS on for an FD frame and FrameSpec has no field for it, so the flag
  // has to be cleared on the built frame.
  f.brs = false;
  EXPECT_EQ(estimated_duration(f, w.timing), 1158u);  // (30 + 549) bits x 2 µs
}

// The higher identifier is queued first, so the result shows that arbitration goes by identifier
// and not by queue position.
TEST(TimingMode, LowerBaseIdentifierFirstAndTheOtherWaits) {
  Wire w = wire_of(timing_mode(500, 2000, 0, 50));
  enqueue(w, {.id = 0x200, .data = std::vector<uint8_t>(8, 0), .sender = "B"});
  enqueue(w, {.id = 0x100, .data = std::vector<uint8_t>(8, 0), .sender = "A"});
  // Stepping to 0 starts the winner but returns nothing, because its end at 222 µs still lies
  // ahead.
  EXPECT_TRUE(step(w, 0).empty());
  const Lane& lane = w.lanes.at(1);
  EXPECT_EQ(lane.figures.losses, 1u);
  // The propagation delay moves the delivery instant but does not keep the bus busy: the lane is
  // free at 222 while the frame is delivered at 272. The waiting frame can thus start at 222, ends
  // at 444 and is delivered at 494.
  EXPECT_EQ(lane.busy_until, 222u);
  auto d = step(w, 1000);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].frame.key.id, 0x100u);
  EXPECT_EQ(d[0].frame.us, 272u);
  EXPECT_EQ(d[0].frame.original(), 272u);
  EXPECT_EQ(d[1].frame.key.id, 0x200u);
  EXPECT_EQ(d[1].frame.us, 222u + 222 + 50);
  EXPECT_EQ(d[1].wait_us, 222u);
  EXPECT_EQ(lane.figures.losses, 1u);  // the second start had one contender
  EXPECT_EQ(lane.figures.delivered, 2u);
  EXPECT_EQ(lane.figures.first_us, 272u);
  EXPECT_EQ(lane.figures.wait_us, 222u);
  EXPECT_EQ(lane.figures.latency_us, 494u);
  EXPECT_EQ(lane.figures.peak_us, 494u);
  // Load is occupied time over elapsed time. Two frames of 222 µs within 1000 µs give 44.4 %; the
  // 50 µs delays are not part of it.
  EXPECT_DOUBLE_EQ(lane.figures.load, 444 * 100.0 / 1000);
  EXPECT_EQ(lane.figures.queued, 0u);
  // Timing mode records no attempt.
  EXPECT_EQ(lane.history.size(), 0u);
  EXPECT_EQ(lane.figures.bits, 0u);
}

// Shifting 0x123 by 18 puts it into the eleven base bits of the extended identifier, so both
// frames agree through cell 11: the start bit is cell 0 and the base bits are cells 1 to 11, with
// no stuff bit among them. The decision falls at cell 12. The extended frame is queued first, so
// winning by queue order would show up as a failure.
TEST(Arbitration, StandardBeatsExtendedWithTheSameBaseInBothModes) {
  for (bool bitwise : {false, true}) {
    Wire w = wire_of(bitwise ? bit_timing(detail(Fault::None)) : timing_mode(500, 2000, 0));
    enqueue(w, {.id = 0x123u << 18, .data = {1}, .sender = "E", .extended = true});
    enqueue(w, {.id = 0x123, .data = {1}, .sender = "S"});
    step(w, 0);
    const Lane& lane = w.lanes.at(1);
    ASSERT_EQ(lane.in_flight.size(), 1u);
    // An entry in flight holds an index into the lane's slots instead of the frame itself, so the
    // sender is looked up through the slot.
    EXPECT_EQ(lane.slots[lane.in_flight[0].slot].frame.source, "S") << bitwise;
    if (bitwise) {
      // The extended frame sends SRR recessive where the standard frame's RTR is dominant.
      const auto& losses = lane.in_flight[0].attempt.losses;
      ASSERT_EQ(losses.size(), 1u);
      EXPECT_EQ(losses[0], (Loss{0x123u << 18, true, 12}));
    }
  }
}

TEST(Arbitration, LossesRecordTheCellWhereEachContenderDroppedOut) {
  Wire w = wire_of(bit_timing(detail(Fault::None)));
  // 0x100 and 0x101 part at the last identifier bit, cell 12 (after the stuff bit at 9);
  // 0x180 parts at identifier bit 7, cell 4.
  enqueue(w, {.id = 0x101, .sender = "B"});
  enqueue(w, {.id = 0x180, .sender = "C"});
  // The winner is queued third. Its cells 4 to 8 are five dominant bits, which forces the stuff
  // bit at cell 9 and moves the last three identifier bits to cells 10, 11 and 12.
  enqueue(w, {.id = 0x100, .sender = "A"});
  enqueue(w, {.id = 0x101, .data = {}, .sender = "D", .remote = 0});
  step(w, 0);
  const Lane& lane = w.lanes.at(1);
  ASSERT_EQ(lane.in_flight.size(), 1u);
  const Attempt& a = lane.in_flight[0].attempt;
  EXPECT_EQ(lane.slots[lane.in_flight[0].slot].frame.source, "A");
  // Losses are listed by the cell of the drop-out and not by queue order: 0x180 was queued second
  // but leaves first, at cell 4. The data frame and the remote frame of 0x101 are still equal at
  // cell 12, so both leave there and both are recorded.
  EXPECT_EQ(a.losses,
            (std::vector<Loss>{{0x180, false, 4}, {0x101, false, 12}, {0x101, false, 12}}));
  EXPECT_EQ(lane.figures.losses, 3u);
}

TEST(Arbitration, StuffFaultCountsFromTheLastDropOut) {
  // 0x100 wins against 0x101 at cell 12; the stuff bit at cell 9 lies before it, so the fault
  // hits the first stuff or fixed stuff bit after cell 12.
  Wire w = wire_of(bit_timing(detail(Fault::Stuff, 1, 0)));
  enqueue(w, {.id = 0x101, .data = {0, 0}, .sender = "B"});
  enqueue(w, {.id = 0x100, .data = {0, 0}, .sender = "A"});
  // The attempt, including its injected fault, is built when the frame starts, so a single step to
  // 0 is enough to inspect its cells before anything has ended.
  step(w, 0);
  const Attempt& a = w.lanes.at(1).in_flight.at(0).attempt;
  ASSERT_EQ(a.losses, (std::vector<Loss>{{0x101, false, 12}}));
  ASSERT_TRUE(a.changed);
  EXPECT_GT(*a.changed, 12u);
  EXPECT_EQ(a.cells[*a.changed].field, Field::Stuff);
  // Starting at 13 checks that the fault took the first stuff bit behind the drop-out and did not
  // skip one.
  for (uint64_t i = 13; i < *a.changed; ++i) EXPECT_NE(a.cells[i].field, Field::Stuff);
  // Alone on the bus the same frame takes the fault at its first stuff bit, cell 9.
  Wire alone = wire_of(bit_timing(detail(Fault::Stuff, 1, 0)));
  enqueue(alone, {.id = 0x100, .data = {0, 0}, .sender = "A"});
  step(alone, 0);
  EXPECT_EQ(alone.lanes.at(1).in_flight.at(0).attempt.changed, 9u);
}

// Identifier, control bits and length are the same and just the payload differs. The comparison
// does not go on into the data, so the payloads 1 and 2 do not decide, and the queue order does.
TEST(Arbitration, IdenticalCellsStopAtTheirEndAndTheEarlierQueuedWins) {
  Wire w = wire_of(bit_timing(detail(Fault::None)));
  enqueue(w, {.id = 0x7FF, .data = {1}, .sender = "first"});
  enqueue(w, {.id = 0x7FF, .data = {2}, .sender = "second"});
  step(w, 0);
  const Lane& lane = w.lanes.at(1);
  ASSERT_EQ(lane.in_flight.size(), 1u);
  EXPECT_EQ(lane.slots[lane.in_flight[0].slot].frame.source, "first");
  EXPECT_TRUE(lane.in_flight[0].attempt.losses.empty());
  auto d = run_until_idle(w, 2000);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[1].frame.source, "second");
  // The lane's figure counts contenders that had to wait, even where the attempt lists no drop-out
  // cell. The first start left one behind and the second had no rival, hence 1 in total.
  EXPECT_EQ(lane.figures.losses, 1u);
}

// For 0x310 no stuff bit falls before cell 12, so that cell is the RTR bit: dominant in the data
// frame, recessive in the remote frame. The remote frame was queued first and still loses.
TEST(Arbitration, DataBeatsRemoteOfTheSameIdentifierBitByBit) {
  Wire w = wire_of(bit_timing(detail(Fault::None)));
  enqueue(w, {.id = 0x310, .sender = "request", .remote = 8});
  enqueue(w, {.id = 0x310, .data = {1, 2}, .sender = "answer"});
  step(w, 0);
  const Lane& lane = w.lanes.at(1);
  EXPECT_EQ(lane.slots[lane.in_flight[0].slot].frame.source, "answer");
  EXPECT_EQ(lane.in_flight[0].attempt.losses, (std::vector<Loss>{{0x310, false, 12}}));
}

// With the flag false, a frame ready exactly at the step's instant stays queued. This leaves room
// for jobs of the same instant to add frames, which can then take part in the same arbitration
// once the inclusive step closes it.
TEST(Step, StartsStrictlyBeforeTheJobsRunAndInclusivelyAfter) {
  Wire w = wire_of(bit_timing(detail(Fault::None)));
  enqueue(w, {.data = {1}, .ready_us = 1000});
  step(w, 1000, false);
  EXPECT_TRUE(w.lanes.at(1).in_flight.empty());
  step(w, 999, true);
  EXPECT_TRUE(w.lanes.at(1).in_flight.empty());
  step(w, 1000, true);
  ASSERT_EQ(w.lanes.at(1).in_flight.size(), 1u);
  EXPECT_EQ(w.lanes.at(1).in_flight[0].attempt.start, 1000u);
  // A frame ready in the past starts at its ready instant, strictly or not.
  Wire late = wire_of(bit_timing(detail(Fault::None)));
  enqueue(late, {.data = {1}, .ready_us = 400});
  // The late frame begins at 400 and has ended before 1000, so it is found in the history and no
  // longer in flight. Its start is the ready instant and not the instant of the step.
  step(late, 1000, false);
  ASSERT_EQ(late.lanes.at(1).history.size(), 1u);
  EXPECT_EQ(late.lanes.at(1).history.newest(0).start, 400u);
}

// No frame was queued, so the step has to cope with a wire on which nothing can start, even a full
// second later.
TEST(Step, NoLanesNoFrames) {
  Wire w = wire_of(bit_timing(detail(Fault::None)));
  EXPECT_TRUE(step(w, 1'000'000).empty());
}

// With zero retries the first ACK fault is final. The result is one error frame stripped of its
// payload, counted as an error and as failed; the time of the first delivery stays unset because
// nothing was delivered.
TEST(Retransmission, AckWithoutRetriesIsGivenUp) {
  Wire w = wire_of(bit_timing(detail(Fault::Ack, 1, 0)));
  enqueue(w, {.data = {1}});
  auto d = run_until_idle(w, 1000);
  const Lane& lane = w.lanes.at(1);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_TRUE(d[0].frame.error);
  EXPECT_EQ(d[0].fault, Fault::Ack);
  EXPECT_FALSE(d[0].requeued);
  EXPECT_TRUE(d[0].frame.data.empty());
  EXPECT_EQ(lane.figures.errors, 1u);
  EXPECT_EQ(lane.figures.failed, 1u);
  EXPECT_EQ(lane.figures.delivered, 0u);
  EXPECT_FALSE(lane.figures.first_us);
  ASSERT_TRUE(lane.last_error);
  const Attempt& a = *lane.last_error;
  // The error flag follows the ACK cell.
  EXPECT_EQ(a.cells[*a.changed].field, Field::Ack);
  EXPECT_EQ(a.cells[*a.changed + 1].field, Field::Flag);
}

// Two injected faults fit into five retries, so attempts 0 and 1 fail and attempt 2 gets through.
// The error counter ends at 15: 8 for each fault, then 1 less for the success.
TEST(Retransmission, TwoFaultsThenDelivered) {
  Wire w = wire_of(bit_timing(detail(Fault::Bit, 2, 5), 500, 2000, 30));
  enqueue(w, {.data = {0xAB, 0xCD}, .ready_us = 100});
  auto d = run_until_idle(w, 5000);
  const Lane& lane = w.lanes.at(1);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_TRUE(d[0].frame.error);
  EXPECT_TRUE(d[0].requeued);
  EXPECT_EQ(d[0].attempt, 0);
  EXPECT_TRUE(d[1].frame.error);
  EXPECT_EQ(d[1].attempt, 1);
  EXPECT_FALSE(d[2].frame.error);
  EXPECT_EQ(d[2].attempt, 2);
  EXPECT_EQ(d[2].fault, Fault::None);
  // The copy is the frame from before it became an error frame.
  EXPECT_EQ(d[2].frame.data, Payload({0xAB, 0xCD}));
  EXPECT_EQ(d[2].ready_us, 100u);
  EXPECT_EQ(lane.figures.errors, 2u);
  EXPECT_EQ(lane.figures.retries, 2u);
  EXPECT_EQ(lane.figures.failed, 0u);
  EXPECT_EQ(lane.figures.delivered, 1u);
  EXPECT_EQ(counters(w, "A").tec, 15);
  // Each attempt waits for nothing but its own queue position: no wait at all here.
  EXPECT_EQ(d[2].wait_us, 0u);
  // The bus time carried by the delivered frame is that of its failed attempts. The second error
  // frame's stamp includes the 30 µs delay, so it is taken off to get the end on the bus, and then
  // the ready instant 100. Latency, in contrast, runs from the first ready instant to delivery and
  // includes the delay.
  EXPECT_EQ(d[2].bus_us, (d[1].frame.us - 30) - 100);
  EXPECT_EQ(lane.figures.latency_us, d[2].frame.us - 100);
  EXPECT_EQ(lane.figures.first_us, d[2].frame.us);
}

// The outcome is known as soon as the attempt is built, but controllers may not show it before the
// bus time has passed. A frame starting in the meantime would otherwise be judged by counters from
// the future. The last microsecond before busy_until still reads 0, and busy_until itself reads 8.
TEST(Retransmission, CountersChangeOnlyWhenTheAttemptHasEnded) {
  Wire w = wire_of(bit_timing(detail(Fault::Bit, 1, 3)));
  enqueue(w, {.data = {1}});
  step(w, 0);
  const Lane& lane = w.lanes.at(1);
  ASSERT_EQ(lane.in_flight.size(), 1u);
  EXPECT_TRUE(lane.in_flight[0].requeued);
  EXPECT_EQ(lane.pending.size(), 1u);  // the copy, decided when the attempt was built
  EXPECT_EQ(lane.figures.queued, 1u);  // one frame, counted once
  EXPECT_EQ(counters(w, "A").tec, 0);
  step(w, lane.busy_until - 1);
  EXPECT_EQ(counters(w, "A").tec, 0);
  step(w, lane.busy_until);
  EXPECT_EQ(counters(w, "A").tec, 8);
}

TEST(Retransmission, NotQueuedWhenBusOffWouldFollowWithoutRecovery) {
  Wire w = wire_of(bit_timing(detail(Fault::Bit, 10, 63, false)));
  // The controller has to exist before its counter can be preset, since controller() looks the
  // name up and throws when it is missing. At 248 one more transmit error adds 8 and reaches 256,
  // which is bus-off.
  ensure_controller(w, 1, "A");
  controller(w, "A").counters.tec = 248;
  enqueue(w, {.data = {1}});
  auto d = run_until_idle(w, 2000);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_FALSE(d[0].requeued);
  EXPECT_EQ(w.lanes.at(1).figures.failed, 1u);
  EXPECT_EQ(counters(w, "A").tec, 256);
  // With recovery the same frame is queued again and waits for the recovery.
  Wire r = wire_of(bit_timing(detail(Fault::Bit, 1, 63, true)));
  ensure_controller(r, 1, "A");
  controller(r, "A").counters.tec = 248;
  enqueue(r, {.data = {1}});
  auto dr = run_until_idle(r, 10'000);
  ASSERT_EQ(dr.size(), 2u);
  EXPECT_TRUE(dr[0].requeued);
  EXPECT_FALSE(dr[1].frame.error);
  EXPECT_EQ(counters(r, "A").recoveries, 1u);
  // Recovery takes 128 sequences of 11 recessive bits. At 500 kbit/s that is 1408 bits of 2 µs, or
  // 2816 µs, the least distance between the error frame and the delivery.
  EXPECT_GE(dr[1].frame.us - dr[0].frame.us, 2816u);
}

// A large clock deviation with no resynchronisation makes each attempt fail by sampling, with no
// injected fault involved. Two retries give three error frames, and the count of injected faults
// stays 0.
TEST(Retransmission, SamplingErrorsDoNotUseUpTheInjectedFaults) {
  Detail d = detail(Fault::None, 1, 2);
  d.ppm = 50'000;
  d.sjw = 0;
  Wire w = wire_of(bit_timing(d));
  enqueue(w, {.data = std::vector<uint8_t>(8, 0xFF)});
  auto out = run_until_idle(w, 5000);
  const Lane& lane = w.lanes.at(1);
  ASSERT_EQ(out.size(), 3u);
  for (const auto& t : out) EXPECT_EQ(t.fault, Fault::Sample);
  EXPECT_EQ(lane.injected, 0);
  EXPECT_EQ(lane.figures.failed, 1u);
  ASSERT_TRUE(lane.last_error);
  // Sampling stops at the cell that was read wrongly. Cells count from 0, so a fault at cell n
  // leaves n + 1 samples.
  EXPECT_EQ(lane.last_error->samples.size(), *lane.last_error->changed + 1);
}

// detail() ties its settings to channel 1. The same traffic on channel 2 shows that overload
// frames stay on the configured lane, both in the lane's figures and in each delivered
// transmission.
TEST(Delivery, OverloadFramesAfterSuccessOnTheFaultChannel) {
  Detail d = detail(Fault::None);
  d.overload = 2;
  Wire w = wire_of(bit_timing(d));
  enqueue(w, {.data = {1}});
  enqueue(w, {.id = 0x200, .data = {1}, .sender = "B", .channel = 2});
  auto out = run_until_idle(w, 2000);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(w.lanes.at(1).figures.overloads, 2u);
  EXPECT_EQ(w.lanes.at(2).figures.overloads, 0u);
  for (const auto& t : out) EXPECT_EQ(t.overloads, t.frame.key.channel == 1 ? 2 : 0);
}

TEST(Delivery, OrderedByInstantAcrossLanesKeepingLaneOrder) {
  Wire w = wire_of(bit_timing(detail(Fault::None)));
  // Same frame on two channels: equal delivery instants, lane order kept.
  for (uint16_t ch : {2, 1, 3}) enqueue(w, {.data = {1}, .channel = ch});
  // On lane 3 this frame wins against 0x100 and delays it. Lane 3 therefore delivers first and
  // last, with the equal instants of lanes 1 and 2 between, although channel 2 was queued before
  // channel 1.
  enqueue(w, {.id = 0x050, .data = {}, .channel = 3});  // shorter and first on lane 3
  auto out = step(w, 10'000);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].frame.key.channel, 3);
  EXPECT_EQ(out[1].frame.key.channel, 1);
  EXPECT_EQ(out[2].frame.key.channel, 2);
  EXPECT_EQ(out[3].frame.key.channel, 3);
  for (size_t i = 1; i < out.size(); ++i) EXPECT_LE(out[i - 1].frame.us, out[i].frame.us);
}

TEST(Load, CountsTheCurrentAttemptOnlyUpToNow) {
  Wire w = wire_of(timing_mode(500, 2000, 0), 1);  // starts at 1000 µs
  enqueue(w, {.data = std::vector<uint8_t>(8, 0), .ready_us = 1000});
  step(w, 1000);
  const Lane& lane = w.lanes.at(1);
  EXPECT_DOUBLE_EQ(lane.figures.load, 0.0);  // nothing of it lies before now; divisor 1
  step(w, 1100);
  // At 1100 the wire has run for 100 µs, and the frame filled them: 100 %. At 2000 it is 222 of
  // 1000 µs, 22.2 %. An attempt counted in full from its start would give more than 100 % here.
  EXPECT_DOUBLE_EQ(lane.figures.load, 100.0);
  step(w, 2000);
  EXPECT_DOUBLE_EQ(lane.figures.load, 22.2);
  // The frame is delivered at 1222, but this figure counts from the wire's start at 1000.
  EXPECT_EQ(lane.figures.first_us, 222u);
}

TEST(Figures, BitsStuffedAndFixedDescribeTheLastAttemptDrained) {
  Wire w = wire_of(bit_timing(detail(Fault::None)));
  enqueue(w, {.id = 0x220, .data = std::vector<uint8_t>(32, 1), .fd = true});
  enqueue(w, {.id = 0x300, .data = {}, .ready_us = 0});
  step(w, 0);
  // At 300 the second frame is already in flight, yet the figures must still describe the FD
  // frame, since they change when an attempt ends and not when one starts.
  step(w, 300);  // the FD frame is delivered, the other is on the bus
  const Lane& lane = w.lanes.at(1);
  EXPECT_EQ(lane.figures.bits, 353u + 3);
  EXPECT_EQ(lane.figures.stuffed, 33u);
  EXPECT_EQ(lane.figures.fixed, 7u);
  step(w, 2000);
  const Attempt& last = lane.history.newest(0);
  EXPECT_EQ(last.key.id, 0x300u);
  size_t stuff = 0;
  for (const Cell& c : last.cells) stuff += c.field == Field::Stuff;
  EXPECT_EQ(lane.figures.bits, last.cells.size());
  EXPECT_EQ(lane.figures.stuffed, stuff);
  // The classic frame has no fixed stuff bits. A zero here shows that the figure is replaced with
  // each attempt and not summed up.
  EXPECT_EQ(lane.figures.fixed, 0u);
}

TEST(Memory, AWarmLaneReusesItsAttemptStorage) {
  Wire w = wire_of(bit_timing(detail(Fault::None)));
  uint64_t t = 0;
  // Queues one frame and steps by microseconds until the lane is empty. The break leaves t at the
  // instant of the last step, so the next frame becomes ready right there and time never runs
  // backwards.
  auto one = [&] {
    enqueue(w, {.data = std::vector<uint8_t>(8, 0x33), .ready_us = t});
    for (int i = 0; i < 1000; ++i, ++t) {
      step(w, t);
      if (w.lanes.at(1).figures.queued == 0) break;
    }
  };
  // These rounds warm the lane up: slots and history must have reached their working size before
  // the buffer addresses are noted, or normal growth would look like lost reuse.
  for (int i = 0; i < 20; ++i) one();
  const Lane& lane = w.lanes.at(1);
  const size_t slots = lane.slots.size();
  std::vector<const Cell*> storage;
  for (size_t i = 0; i < lane.history.size(); ++i)
    storage.push_back(lane.history.newest(i).cells.data());
  for (int i = 0; i < 20; ++i) one();
  EXPECT_EQ(lane.slots.size(), slots);
  // The same cell buffers circulate between the history, the spares and the attempts.
  size_t reused = 0;
  for (size_t i = 0; i < lane.history.size(); ++i)
    for (const Cell* p : storage) reused += lane.history.newest(i).cells.data() == p;
  // The addresses of the cell buffers are compared, not their contents. Which buffer ends up in
  // which history entry is left open, so a minimum of matches is asked for instead of equal lists.
  EXPECT_GE(reused, 4u);
}

}  // namespace
}  // namespace kv::engine
