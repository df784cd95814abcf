// The motor settings, test case and outcome: their object and array forms and value forms.
#include "records/virtual_test_forms.h"

#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "json/writer.h"
#include "read_helpers.h"
#include "support/fails_with.h"

namespace kv {
namespace {

using kv::test::FailsWith;

using records::testing::check_rows;

// The `OK ` prefix marks a successful read. `interrupt` is spelled out as false although the
// accepted inputs below leave it out, so a match also proves its default.
constexpr std::string_view kDemoConfig =
    R"(OK {"target":1500,"step":100,"period":10,"timeout":100,"first":10,"mute":false,"interrupt":false})";

TEST(VirtualTestForms, ReadsConfigsAndCases) {
  std::string demo(kDemoConfig);
  // `interrupt` comes seventh and has a default, so an array of six is accepted, while one of five
  // is refused because `mute` has none. A null `mute` is an error as well, not a request for a
  // default. In the row with two values of -5 the first passes, since `target` may be negative,
  // and the error belongs to the second, in the unsigned `period`.
  check_rows<engine::Config>({
      {R"({"target":1500,"step":100,"period":10,"timeout":100,"first":10,"mute":false})", demo, demo},
      {R"([1500,100,10,100,10,false])", demo, demo},
      {R"({"target":1500,"step":100,"period":10,"timeout":100,"first":10})", "~",
       "ERR missing field `mute` at line 1 column 63"},
      {R"({"target":1500,"step":100,"period":10,"timeout":100,"first":10,"mute":null})", "~",
       "ERR invalid type: null, expected a boolean at line 1 column 74"},
      {R"([-5,100,-5,100,10,false])", "~", "ERR invalid value: integer `-5`, expected u32 at line 1 column 11"},
      {R"([1500,100,10,100,10])", "~", "ERR invalid length 5, expected struct Config with 7 elements at line 1 column 20"},
      {"true", "~", "ERR invalid type: boolean `true`, expected struct Config at line 1 column 4"},
  });
  // `substr(3)` drops the `OK ` prefix, leaving the bare config object to nest inside the expected
  // case.
  std::string c = R"(OK {"name":"c","config":)" + std::string(kDemoConfig.substr(3)) + R"(,"deadline":20,"gap":true})";
  // The nested config may be an array whichever form the case itself takes, and it still gains its
  // `interrupt` default.
  check_rows<Case>({
      {R"({"name":"c","config":[1500,100,10,100,10,false],"deadline":20,"gap":true})", c, c},
      {R"(["c",[1500,100,10,100,10,false],20,true])", c, c},
      {R"({"config":[1500,100,10,100,10,false],"deadline":20,"gap":true})", "~",
       "ERR missing field `name` at line 1 column 62"},
      {R"(["c",[1500,100,10,100,10,false],20])", "~",
       "ERR invalid length 3, expected struct Case with 4 elements at line 1 column 35"},
      {R"([1,[1500,100,10,100,10,false],20,true])", "~",
       "ERR invalid type: integer `1`, expected a string at line 1 column 3"},
  });
  // A `test` request without `case` hands the reader null.
  EXPECT_THAT(read_case_json(json::Value(nullptr)),
              FailsWith("invalid type: null, expected struct Case"));
}

TEST(VirtualTestForms, ReadsOutcomes) {
  std::string kase = R"({"name":"c","config":[1500,100,10,100,10,false],"deadline":20,"gap":false})";
  // Builds the expected text up to the end of the case, which goes in with an array config and
  // comes out with named fields.
  auto ok = [&](std::string tail) {
    return R"(OK {"case":{"name":"c","config":{"target":1500,"step":100,"period":10,"timeout":100,"first":10,"mute":false,"interrupt":false},"deadline":20,"gap":false},)" +
           tail;
  };
  std::string none = ok(R"("passed":false,"summary":"未收到响应","steps":["通过","失败"],"request":0,"response":null,"arrival":null,"steady":null,"end":40,"cancelled":false})");
  // An object may leave out `response`, `arrival` and `steady`, which then read as null, but an
  // array must hold a place for each. Columns count UTF-8 bytes: the length error falls on byte
  // 132, which is only the 114th character because nine Chinese characters take three bytes each.
  // The repeated `end` is reported before the absent `case`.
  check_rows<Outcome>({
      {R"({"case":)" + kase + R"(,"passed":false,"summary":"未收到响应","steps":["通过","失败"],"request":0,"end":40,"cancelled":false})",
       none, none},
      {"[" + kase + R"(,false,"未收到响应",["通过","失败"],0,null,null,null,40,false])", none, none},
      {"[" + kase + R"(,false,"未收到响应",["通过","失败"],0,null,null])", "~",
       "ERR invalid length 7, expected struct Outcome with 10 elements at line 1 column 132"},
      {R"({"end":1,"end":2})", "", "ERR duplicate field `end` at line 1 column 15"},
  });
}

TEST(VirtualTestForms, WritesValueForms) {
  Outcome o;
  // `interrupt` is true here, the opposite of its default, so losing it on the way out or back
  // would break the equality checks below.
  o.case_ = Case{"c", engine::Config{1500, 100, 10, 100, 10, false, true}, 20, true};
  o.steps = {"通过"};
  o.response = 5;
  EXPECT_EQ(json::to_compact(write_outcome_json(o)),
            R"({"arrival":null,"cancelled":false,"case":{"config":{"first":10,"interrupt":true,"mute":false,"period":10,"step":100,"target":1500,"timeout":100},"deadline":20,"gap":true,"name":"c"},"end":0,"passed":false,"request":0,"response":5,"steady":null,"steps":["通过"],"summary":""})");
  std::string compact;
  json::StringSink sink{compact};
  // Unlike the value form above, which sorts its keys, the sink form keeps the record's own field
  // order, with `target` first.
  write_engine_config_json(sink, o.case_.config);
  EXPECT_EQ(compact, R"({"target":1500,"step":100,"period":10,"timeout":100,"first":10,"mute":false,"interrupt":true})");
  auto back = read_outcome_json(write_outcome_json(o));
  ASSERT_TRUE(back) << back.error().joined();
  EXPECT_EQ(*back, o);
  EXPECT_EQ(read_case_json(write_case_json(o.case_)).value(), o.case_);
}

}  // namespace
}  // namespace kv
