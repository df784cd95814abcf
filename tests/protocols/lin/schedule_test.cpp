/*
 * Checks the offline run of a LIN schedule, from the small parts up: protected identifier,
 * checksum, slot time, and then the rows that run_schedule() builds out of them. The models are
 * made by read_ldf() from text, so a fault in the reader can fail tests here too. Expected bytes
 * and times are written out as numbers and do not come from the code under test.
 */
#include "protocols/lin/schedule.h"

#include <gtest/gtest.h>

#include <string>

#include "json/writer.h"
#include "protocols/lin/ldf_reader.h"

namespace kv::lin {
namespace {

TEST(ProtectedId, ParityBits) {
  // Bit 6 is the XOR of identifier bits 0, 1, 2 and 4; bit 7 is the inverted XOR of bits 1, 3, 4
  // and 5. For 0x10 they are 1 and 0, giving 0x50; for 0x00 they are 0 and 1, giving 0x80.
  const std::pair<uint8_t, uint8_t> cases[] = {{0x00, 0x80}, {0x01, 0xC1}, {0x10, 0x50},
                                               {0x20, 0x20}, {0x22, 0xE2}, {0x3C, 0x3C},
                                               {0x3D, 0x7D}, {0x3F, 0xBF}};
  for (auto [id, pid] : cases) EXPECT_EQ(protected_id(id), pid) << int{id};
}

TEST(Checksum, ClassicAndEnhanced) {
  const uint8_t data[] = {0x4A, 0x55, 0x93, 0xE5};
  // The sum adds each carry back in: 0x4A + 0x55 = 0x9F, plus 0x93 gives 0x33, plus 0xE5 gives
  // 0x19, and inverted that is 0xE6. Starting from 0 is the classic model.
  EXPECT_EQ(checksum(data, 0), 0xE6);
  EXPECT_EQ(checksum(std::vector<uint8_t>{0x00}, 0), 0xFF);
  EXPECT_EQ(checksum(std::vector<uint8_t>{0xFF, 0x01}, 0), 0xFE);
  // Starting from the protected identifier 0x50 adds it to the same sum: 0x19 + 0x50 = 0x69,
  // inverted 0x96.
  EXPECT_EQ(checksum(data, protected_id(0x10)), 0x96);
  EXPECT_TRUE(enhanced_checksum("2.1", 0x10));
  // Identifiers 0x3C and 0x3D keep the classic checksum even in version 2.1.
  EXPECT_FALSE(enhanced_checksum("2.1", 0x3C));
  EXPECT_FALSE(enhanced_checksum("2.1", 0x3D));
  EXPECT_FALSE(enhanced_checksum("1.3", 0x10));
}

TEST(SlotTime, RoundsHalvesAwayFromZero) {
  EXPECT_EQ(slot_us(10), 10'000u);
  EXPECT_EQ(slot_us(6.4585), 6'459u);
  EXPECT_EQ(slot_us(6.4584), 6'458u);
  EXPECT_EQ(slot_us(0.0005), 1u);
  // Negative times end at 0 and huge ones at the largest value, as converting such a double
  // directly to an unsigned integer is undefined.
  EXPECT_EQ(slot_us(-1), 0u);
  EXPECT_EQ(slot_us(1e30), UINT64_MAX);
}

// Two frames of one signal each; `version` decides the checksum model.
Ldf model(const std::string& version = "2.1") {
  const std::string text =
      "LIN_protocol_version = \"" + version +
      "\"; LIN_speed = 19.2 kbps;\n"
      "Nodes { Master: M, 5 ms; Slaves: S1; }\n"
      "Signals { A: 2, 3, M, S1; B: 16, 0x1234, S1, M; W: 40, 0, S1; }\n"
      "Frames { FA: 0x10, M, 2 { A, 6; } FB: 0x3C, S1, 8 { B, 7; W, 24; } }\n"
      "Schedule_tables { B { FA delay 10 ms; FB delay 15 ms; } A { FA delay 6.4585 ms; } }\n";
  auto ldf = read_ldf(text);
  // A failed read is reported, and the empty model returned below keeps the caller from
  // dereferencing an error.
  EXPECT_TRUE(ldf) << ldf.error().joined();
  return ldf ? *ldf : Ldf{};
}

std::string run(const Ldf& ldf, std::optional<std::string> table, uint32_t cycles,
                std::map<std::string, uint64_t> values = {}) {
  auto r = run_schedule(ldf, table, cycles, values);
  return r ? json::to_compact(*r) : r.error().joined();
}

TEST(RunSchedule, RowsOfTwoCycles) {
  const Ldf ldf = model();
  auto reply = run_schedule(ldf, "B", 2, {});
  ASSERT_TRUE(reply) << reply.error().joined();
  EXPECT_EQ(reply->find("schedule")->as_string(), "B");
  EXPECT_EQ(reply->find("mode")->as_string(), "offline");
  // One cycle is 10 + 15 = 25 ms, so two make 50,000 µs and the third row starts at 25,000.
  EXPECT_EQ(reply->find("duration_us")->as_uint(), 50'000u);
  const json::Array& rows = reply->find("frames")->as_array();
  ASSERT_EQ(rows.size(), 4u);
  // A is 3 at bit 6, so byte 0 is 192. With the identifier 80 the carry sum is 17, inverted 238.
  EXPECT_EQ(
      json::to_compact(rows[0]),
      R"({"checksum":238,"checksumModel":"enhanced","data":[192,0],"frame":"FA","headerPublisher":"M","id":16,"pid":80,"responsePublisher":"M","us":0})");
  EXPECT_EQ(
      json::to_compact(rows[1]),
      R"({"checksum":220,"checksumModel":"classic","data":[0,26,9,0,0,0,0,0],"frame":"FB","headerPublisher":"M","id":60,"pid":60,"responsePublisher":"S1","us":10000})");
  EXPECT_EQ(rows[2].find("us")->as_uint(), 25'000u);
  EXPECT_EQ(rows[3].find("us")->as_uint(), 35'000u);
}

TEST(RunSchedule, FirstTableByNameAndRoundedSlotTime) {
  const std::string out = run(model(), std::nullopt, 3);
  EXPECT_NE(out.find(R"("schedule":"A")"), std::string::npos) << out;
  // Each slot is rounded before adding: 3 times 6,459 is 19,377, while rounding the total of
  // 19,375.5 would give 19,376.
  EXPECT_NE(out.find(R"("duration_us":19377)"), std::string::npos) << out;
}

TEST(RunSchedule, ClassicModelForVersion1) {
  const std::string out = run(model("1.3"), "B", 1);
  EXPECT_EQ(out.find("enhanced"), std::string::npos) << out;
}

TEST(RunSchedule, GivenValuesReplaceInitialValues) {
  const Ldf ldf = model();
  auto reply = run_schedule(ldf, "B", 1, {{"A", 1}, {"B", 0xFFFF}, {"W", (uint64_t{1} << 40) - 1}});
  ASSERT_TRUE(reply) << reply.error().joined();
  const json::Array& rows = reply->find("frames")->as_array();
  // A is 1 at bit 6, which is 64. In the second frame bit 23 belongs to no signal, so byte 2 is
  // 127.
  EXPECT_EQ(json::to_compact(*rows[0].find("data")), "[64,0]");
  // B at 7..22, W at 24..63.
  EXPECT_EQ(json::to_compact(*rows[1].find("data")), "[128,255,127,255,255,255,255,255]");
}

TEST(RunSchedule, TwoBitSignalAcrossABytes) {
  const std::string text =
      "LIN_protocol_version = \"2.1\"; LIN_speed = 19.2 kbps;\n"
      "Nodes { Master: M, 5 ms; Slaves: ; } Signals { A: 2, 3, M; }\n"
      "Frames { F: 1, M, 2 { A, 7; } } Schedule_tables { T { F delay 10 ms; } }";
  const std::string out = run(read_ldf(text).value(), std::nullopt, 1);
  EXPECT_NE(out.find(R"("data":[128,1])"), std::string::npos) << out;
}

TEST(RunSchedule, Refusals) {
  const Ldf ldf = model();
  EXPECT_EQ(run(ldf, "C", 1), "调度表不存在");
  EXPECT_EQ(run(Ldf{}, std::nullopt, 1), "没有调度表");
  EXPECT_EQ(run(ldf, "B", 0), "调度次数过多");
  EXPECT_EQ(run(ldf, "A", 10'001), "调度次数过多");
  EXPECT_EQ(run(ldf, "B", 1, {{"X", 0}}), "未知信号值");
  EXPECT_EQ(run(ldf, "B", 1, {{"A", 4}}), "LIN 信号值超出位宽");
  EXPECT_EQ(run(ldf, "B", 1, {{"A", 4}, {"X", 0}}), "LIN 信号值超出位宽");  // in name order
  // The table is looked up before the cycle count and the values are checked, so this error wins
  // over the other two.
  EXPECT_EQ(run(ldf, "C", 0, {{"X", 0}}), "调度表不存在");
}

TEST(RunSchedule, RowLimit) {
  std::string slots;
  for (int i = 0; i < 10; ++i) slots += "F delay 10 ms; ";
  const std::string head =
      "LIN_protocol_version = \"2.1\"; LIN_speed = 19.2 kbps;\n"
      "Nodes { Master: M, 5 ms; Slaves: ; } Signals { } Frames { F: 1, M, 1 { } }\n";
  const Ldf ten = read_ldf(head + "Schedule_tables { T { " + slots + "} }").value();
  // Ten slots times 10,000 cycles is exactly 100,000 rows, the most allowed. The eleven-slot table
  // below would need 110,000 and is refused with the same cycle count.
  auto reply = run_schedule(ten, std::nullopt, 10'000, {});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->find("frames")->as_array().size(), 100'000u);
  EXPECT_EQ(reply->find("duration_us")->as_uint(), 1'000'000'000u);
  const Ldf eleven =
      read_ldf(head + "Schedule_tables { T { " + slots + "F delay 10 ms; } }").value();
  EXPECT_EQ(run(eleven, std::nullopt, 10'000), "调度次数过多");
}

TEST(RunSchedule, AModelItDoesNotKnowIsOurFault) {
  Ldf ldf = model();
  // The reader refuses a slot with an unknown frame, so the model has to be changed by hand to
  // reach this error.
  ldf.schedules["B"].push_back(Slot{"Missing", 10});
  auto reply = run_schedule(ldf, "B", 1, {});
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().is_internal());
}

}  // namespace
}  // namespace kv::lin
