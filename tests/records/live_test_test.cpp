// Live bench tests: the plan and its four step kinds, read by the tag from value trees and from
// JSON text, and written with "kind" first (compact) or sorted among the fields (value form).
#include "records/live_test_forms.h"

#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "json/writer.h"
#include "read_helpers.h"

namespace kv {
namespace {

using records::testing::check_rows;

// What the short frames below read into: the key [1,5] gains "extended":false and the omitted
// original time is written as null, while an omitted remote DLC leaves no key at all.
constexpr std::string_view kFrame =
    R"({"key":{"channel":1,"id":5,"extended":false},"us":0,"original":null,"dir":"Tx","fd":false,"brs":false,"error":false,"data":[1],"source":"x"})";
// The result of a condition that gives nothing but the key [1,6]; the remaining fields are filled
// with their defaults.
constexpr std::string_view kMatch =
    R"({"key":{"channel":1,"id":6,"extended":false},"fd":false,"data":[],"mask":[],"signal":"","min":0.0,"max":0.0})";

// "OK " followed by the compact form is how a row states success, so the expected text checks both
// the reading and the compact writing, with "kind" first.
std::string ok_send() { return R"(OK {"kind":"send","frame":)" + std::string(kFrame) + "}"; }
std::string ok_wait() { return R"(OK {"kind":"wait","condition":)" + std::string(kMatch) + R"(,"timeout_ms":1000})"; }

// A row holds the input, the result through a value tree and the result from JSON text. Where the
// text result is an error, the tree column holds "~", except in the two rows with repeated keys,
// where the tree reads successfully and the text does not.
TEST(LiveTestForms, StepKindsAndTheirShapes) {
  // Columns show when a fault is noticed. An unknown tag is reported at its closing quote, column
  // 14 of {"kind":"Send"}. A fault in a field is reported at the end of the step, since the fields
  // can be interpreted only once the tag is known: the bad "dir" in a 121-character step gives
  // column 121. Likewise a second "kind" fails at column 22, just after the key, but a second
  // "text" fails at column 37, the closing brace.
  const std::string send = ok_send(), wait = ok_wait();
  // In the array form the tag comes first and is not counted in the lengths: ["delay"] has length
  // 0 and ["delay",100,200] has length 2. Too few and too many elements give differently worded
  // errors. For the u32 fields, 4294967296 is the first value out of range.
  check_rows<live_test::Step>({
      // The tag may stand after the fields.
      {R"({"frame":{"key":[1,5],"us":0,"dir":"Tx","fd":false,"brs":false,"error":false,"data":[1],"source":"x"},"kind":"send"})",
       send, send},
      {R"(["send",{"key":[1,5],"us":0,"dir":"Tx","fd":false,"brs":false,"error":false,"data":[1],"source":"x"}])",
       send, send},
      // Inside a step a direction's unit may also be an empty object.
      {R"({"kind":"send","frame":{"key":[1,5],"us":0,"dir":{"Tx":{}},"fd":false,"brs":false,"error":false,"data":[1],"source":"x"}})",
       send, send},
      {R"({"kind":"send","frame":{"key":[1,5],"us":0,"dir":{"Tx":[]},"fd":false,"brs":false,"error":false,"data":[1],"source":"x"}})",
       "~", "ERR invalid type: sequence, expected unit at line 1 column 121"},
      {R"({"kind":"send","frame":{"key":[1,5],"us":0,"dir":{"tx":{}},"fd":false,"brs":false,"error":false,"data":[1],"source":"x"}})",
       "~", "ERR unknown variant `tx`, expected one of `Rx`, `Tx`, `?` at line 1 column 121"},
      {R"({"kind":"send"})", "~", "ERR missing field `frame` at line 1 column 15"},
      {R"({"kind":"send","frame":{"key":[1,5],"us":0,"dir":"Tx","fd":false,"brs":false,"error":false,"data":[1]}})",
       "~", "ERR missing field `source` at line 1 column 103"},
      {R"({"kind":"wait","condition":{"key":[1,6]},"timeout_ms":1000})", wait, wait},
      {R"(["wait",[[1,6]],1000])", wait, wait},
      {R"({"kind":"wait"})", "~", "ERR missing field `condition` at line 1 column 15"},
      {R"({"kind":"wait","condition":{"key":[1,6]}})", "~", "ERR missing field `timeout_ms` at line 1 column 41"},
      {R"(["wait",{"key":[1,6]}])", "~",
       "ERR invalid length 1, expected struct variant Step::Wait with 2 elements at line 1 column 22"},
      {R"(["wait",{"key":[1,6]},5,6])", "~", "ERR invalid length 3, expected 2 elements in sequence at line 1 column 26"},
      {R"(["delay",100])", R"(OK {"kind":"delay","ms":100})", R"(OK {"kind":"delay","ms":100})"},
      {R"({"ms":100,"comment":[1,{"a":2}],"kind":"delay"})", R"(OK {"kind":"delay","ms":100})",
       R"(OK {"kind":"delay","ms":100})"},
      {R"(["delay"])", "~", "ERR invalid length 0, expected struct variant Step::Delay with 1 element at line 1 column 9"},
      {R"(["delay",100,200])", "~", "ERR invalid length 2, expected 1 element in sequence at line 1 column 17"},
      {R"({"kind":"delay","ms":10.0})", "~", "ERR invalid type: floating point `10.0`, expected u32 at line 1 column 26"},
      {R"({"kind":"delay","ms":-1})", "~", "ERR invalid value: integer `-1`, expected u32 at line 1 column 24"},
      {R"({"kind":"delay","ms":4294967296})", "~",
       "ERR invalid value: integer `4294967296`, expected u32 at line 1 column 32"},
      {R"({"text":"","kind":"mark"})", R"(OK {"kind":"mark","text":""})", R"(OK {"kind":"mark","text":""})"},
      {R"({"kind":"mark","text":5})", "~", "ERR invalid type: integer `5`, expected a string at line 1 column 24"},
      // The tag itself.
      {R"({"kind":"Send"})", "~",
       "ERR unknown variant `Send`, expected one of `send`, `wait`, `delay`, `mark` at line 1 column 14"},
      {R"({"kind":0})", "~", "ERR invalid type: integer `0`, expected variant identifier at line 1 column 10"},
      {"{}", "~", "ERR missing field `kind` at line 1 column 2"},
      {"[]", "~", "ERR missing field `kind` at line 1 column 2"},
      {R"("send")", "~", "ERR invalid type: string \"send\", expected internally tagged enum Step at line 1 column 6"},
      {"null", "~", "ERR invalid type: null, expected internally tagged enum Step at line 1 column 4"},
      {"true", "~", "ERR invalid type: boolean `true`, expected internally tagged enum Step at line 1 column 4"},
      // Repeated keys exist only in text: a value tree keeps the last one.
      {R"({"kind":"mark","kind":"mark","text":""})", R"(OK {"kind":"mark","text":""})",
       "ERR duplicate field `kind` at line 1 column 22"},
      {R"({"kind":"mark","text":"a","text":"b"})", R"(OK {"kind":"mark","text":"b"})",
       "ERR duplicate field `text` at line 1 column 37"},
  });
}

// A plan has an object form and an array form of its own, and its steps may mix both forms in one
// list. A fault inside a step comes out with the step's own message, without the index of the
// step; only the position tells which one it was.
TEST(LiveTestForms, Plan) {
  check_rows<live_test::Plan>({
      // An empty step list reads; the bench refuses it when the test starts.
      {R"({"name":"t","steps":[]})", R"(OK {"name":"t","steps":[]})", R"(OK {"name":"t","steps":[]})"},
      {R"(["t",[["delay",1],{"kind":"mark","text":"m"}]])",
       R"(OK {"name":"t","steps":[{"kind":"delay","ms":1},{"kind":"mark","text":"m"}]})",
       R"(OK {"name":"t","steps":[{"kind":"delay","ms":1},{"kind":"mark","text":"m"}]})"},
      {R"({"steps":[]})", "~", "ERR missing field `name` at line 1 column 12"},
      {R"(["t"])", "~", "ERR invalid length 1, expected struct Plan with 2 elements at line 1 column 5"},
      {R"({"name":"t","steps":{}})", "~", "ERR invalid type: map, expected a sequence at line 1 column 21"},
      {R"({"name":"t","steps":[["delay",1],["stop"]]})", "~",
       "ERR unknown variant `stop`, expected one of `send`, `wait`, `delay`, `mark` at line 1 column 40"},
      {R"({"name":"t","steps":[["delay",1],5]})", "~",
       "ERR invalid type: integer `5`, expected internally tagged enum Step at line 1 column 35"},
      {"1", "~", "ERR invalid type: integer `1`, expected struct Plan at line 1 column 1"},
  });
}

TEST(LiveTestForms, WrittenForms) {
  // The wait step gives just the key of its condition and the mark step uses the array form, so
  // the written text also shows that defaults are filled in and that arrays are written back as
  // objects.
  auto plan = read_live_plan_json(*json::parse(
      R"({"name":"t","steps":[{"kind":"wait","condition":{"key":[1,6]},"timeout_ms":1000},["mark","m"]]})"));
  ASSERT_TRUE(plan) << plan.error().joined();
  // The value form sorts "kind" among the fields.
  EXPECT_EQ(json::to_compact(write_live_plan_json(*plan)),
            R"({"name":"t","steps":[{"condition":{"data":[],"fd":false,"key":{"channel":1,"extended":false,"id":6},)"
            R"("mask":[],"max":0.0,"min":0.0,"signal":""},"kind":"wait","timeout_ms":1000},{"kind":"mark","text":"m"}]})");
  // The second writer streams into a sink instead of building a value tree, which is why its
  // "kind" keeps the first place. The sink appends to this string, so the string must outlive it.
  std::string compact;
  json::StringSink sink{compact};
  write_live_step_json(sink, plan->steps[0]);
  // Comparing with ok_wait() ties the writer to the same text that the table above expects.
  EXPECT_EQ("OK " + compact, ok_wait());
}

}  // namespace
}  // namespace kv
