// Transmit tasks, rules, formulas, match conditions and responder nodes: their object and array
// forms over a value tree and JSON text, and their written forms.
#include "records/task_forms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/reader.h"
#include "json/writer.h"
#include "read_helpers.h"

namespace kv {
namespace {

using records::testing::check_rows;

// The written form of a task with only its required fields set. The trigger is always written, as
// null here, while remote, rule and compute are absent. Several shorter inputs below are expected
// to produce exactly this text.
constexpr std::string_view kMinimalTask =
    R"({"name":"t","group":"","key":{"channel":1,"id":5,"extended":false},"fd":false,"data":"01 02","period":10,"count":1,"delay":0,"trigger":null,"node":false})";

// The array form follows declaration order with remote first, so a task's name is the second
// element. Trailing fields can be dropped only where the array form has a default for them.
TEST(TaskForms, ReadsObjectAndArrayForms) {
  std::string ok_min = "OK " + std::string(kMinimalTask);
  // A missing element is reported by its position, and defaulted ones before it count. `[]` gives
  // length 1: remote at position 0 is defaulted, name at position 1 is not. Nine elements end
  // before the trigger, which has no default in an array although an object may leave it out. With
  // 14 elements the value tree reports the length, while the text reader stops after 13 and meets
  // the surplus one at column 56. Null means none for rule and compute, but node is a plain
  // boolean and refuses it.
  check_rows<Task>({
      // Only the required keys: empty group, no remote, trigger, rule, compute; node false.
      {R"({"name":"t","key":{"channel":1,"id":5},"fd":false,"data":"01 02","period":10,"count":1,"delay":0})",
       ok_min, ok_min},
      // Ten elements, the tenth null: no trigger.
      {R"([null,"t","",[1,5],false,"01 02",10,1,0,null])", ok_min, ok_min},
      // Without the tenth element the trigger is missing.
      {R"([null,"t","",[1,5],false,"01 02",10,1,0])", "~",
       "ERR invalid length 9, expected struct Task with 13 elements at line 1 column 40"},
      {"[]", "~", "ERR invalid length 1, expected struct Task with 13 elements at line 1 column 2"},
      // The defaulted group lies between: a two-element array misses the key at position 3.
      {R"([null,"t"])", "~", "ERR invalid length 3, expected struct Task with 13 elements at line 1 column 10"},
      {R"([null,"t","",[1,5],false,"",1,1,0,null,null,null,false,1])",
       "ERR invalid length 14, expected fewer elements in array", "ERR trailing characters at line 1 column 56"},
      // Every field given.
      {R"([3,"t","g",[1,5,true],true,"",1,2,3,[2,6],["s",1,2.5,0],["v",1,"x+1","",0],true])",
       R"(OK {"remote":3,"name":"t","group":"g","key":{"channel":1,"id":5,"extended":true},"fd":true,"data":"","period":1,"count":2,"delay":3,"trigger":{"channel":2,"id":6,"extended":false},"rule":{"signal":"s","min":1.0,"max":2.5,"timeout":0},"compute":{"variable":"v","initial":1.0,"expression":"x+1","signal":"","byte":0},"node":true})",
       R"(OK {"remote":3,"name":"t","group":"g","key":{"channel":1,"id":5,"extended":true},"fd":true,"data":"","period":1,"count":2,"delay":3,"trigger":{"channel":2,"id":6,"extended":false},"rule":{"signal":"s","min":1.0,"max":2.5,"timeout":0},"compute":{"variable":"v","initial":1.0,"expression":"x+1","signal":"","byte":0},"node":true})"},
      // Null rule and compute read as none; a null node is an error.
      {R"({"name":"t","key":[1,5],"fd":false,"data":"01 02","period":10,"count":1,"delay":0,"rule":null,"compute":null})",
       ok_min, ok_min},
      {R"({"name":"t","key":[1,5],"fd":false,"data":"","period":1,"count":1,"delay":0,"node":null})", "~",
       "ERR invalid type: null, expected a boolean at line 1 column 87"},
      // The payload of a task is text, never a list.
      {R"({"name":"t","key":[1,5],"fd":false,"data":[1,2],"period":1,"count":1,"delay":0})", "~",
       "ERR invalid type: sequence, expected a string at line 1 column 43"},
      // Required fields are reported in declaration order.
      {R"({"fd":false})", "~", "ERR missing field `name` at line 1 column 12"},
      {"null", "~", "ERR invalid type: null, expected struct Task at line 1 column 4"},
      {R"({"name":"t","name":"u"})", "", "ERR duplicate field `name` at line 1 column 19"},
      {R"({"name":"t","key":[1,5],"fd":false,"data":"","period":-1,"count":1,"delay":0})", "~",
       "ERR invalid value: integer `-1`, expected u32 at line 1 column 57"},
  });
}

TEST(TaskForms, ReadsRulesFormulasMatchesAndNodes) {
  // Min and max accept integers and are written as floats, so 3000 becomes 3000.0. Null is refused
  // for both directions of reading, even though it is what a non-finite number is written as.
  check_rows<Rule>({
      {R"({"signal":"s","min":3000,"max":1e16,"timeout":0})",
       R"(OK {"signal":"s","min":3000.0,"max":1e16,"timeout":0})",
       R"(OK {"signal":"s","min":3000.0,"max":1e16,"timeout":0})"},
      {R"({"signal":"s","min":1,"max":2})", "~", "ERR missing field `timeout` at line 1 column 30"},
      {R"({"signal":"s","min":null,"max":2,"timeout":0})", "~",
       "ERR invalid type: null, expected f64 at line 1 column 24"},
  });
  // Byte is read as a u64, so neither a negative number nor 1.5 is accepted. A formula has no
  // defaulted fields: four elements give length 4, and an object must name each of the five.
  check_rows<Formula>({
      {R"({"variable":"","initial":0,"expression":"1","signal":"","byte":3})",
       R"(OK {"variable":"","initial":0.0,"expression":"1","signal":"","byte":3})",
       R"(OK {"variable":"","initial":0.0,"expression":"1","signal":"","byte":3})"},
      {R"({"variable":"","initial":0,"expression":"1","signal":"","byte":-1})", "~",
       "ERR invalid value: integer `-1`, expected u64 at line 1 column 66"},
      {R"({"variable":"","initial":0,"expression":"1","signal":"","byte":1.5})", "~",
       "ERR invalid type: floating point `1.5`, expected u64 at line 1 column 67"},
      {R"(["",0,"1",""])", "~", "ERR invalid length 4, expected struct Formula with 5 elements at line 1 column 13"},
      {R"({"initial":0,"expression":"1","signal":"","byte":3})", "~",
       "ERR missing field `variable` at line 1 column 51"},
  });
  // A match needs nothing but its key. The other fields default to fd false, empty data and mask,
  // an empty signal and bounds of 0.0.
  std::string match_min =
      R"(OK {"key":{"channel":1,"id":2,"extended":false},"fd":false,"data":[],"mask":[],"signal":"","min":0.0,"max":0.0})";
  // Data is a list of bytes here, the opposite of a task, whose data is text; a string is refused,
  // and so is 256, one above the u8 range. Data and mask need not have the same length to be read,
  // as the row with two bytes against one shows.
  check_rows<Match>({
      {R"({"key":{"channel":1,"id":2}})", match_min, match_min},
      {R"([[1,2]])", match_min, match_min},
      {R"([[1,2],true,[1,2],[255]])",
       R"(OK {"key":{"channel":1,"id":2,"extended":false},"fd":true,"data":[1,2],"mask":[255],"signal":"","min":0.0,"max":0.0})",
       R"(OK {"key":{"channel":1,"id":2,"extended":false},"fd":true,"data":[1,2],"mask":[255],"signal":"","min":0.0,"max":0.0})"},
      {R"({"key":[1,2],"data":"01"})", "~", "ERR invalid type: string \"01\", expected a sequence at line 1 column 24"},
      {R"({"key":[1,2],"data":[1,256]})", "~", "ERR invalid value: integer `256`, expected u8 at line 1 column 27"},
      {R"({"key":[1,2],"signal":null})", "~", "ERR invalid type: null, expected a string at line 1 column 26"},
  });
  // A frame in written form, placed unchanged into both the input and the expected output of the
  // node rows.
  std::string frame =
      R"({"key":{"channel":1,"id":2,"extended":false},"us":0,"original":null,"dir":"Tx","fd":false,"brs":false,"error":false,"data":[1],"source":""})";
  // Trigger may be null, yet it keeps its place in the array. The short row stops after period_ms,
  // so count at position 5 is missing.
  check_rows<Node>({
      {R"({"name":"n","trigger":null,"frame":)" + std::string(frame) + R"(,"delay_ms":0,"period_ms":10,"count":1})",
       R"(OK {"name":"n","trigger":null,"frame":)" + frame + R"(,"delay_ms":0,"period_ms":10,"count":1})",
       R"(OK {"name":"n","trigger":null,"frame":)" + frame + R"(,"delay_ms":0,"period_ms":10,"count":1})"},
      {R"(["n",null,)" + frame + R"(,0,10])", "~",
       "ERR invalid length 5, expected struct Node with 6 elements at line 1 column 155"},
  });
}

TEST(TaskForms, ListReadersTakeArraysOnly) {
  // Array and object forms may be mixed within one list, since the form is chosen per element.
  auto v = json::parse(R"([[null,"a","",[1,5],false,"",1,1,0,null],{"name":"b","key":[2,6],"fd":true,"data":"","period":1,"count":1,"delay":0}])");
  ASSERT_TRUE(v);
  auto tasks = read_task_list(*v);
  ASSERT_TRUE(tasks) << tasks.error().joined();
  ASSERT_EQ(tasks->size(), 2u);
  EXPECT_EQ((*tasks)[1].name, "b");
  EXPECT_TRUE((*tasks)[1].fd);

  // An empty object is not taken for an empty list. The messages here carry no line and column
  // because the input is a value tree and not text.
  auto bad = read_task_list(json::Value(json::Object{}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().joined(), "invalid type: map, expected a sequence");
  auto nodes = read_node_list(json::Value(json::Array{json::Value(1)}));
  ASSERT_FALSE(nodes);
  EXPECT_EQ(nodes.error().joined(), "invalid type: integer `1`, expected struct Node");
}

// Sets all thirteen fields to something other than their defaults, so a field lost in writing or
// reading shows up in the comparisons. The period is the largest u32, and 1e16 and -1.5 cover
// exponent and sign.
Task full_task() {
  Task t;
  t.remote = 3;
  t.name = "名";
  t.group = "g";
  t.key = {2, 0x181, false};
  t.fd = true;
  t.data = "05 DC";
  t.period = 4294967295u;
  t.count = 2;
  t.delay = 3;
  t.trigger = Key{1, 0x180, true};
  t.rule = Rule{"speed", -1.5, 1500, 100};
  t.compute = Formula{"v", 1e16, "input + 1", "", 7};
  t.node = true;
  return t;
}

// The two overloads differ in key order: the sink form keeps the declaration order, while the
// value form sorts by name, in nested objects too. The keys' ids 0x181 and 0x180 appear as 385 and
// 384.
TEST(TaskForms, WritesEveryFieldInDeclarationOrder) {
  Task t = full_task();
  std::string out;
  json::StringSink sink{out};
  write_task_json(sink, t);
  EXPECT_EQ(out,
            R"({"remote":3,"name":"名","group":"g","key":{"channel":2,"id":385,"extended":false},"fd":true,"data":"05 DC","period":4294967295,"count":2,"delay":3,"trigger":{"channel":1,"id":384,"extended":true},"rule":{"signal":"speed","min":-1.5,"max":1500.0,"timeout":100},"compute":{"variable":"v","initial":1e16,"expression":"input + 1","signal":"","byte":7},"node":true})");
  // The value form sorts the keys.
  EXPECT_EQ(json::to_compact(write_task_json(t)),
            R"({"compute":{"byte":7,"expression":"input + 1","initial":1e16,"signal":"","variable":"v"},"count":2,"data":"05 DC","delay":3,"fd":true,"group":"g","key":{"channel":2,"extended":false,"id":385},"name":"名","node":true,"period":4294967295,"remote":3,"rule":{"max":1500.0,"min":-1.5,"signal":"speed","timeout":100},"trigger":{"channel":1,"extended":true,"id":384}})");
}

// Unset optionals are handled in two ways. Remote, rule and compute lose their key, while the
// trigger keeps its key with a null.
TEST(TaskForms, LeavesOutRemoteRuleAndComputeWhenNone) {
  Task t = full_task();
  t.remote.reset();
  t.rule.reset();
  t.compute.reset();
  t.trigger.reset();
  std::string compact = records::to_compact(t);
  EXPECT_EQ(compact.find("remote"), std::string::npos);
  EXPECT_EQ(compact.find("rule"), std::string::npos);
  EXPECT_EQ(compact.find("compute"), std::string::npos);
  EXPECT_NE(compact.find(R"("delay":3,"trigger":null,"node":true})"), std::string::npos);
  json::Value v = write_task_json(t);
  // Thirteen fields less the three left out.
  EXPECT_EQ(v.as_object().size(), 10u);
  EXPECT_TRUE(v.find("trigger")->is_null());
  // find() gives a null pointer for an absent key, which is how an omitted rule is told apart from
  // the trigger's null above.
  EXPECT_EQ(v.find("rule"), nullptr);
}

TEST(TaskForms, EveryFormReadsBackEqual) {
  // Runs once with the optionals set and once with the four of them cleared; the lambda is called
  // on the spot to build the second task. Both the value form and the compact text have to give
  // back an equal record.
  for (Task t : {full_task(), [] {
                   Task m = full_task();
                   m.remote.reset();
                   m.rule.reset();
                   m.compute.reset();
                   m.trigger.reset();
                   return m;
                 }()}) {
    auto from_value = read_task_json(write_task_json(t));
    ASSERT_TRUE(from_value) << from_value.error().joined();
    EXPECT_EQ(*from_value, t);
    auto from_text = records::read_document<Task>(records::to_compact(t));
    ASSERT_TRUE(from_text) << from_text.error().joined();
    EXPECT_EQ(*from_text, t);
  }
}

// As in the sequence records, infinity and NaN become null and cannot be read back into a float
// field.
TEST(TaskForms, NonFiniteFloatsAreWrittenAsNull) {
  Formula f{"v", std::numeric_limits<double>::infinity(), "1", "", 0};
  EXPECT_EQ(records::to_compact(f), R"({"variable":"v","initial":null,"expression":"1","signal":"","byte":0})");
  EXPECT_TRUE(write_formula_json(f).find("initial")->is_null());
  auto back = records::read_document<Formula>(records::to_compact(f));
  ASSERT_FALSE(back);
  // A formula read directly from text reports the null where it stands: it fills columns 27 to 30,
  // and the error names 30.
  EXPECT_EQ(back.error().joined(), "invalid type: null, expected f64 at line 1 column 30");

  // Only min is set, so the expected text also fixes the defaults of a match, with channel and id
  // 0 in its key.
  Match m;
  m.min = std::nan("");
  EXPECT_TRUE(write_match_json(m).find("min")->is_null());
  EXPECT_EQ(json::to_compact(write_match_json(m)),
            R"({"data":[],"fd":false,"key":{"channel":0,"extended":false,"id":0},"mask":[],"max":0.0,"min":null,"signal":""})");
}

}  // namespace
}  // namespace kv
