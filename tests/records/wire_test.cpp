// Wire-test settings, port settings and wire results: reading over a value tree and JSON text,
// the custom defaults of Detail, the enumerations, and the value forms of the wire model state.
#include "records/wire_forms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/reader.h"
#include "json/writer.h"
#include "read_helpers.h"
#include "support/fails_with.h"

namespace kv {
namespace {

using kv::test::FailsWith;

using records::testing::check_rows;

// Several defaults are not zero: `recover` is true, both sample points are 80 and `sjw` is 10. A
// reader that merely zeroed absent fields would fail against this text.
constexpr std::string_view kDefaultDetail =
    R"(OK {"fault":"none","channel":1,"count":2,"retries":3,"recover":true,"overload":0,"overlap":0,"sample":80,"data_sample":80,"ppm":0,"sjw":10})";

TEST(WireForms, DetailKeepsItsOwnDefaultsInBothForms) {
  std::string def(kDefaultDetail);
  // The first four fields are required and the other seven have defaults, so an array may hold
  // from four to eleven elements. With twelve, the two readers differ: the tree reader knows the
  // whole length and reports 12, while the text reader stops at the extra element, in column 36. A
  // default covers an absent key but not a null one, as the `recover` row shows. Variant names are
  // matched by exact case, so `ACK` is unknown.
  check_rows<Detail>({
      {R"({"fault":"none","channel":1,"count":2,"retries":3})", def, def},
      {R"(["none",1,2,3])", def, def},
      {R"(["none",1,2])", "~", "ERR invalid length 3, expected struct Detail with 11 elements at line 1 column 12"},
      {R"(["bit",1,2,3,false,1,2,60,70,-20,5])",
       R"(OK {"fault":"bit","channel":1,"count":2,"retries":3,"recover":false,"overload":1,"overlap":2,"sample":60,"data_sample":70,"ppm":-20,"sjw":5})",
       R"(OK {"fault":"bit","channel":1,"count":2,"retries":3,"recover":false,"overload":1,"overlap":2,"sample":60,"data_sample":70,"ppm":-20,"sjw":5})"},
      {R"(["bit",1,2,3,false,1,2,60,70,-20,5,0])", "ERR invalid length 12, expected fewer elements in array",
       "ERR trailing characters at line 1 column 36"},
      {R"({"fault":"none","channel":1,"count":2,"retries":3,"sample":300})", "~",
       "ERR invalid value: integer `300`, expected u8 at line 1 column 63"},
      {R"({"fault":"ACK","channel":1,"count":2,"retries":3})", "~",
       "ERR unknown variant `ACK`, expected one of `none`, `ack`, `bit`, `stuff`, `form`, `crc`, `sample` at line 1 column 14"},
      {R"({"fault":{"ack":null},"channel":1,"count":2,"retries":3,"recover":null})", "~",
       "ERR invalid type: null, expected a boolean at line 1 column 70"},
  });
}

// A variant can be given as a string or as a map with one key whose value is null. An empty map
// and a non-null payload each have their own error, and names are not trimmed, so `none ` with a
// trailing space is refused.
TEST(WireForms, ReadsFaultsAndModes) {
  struct Case {
    const char* doc;
    const char* want;  // the fault name or the error text
  } cases[] = {
      {R"("sample")", "sample"},
      {R"({"crc":null})", "crc"},
      {R"("none ")", "unknown variant `none `, expected one of `none`, `ack`, `bit`, `stuff`, `form`, `crc`, `sample`"},
      {R"({"ack":1})", "invalid type: integer `1`, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {"3", "invalid type: integer `3`, expected string or map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    // Each `doc` has to be well-formed JSON, since the parse result is dereferenced at once. The
    // errors tested here come from the fault reader, not from the parser.
    auto f = read_fault_json(*json::parse(c.doc));
    // One `want` serves both outcomes. After a successful read the fault is written back and
    // compared with the name in quotes, so `{"crc":null}` must come out as `"crc"`; after a
    // failure the error text is compared as it stands. A wrong success or a wrong failure
    // therefore cannot match by chance.
    EXPECT_EQ(f ? json::to_compact(write_fault_json(*f)) : f.error().joined(),
              f ? "\"" + std::string(c.want) + "\"" : std::string(c.want));
  }
  // Modes follow the same rules as faults: the map form is accepted, a capital letter makes the
  // name unknown, and null is neither a string nor a map.
  EXPECT_EQ(read_mode_json(*json::parse(R"({"virtual":null})")).value(), Mode::Virtual);
  EXPECT_THAT(read_mode_json(*json::parse(R"("Virtual")")),
              FailsWith("unknown variant `Virtual`, expected one of `offline`, `virtual`, "
                        "`monitor`, `hardware`"));
  EXPECT_THAT(read_mode_json(json::Value(nullptr)),
              FailsWith("invalid type: null, expected string or map"));
  EXPECT_EQ(json::to_compact(write_mode_json(Mode::Hardware)), R"("hardware")");
  // The labels are display texts, separate from the lower-case names used in JSON.
  EXPECT_STREQ(fault_label(Fault::Ack), "缺少 ACK");
  EXPECT_STREQ(fault_label(Fault::Sample), "采样错误");
}

TEST(WireForms, ReadsTimingsProbesAndPorts) {
  std::string plain = R"(OK {"nominal":500,"data":2000,"delay_us":1,"stuffing":20,"detail":null})";
  // `detail` may be absent from an object, where it reads as null, but its place in an array must
  // be filled, if only with null. Four elements are therefore too few, although the same four
  // fields are enough by name.
  check_rows<Timing>({
      {R"({"nominal":500,"data":2000,"delay_us":1,"stuffing":20})", plain, plain},
      {R"({"nominal":500,"data":2000,"delay_us":1,"stuffing":20,"detail":null})", plain, plain},
      {R"([500,2000,1,20,null])", plain, plain},
      {R"([500,2000,1,20])", "~", "ERR invalid length 4, expected struct Timing with 5 elements at line 1 column 15"},
      {R"("x")", "~", "ERR invalid type: string \"x\", expected struct Timing at line 1 column 3"},
  });
  std::string probe =
      R"(OK {"key":{"channel":1,"id":291,"extended":false},"fd":false,"data":"01","remote":null,"timing":{"nominal":500,"data":500,"delay_us":0,"stuffing":0,"detail":null},"attempt":1,"bit":5,"pattern":"01?","errors":0,"delivered":true})";
  // The key is given as `[1,291]`, and its third part, `extended`, falls back to false. An absent
  // `remote` becomes null, whereas `pattern` is required even in the object form.
  check_rows<Probe>({
      {R"({"key":[1,291],"fd":false,"data":"01","timing":[500,500,0,0,null],"attempt":1,"bit":5,"pattern":"01?","errors":0,"delivered":true})",
       probe, probe},
      {R"({"key":[1,291],"fd":false,"data":"01","timing":[500,500,0,0,null],"attempt":1,"bit":5,"errors":0,"delivered":true})",
       "~", "ERR missing field `pattern` at line 1 column 114"},
  });
  std::string port =
      R"(OK {"mode":"virtual","channel":1,"port":0,"fd":true,"rate":500,"data_rate":2000,"nominal_sample":0,"data_sample":0,"device_clock":false})";
  // The last three fields have defaults, so six elements are enough and five are not. The unknown
  // key `extra` is skipped together with its array value.
  check_rows<Port>({
      {R"({"mode":"virtual","channel":1,"port":0,"fd":true,"rate":500,"data_rate":2000,"extra":[1]})", port, port},
      {R"(["virtual",1,0,true,500,2000])", port, port},
      {R"(["virtual",1,0,true,500])", "~", "ERR invalid length 5, expected struct Port with 9 elements at line 1 column 24"},
  });
  // Two layers are checked: the read itself succeeds, and the optional inside it is empty. Null is
  // thus a valid answer here and not an error.
  auto none = read_optional_detail_json(json::Value(nullptr));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  // Anything other than null goes through the usual detail rules, so four elements are enough here
  // too.
  auto some = read_optional_detail_json(*json::parse(R"(["stuff",1,1,0])"));
  ASSERT_TRUE(some && some->has_value());
  EXPECT_EQ((*some)->fault, Fault::Stuff);
}

TEST(WireForms, ReadsProofs) {
  std::string full = R"(["1010","Ack",1,2,true,3,4,5,6,7,false,"摘要"])";
  std::string ok =
      R"(OK {"levels":"1010","field":"Ack","errors":1,"retries":2,"delivered":true,"tec":3,"rec":4,"offs":5,"recovered":6,"selected":7,"passed":false,"summary":"摘要"})";
  // Fields are checked as they are met, so a bad value is reported before the shortage that
  // follows it. The last array has ten of the twelve elements, yet the error names -7 in the tenth
  // place and not the length. In the same way 70000, above the u16 limit of 65535, is reported
  // although `rec` and later fields are absent.
  check_rows<Proof>({
      {full, ok, ok},
      {"{}", "~", "ERR missing field `levels` at line 1 column 2"},
      {R"({"levels":"","field":"","errors":0,"retries":0,"delivered":true,"tec":70000})", "~",
       "ERR invalid value: integer `70000`, expected u16 at line 1 column 76"},
      {R"(["1010","Ack",1,2,true,3,4,5,6,-7])", "~",
       "ERR invalid value: integer `-7`, expected usize at line 1 column 34"},
  });
}

TEST(WireForms, WritesSettingsInBothOrders) {
  // Neighbouring fields mostly hold different values, such as 75 and 80 for the two sample points,
  // so that swapped fields show up in the text.
  Timing t{500, 2000, 2, 20, Detail{Fault::Crc, 2, 5, 3, true, 0, 1, 75, 80, -25, 10}};
  EXPECT_EQ(records::to_compact(t),
            R"({"nominal":500,"data":2000,"delay_us":2,"stuffing":20,"detail":{"fault":"crc","channel":2,"count":5,"retries":3,"recover":true,"overload":0,"overlap":1,"sample":75,"data_sample":80,"ppm":-25,"sjw":10}})");
  // The value form sorts keys at each level, so `data` comes before `nominal` and, inside
  // `detail`, `channel` comes before `fault`. Comparing whole texts pins both orders.
  EXPECT_EQ(json::to_compact(write_timing_json(t)),
            R"({"data":2000,"delay_us":2,"detail":{"channel":2,"count":5,"data_sample":80,"fault":"crc","overlap":1,"overload":0,"ppm":-25,"recover":true,"retries":3,"sample":75,"sjw":10},"nominal":500,"stuffing":20})");
  // An empty `detail` is written as null and not left out. The array form relies on a filled place
  // there, and the object reader takes null and absence alike.
  t.detail.reset();
  EXPECT_EQ(records::to_compact(t), R"({"nominal":500,"data":2000,"delay_us":2,"stuffing":20,"detail":null})");
  // The probe is built after the reset, so its timing carries no detail. Its empty `data` and
  // missing `remote` also have to survive the round trip at the end of the test.
  Probe p{{1, 2, false}, true, "", std::nullopt, t, 1, 1, "0", 0, true};
  EXPECT_EQ(json::to_compact(write_probe_json(p)),
            R"({"attempt":1,"bit":1,"data":"","delivered":true,"errors":0,"fd":true,"key":{"channel":1,"extended":false,"id":2},"pattern":"0","remote":null,"timing":{"data":2000,"delay_us":2,"detail":null,"nominal":500,"stuffing":20}})");
  Proof pr{"10", "Sof", 0, 0, true, 0, 0, 0, 0, 0, true, "s"};
  EXPECT_EQ(json::to_compact(write_proof_json(pr)),
            R"({"delivered":true,"errors":0,"field":"Sof","levels":"10","offs":0,"passed":true,"rec":0,"recovered":0,"retries":0,"selected":0,"summary":"s","tec":0})");
  // Each written form reads back equal.
  auto back = records::read_document<Probe>(records::to_compact(p));
  ASSERT_TRUE(back) << back.error().joined();
  EXPECT_EQ(*back, p);
}

TEST(WireForms, WritesWireStateAsValues) {
  Wire w;
  w.timing = {500, 500, 0, 10, std::nullopt};
  w.start = 7;
  Lane lane;
  lane.controllers["ECU"] = Controller{1, 2, 3, 4, 5};
  // JSON has no NaN, so this load must come out as null instead of making the text invalid.
  lane.load = std::nan("");
  w.lanes[1] = lane;
  // Lanes 2 and 10 exist to tell the two orders apart: as numbers 2 comes before 10, as texts "10"
  // comes before "2".
  w.lanes[2] = Lane{};
  w.lanes[10] = Lane{};
  json::Value v = write_wire_json(w);
  std::string text = json::to_compact(v);
  // Lane keys are ordered as texts.
  EXPECT_LT(text.find("\"1\":"), text.find("\"10\":"));
  EXPECT_LT(text.find("\"10\":"), text.find("\"2\":"));
  // `l1` refers into `v`, so `v` has to stay alive and unchanged while the checks below use it.
  const json::Value& l1 = *v.find("lanes")->find("1");
  EXPECT_TRUE(l1.find("first_us")->is_null());
  EXPECT_TRUE(l1.find("load")->is_null());
  // Pins the number of keys in a written lane. A field added to or removed from the lane's value
  // form has to be reflected here.
  EXPECT_EQ(l1.as_object().size(), 17u);
  EXPECT_EQ(json::to_compact(*l1.find("controllers")),
            R"({"ECU":{"bus_offs":3,"groups":5,"rec":2,"recoveries":4,"tec":1}})");

  Attempt a;
  // An absent sample is written as null in its place, which keeps the later samples at their own
  // index.
  a.samples = {std::optional<double>(62.5), std::nullopt};
  a.cells = {Cell{kv::Field::Sof, false, false}, Cell{kv::Field::OverloadDel, true, true}};
  // A loss is written as a bare array in field order, with 0x100 appearing as 256, while cells
  // become objects with named keys.
  a.losses = {Loss{0x100, false, 11}};
  EXPECT_EQ(json::to_compact(write_attempt_json(a)),
            R"({"attempt":0,"cells":[{"fast":false,"field":"Sof","high":false},{"fast":true,"field":"OverloadDel","high":true}],"changed":null,"checksum":0,"duration":0,"fault":"none","fd":false,"key":{"channel":0,"extended":false,"id":0},"losses":[[256,false,11]],"overlap":0,"overload":0,"passive":false,"remote":null,"samples":[62.5,null],"start":0,"width":0})");
  EXPECT_EQ(json::to_compact(write_field_json(kv::Field::Intermission)), R"("Intermission")");
  EXPECT_EQ(write_attempt_list_json({a, a}).as_array().size(), 2u);
}

}  // namespace
}  // namespace kv
