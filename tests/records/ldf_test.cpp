// The value form of a parsed LIN description and the signal-value map of a schedule request.
#include "records/ldf.h"

#include <gtest/gtest.h>

#include <limits>

#include "json/reader.h"
#include "json/writer.h"

namespace kv::lin {
namespace {

// Names are inserted out of order on purpose of the sorting check: "seat_pos" before "Door_open"
// and "Normal" before "Idle", yet the expected text has them the other way round. Slaves, frames
// and slots are lists and keep the order given here.
Ldf sample() {
  Ldf ldf;
  ldf.speed_kbps = 19.2;
  ldf.version = "2.1";
  ldf.master = "Master";
  ldf.slaves = {"Seat", "Door"};
  ldf.signals["seat_pos"] = Signal{"seat_pos", 8, 0, "Seat", {"Master"}};
  ldf.signals["Door_open"] = Signal{"Door_open", 1, 1, "Door", {"Master", "Seat"}};
  // The ids are written in decimal, so 0x21 appears as 33 and 0x10 as 16. Each signal pair becomes
  // a two-element array, not an object.
  ldf.frames = {Frame{"SeatFrame", 0x21, "Seat", 2, {{"seat_pos", 0}}},
                Frame{"DoorFrame", 0x10, "Door", 1, {{"Door_open", 7}}}};
  // A delay is written as a floating-point number even when it is whole: 10 comes out as 10.0.
  ldf.schedules["Normal"] = {Slot{"SeatFrame", 10}, Slot{"DoorFrame", 12.5}};
  ldf.schedules["Idle"] = {};
  // The expected JSON spells this note out in full, so a change to the constant must be made there
  // as well.
  ldf.warnings = {std::string(kReaderNote)};
  return ldf;
}

TEST(LdfWrite, ValueFormKeysSortedListsInOrder) {
  EXPECT_EQ(
      json::to_compact(write_ldf_json(sample())),
      R"({"frames":[{"id":33,"length":2,"name":"SeatFrame","publisher":"Seat","signals":[["seat_pos",0]]},)"
      R"({"id":16,"length":1,"name":"DoorFrame","publisher":"Door","signals":[["Door_open",7]]}],)"
      R"("master":"Master","schedules":{"Idle":[],"Normal":[{"delay_ms":10.0,"frame":"SeatFrame"},)"
      R"({"delay_ms":12.5,"frame":"DoorFrame"}]},"signals":{"Door_open":{"bits":1,"initial":1,)"
      R"("name":"Door_open","publisher":"Door","subscribers":["Master","Seat"]},"seat_pos":{"bits":8,)"
      R"("initial":0,"name":"seat_pos","publisher":"Seat","subscribers":["Master"]}},"slaves":["Seat","Door"],)"
      R"("speed_kbps":19.2,"version":"2.1","warnings":["当前解析标量信号、无条件帧和静态调度；不执行节点配置、诊断传输、事件触发帧和信号编码描述。"]})");
}

// JSON has no NaN or infinity, hence null. UINT64_MAX is read back as an integer because a double
// would round it to 2^64.
TEST(LdfWrite, LargeValuesExactAndNonFiniteAsNull) {
  Ldf ldf;
  ldf.speed_kbps = std::numeric_limits<double>::quiet_NaN();
  ldf.signals["s"] = Signal{"s", 64, UINT64_MAX, "M", {}};
  ldf.schedules["T"] = {Slot{"F", std::numeric_limits<double>::infinity()}};
  const json::Value v = write_ldf_json(ldf);
  EXPECT_TRUE(v.find("speed_kbps")->is_null());
  EXPECT_EQ(v.find("signals")->find("s")->find("initial")->as_uint(), UINT64_MAX);
  EXPECT_TRUE(v.find("schedules")->find("T")->as_array()[0].find("delay_ms")->is_null());
  // A description without frames still writes the key, with an empty array.
  EXPECT_EQ(json::to_compact(*v.find("frames")), "[]");
}

TEST(LinValues, ReadFromTheRequest) {
  struct Case {
    const char* arg;  // the request argument; its "values" entry is read
    const char* error;
  };
  // A null error means the argument is accepted: an absent, null or empty "values" all read. A
  // negative integer is an invalid value, whereas 1.5 or "1" is an invalid type.
  const Case cases[] = {
      {R"({})", nullptr},
      {R"({"values":null})", nullptr},
      {R"({"values":{}})", nullptr},
      {R"({"values":{"a":0,"b":18446744073709551615}})", nullptr},
      {R"({"values":[]})", "invalid type: sequence, expected a map"},
      {R"({"values":"a=1"})", "invalid type: string \"a=1\", expected a map"},
      {R"({"values":{"a":-1}})", "invalid value: integer `-1`, expected u64"},
      {R"({"values":{"a":1.5}})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"values":{"a":"1"}})", "invalid type: string \"1\", expected u64"},
      {R"({"values":{"a":null}})", "invalid type: null, expected u64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    auto arg = json::parse(c.arg);
    ASSERT_TRUE(arg);
    auto r = read_lin_values(arg->find("values"));
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().joined(), c.error);
    } else {
      EXPECT_TRUE(r) << r.error().joined();
    }
  }
  // The loop above checks only acceptance; here the contents are compared, with the greatest u64
  // kept exact.
  auto arg = json::parse(R"({"values":{"b":18446744073709551615,"a":3}})");
  ASSERT_TRUE(arg);
  auto r = read_lin_values(arg->find("values"));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::map<std::string, uint64_t>{{"a", 3}, {"b", UINT64_MAX}}));
}

}  // namespace
}  // namespace kv::lin
