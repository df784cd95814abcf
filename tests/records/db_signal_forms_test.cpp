// The signal and its multiplexing record (Signal, Mux): read over a value tree and over JSON text
// (document order, duplicates, raw number keys, positions), and written in both forms.
#include "records/db_forms.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db_forms_helpers.h"

namespace kv {
namespace {

using namespace db_forms_testing;

constexpr Case kSignalTree[] = {
    {R"({"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", nullptr},
    {R"({"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0})", "missing field `unit`"},
    {R"({"start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0})", "missing field `name`"},
    {R"({})", "missing field `name`"},
    {R"({"name":"S","bits":8,"little":true,"signed":false,"factor":1,"offset":0})", "missing field `start`"},
    {R"({"name":"S","start":0,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", "missing field `bits`"},
    {R"({"name":"S","start":0,"bits":8,"signed":false,"factor":1,"offset":0,"unit":""})", "missing field `little`"},
    {R"({"name":"S","start":0,"bits":8,"little":true,"factor":1,"offset":0,"unit":""})", "missing field `signed`"},
    {R"({"name":"S","start":0,"bits":8,"little":true,"signed":false,"offset":0,"unit":""})", "missing field `factor`"},
    {R"({"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"unit":""})", "missing field `offset`"},
    // Null: accepted by mux, min and max only.
    {R"({"mux":null,"min":null,"max":null,"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", nullptr},
    {R"({"receiver":null,"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", "invalid type: null, expected a string"},
    {R"({"labels":null,"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", "invalid type: null, expected a map"},
    {R"({"props":null,"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", "invalid type: null, expected struct Props"},
    {R"({"tentative":null,"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", "invalid type: null, expected a boolean"},
    {R"({"selector":0,"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", "invalid type: integer `0`, expected a boolean"},
    {R"({"float_type":null,"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", "invalid type: null, expected u8"},
    {R"({"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":null,"offset":0,"unit":""})", "invalid type: null, expected f64"},
    {R"({"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":"","min":"1"})", "invalid type: string \"1\", expected f64"},
    // Widths and number kinds.
    {R"({"name":"S","start":0,"bits":1.5,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", "invalid type: floating point `1.5`, expected u8"},
    {R"({"name":"S","start":70000,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", "invalid value: integer `70000`, expected u16"},
    {R"({"name":"S","start":-1,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", "invalid value: integer `-1`, expected u16"},
    {R"({"name":"S","start":0,"bits":256,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", "invalid value: integer `256`, expected u8"},
    {R"({"float_type":7,"name":"S","start":0,"bits":0,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", nullptr},
    {R"({"name":"S","start":0,"bits":8,"little":"yes","signed":false,"factor":1,"offset":0,"unit":""})", "invalid type: string \"yes\", expected a boolean"},
    {R"({"name":5,"start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", "invalid type: integer `5`, expected a string"},
    // The value met whose key sorts first is reported: bits before name, both before unit missing.
    {R"({"name":5,"bits":"x"})", "invalid type: string \"x\", expected u8"},
    // Unknown keys and keys differing in case are skipped.
    {R"({"Name":"T","note":[1,{"a":2}],"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", nullptr},
    {R"({"Name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", "missing field `name`"},
    // Array form: positions 0-3 and 14-16 defaulted, 4-13 required.
    {R"([])", "invalid length 4, expected struct Signal with 17 elements"},
    {R"([{},0,false])", "invalid length 4, expected struct Signal with 17 elements"},
    {R"([{},0,false,null])", "invalid length 4, expected struct Signal with 17 elements"},
    {R"([{},0,false,null,"S"])", "invalid length 5, expected struct Signal with 17 elements"},
    {R"([{},0,false,null,"S",0,8,true,false])", "invalid length 9, expected struct Signal with 17 elements"},
    {R"([{},0,false,null,"S",0,8,true,false,1.0,0.0,null])", "invalid length 12, expected struct Signal with 17 elements"},
    {R"([{},0,false,null,"S",0,8,true,false,1.0,0.0,null,null])", "invalid length 13, expected struct Signal with 17 elements"},
    {R"([{},0,false,null,"S",0,8,true,false,1.0,0.0,null,null,""])", nullptr},
    {R"([[],0,false,null,"S",0,8,true,false,1,0,-1,1,"V",{"1":"on"},"ECU",true])", nullptr},
    {R"([{},0,false,null,"S",0,8,true,false,1.0,0.0,null,null,"",{},"",false,0])", "invalid length 18, expected fewer elements in array"},
    {R"([{},0,false,null,"S",0,8,true,false,1.0,0.0,"x",null,""])", "invalid type: string \"x\", expected f64"},
    // Other kinds of value.
    {R"(null)", "invalid type: null, expected struct Signal"},
    {R"(5)", "invalid type: integer `5`, expected struct Signal"},
    {R"("S")", "invalid type: string \"S\", expected struct Signal"},
    // Labels: keys are signed 64-bit numbers written as whole texts.
    {R"({"labels":{"0":"a","1":"b","-1":"c"},"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", nullptr},
    {R"({"labels":{"ab":"x"},"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", "invalid value: expected key to be a number in quotes"},
    {R"({"labels":{"1 ":"x"},"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", "invalid value: expected key to be a number in quotes"},
    {R"({"labels":{" 1":"x"},"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", "invalid value: expected key to be a number in quotes"},
    {R"({"labels":{"":"x"},"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", "invalid value: expected key to be a number in quotes"},
    {R"({"labels":{"+1":"x"},"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", "invalid value: expected key to be a number in quotes"},
    {R"({"labels":{"1.5":"x"},"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", "invalid type: floating point `1.5`, expected i64"},
    {R"({"labels":{"1e3":"x"},"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", "invalid type: floating point `1000.0`, expected i64"},
    {R"({"labels":{"9223372036854775808":"x"},"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", "invalid value: integer `9223372036854775808`, expected i64"},
    {R"({"labels":{"-9223372036854775808":"min"},"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", nullptr},
    {R"({"labels":{"1":5},"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", "invalid type: integer `5`, expected a string"},
    {R"({"labels":[],"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", "invalid type: sequence, expected a map"},
};

TEST(SignalTree, Cases) { run_tree<Signal>(kSignalTree); }

TEST(SignalTree, LeadingZeroKeyIsRefused) {
  auto r = via_tree<Signal>(R"({"labels":{"01":"x"},"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})");
  EXPECT_FALSE(r);
}

TEST(SignalTree, MinimalObjectTakesEveryDefault) {
  auto s = via_tree<Signal>(kMinimal);
  ASSERT_TRUE(s) << s.error().joined();
  Signal want;
  want.name = "S";
  want.bits = 8;
  want.little = true;
  want.factor = 1.0;
  EXPECT_EQ(*s, want);
  EXPECT_EQ(s->props, Props{});
  EXPECT_FALSE(s->mux || s->min || s->max);
}

TEST(SignalTree, ArrayFormFillsTheTail) {
  auto s = via_tree<Signal>(R"([[],1,true,["P",[[1,3]]],"S",7,16,false,true,2,-5,-1,1,"V",{"1":"on","-2":"neg"},"ECU",true])");
  ASSERT_TRUE(s) << s.error().joined();
  EXPECT_EQ(s->float_type, 1);
  EXPECT_TRUE(s->selector);
  ASSERT_TRUE(s->mux);
  EXPECT_EQ(s->mux->parent, "P");
  EXPECT_EQ(s->mux->ranges, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 3}}));
  EXPECT_EQ(s->start, 7);
  EXPECT_EQ(s->bits, 16);
  EXPECT_TRUE(s->signed_);
  EXPECT_EQ(s->factor, 2.0);
  EXPECT_EQ(s->offset, -5.0);
  EXPECT_EQ(s->min, -1.0);
  EXPECT_EQ(s->max, 1.0);
  EXPECT_EQ(s->labels, (std::map<int64_t, std::string>{{-2, "neg"}, {1, "on"}}));
  EXPECT_EQ(s->receiver, "ECU");
  EXPECT_TRUE(s->tentative);
}

TEST(SignalTree, LabelsAreOrderedNumerically) {
  auto s = via_tree<Signal>(R"({"labels":{"0":"a","1":"b","-1":"c","10":"d","2":"e"},"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})");
  ASSERT_TRUE(s) << s.error().joined();
  std::vector<int64_t> keys;
  for (const auto& [k, v] : s->labels) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<int64_t>{-1, 0, 1, 2, 10}));
}

constexpr Case kMuxTree[] = {
    {R"({"parent":"Page","ranges":[[0,2],[5,5]]})", nullptr},
    {R"(["Page",[[0,2]]])", nullptr},
    {R"({"parent":"Page","ranges":[]})", nullptr},
    {R"({"parent":"Page","ranges":[[5,1]]})", nullptr},
    {R"(["Page"])", "invalid length 1, expected struct Mux with 2 elements"},
    {R"([])", "invalid length 0, expected struct Mux with 2 elements"},
    {R"(["Page",[],1])", "invalid length 3, expected fewer elements in array"},
    {R"({"parent":"Page"})", "missing field `ranges`"},
    {R"({})", "missing field `parent`"},
    {R"({"parent":"Page","ranges":[[1]]})", "invalid length 1, expected an array of length 2"},
    {R"({"parent":"Page","ranges":[[]]})", "invalid length 0, expected an array of length 2"},
    {R"({"parent":"Page","ranges":[[1,2,3]]})", "invalid length 3, expected fewer elements in array"},
    {R"({"parent":"Page","ranges":[[-1,2]]})", "invalid value: integer `-1`, expected u32"},
    {R"({"parent":"Page","ranges":[[0,4294967296]]})", "invalid value: integer `4294967296`, expected u32"},
    {R"({"parent":"Page","ranges":[5]})", "invalid type: integer `5`, expected an array of length 2"},
    {R"({"parent":"Page","ranges":"0-2"})", "invalid type: string \"0-2\", expected a sequence"},
    {R"({"parent":null,"ranges":[]})", "invalid type: null, expected a string"},
    {R"(5)", "invalid type: integer `5`, expected struct Mux"},
};

TEST(MuxTree, Cases) { run_tree<Mux>(kMuxTree); }

TEST(MuxTree, MuxFieldOfSignal) {
  const Case cases[] = {
      {R"({"mux":5,"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", "invalid type: integer `5`, expected struct Mux"},
      {R"({"mux":"Page","name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", "invalid type: string \"Page\", expected struct Mux"},
      {R"({"mux":["Page"],"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", "invalid length 1, expected struct Mux with 2 elements"},
      {R"({"mux":{"parent":"Page"},"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", "missing field `ranges`"},
  };
  run_tree<Signal>(cases);
}

constexpr Case kSignalText[] = {
    {R"({"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", nullptr},
    {R"({"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0})", "missing field `unit` at line 1 column 82"},
    {R"({"name":"a","name":"b","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", "duplicate field `name` at line 1 column 19"},
    {R"({"Name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", "missing field `name` at line 1 column 92"},
    {R"({"name":"S","bits":8,"little":true,"signed":false,"factor":1,"offset":0})", "missing field `start` at line 1 column 72"},
    {R"([])", "invalid length 4, expected struct Signal with 17 elements at line 1 column 2"},
    {R"([{},0,false])", "invalid length 4, expected struct Signal with 17 elements at line 1 column 12"},
    {R"([{},0,false,null,"S",0,8,true,false])", "invalid length 9, expected struct Signal with 17 elements at line 1 column 36"},
    {R"([{},0,false,null,"S",0,8,true,false,1.0,0.0,null,null])", "invalid length 13, expected struct Signal with 17 elements at line 1 column 54"},
    {R"([{},0,false,null,"S",0,8,true,false,1.0,0.0,null,null,""])", nullptr},
    {R"([{},0,false,null,"S",0,8,true,false,1.0,0.0,null,null,"",{},"",false,0])", "trailing characters at line 1 column 70"},
    {R"([{},0,false,null,"S",0,8,true,false,1.0,0.0,null,null,"",{},"",false,])", "trailing comma at line 1 column 70"},
    {R"([{},0,false,null,"S",0,8,true,false,1.0,0.0,null,null,"",])", "trailing comma at line 1 column 58"},
    {R"({"mux":null,"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", nullptr},
    {R"({"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":"","receiver":null})", "invalid type: null, expected a string at line 1 column 107"},
    {R"({"name":"S","start":70000,"bits":8})", "invalid value: integer `70000`, expected u16 at line 1 column 26"},
    // Document order: the first fault in the text is reported.
    {R"({"name":5,"bits":"x"})", "invalid type: integer `5`, expected a string at line 1 column 10"},
    {R"(5)", "invalid type: integer `5`, expected struct Signal at line 1 column 1"},
    {R"(x)", "expected value at line 1 column 1"},
    {R"()", "EOF while parsing a value at line 1 column 0"},
    {R"({"name":"S")", "EOF while parsing an object at line 1 column 11"},
    // Labels from raw key bytes.
    {R"({"labels":{"1":"a","1":"b"},"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", nullptr},
    {R"({"labels":{"1a":"x"}})", "expected `\"` at line 1 column 14"},
    {R"({"labels":{"1 ":"x"}})", "expected `\"` at line 1 column 14"},
    {R"({"labels":{"ab":"x"}})", "invalid value: expected key to be a number in quotes at line 1 column 13"},
    {R"({"labels":{"\u0031":"x"}})", "invalid value: expected key to be a number in quotes at line 1 column 13"},
    {R"({"labels":{"9223372036854775808":"x"}})", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 32"},
    {R"({"labels":{"1":5}})", "invalid type: integer `5`, expected a string at line 1 column 17"},
    {R"({"labels":[]})", "invalid type: sequence, expected a map at line 1 column 11"},
    // Mux and ranges.
    {R"({"mux":{"parent":"P","ranges":[[1,2],[5]]}})", "invalid length 1, expected an array of length 2 at line 1 column 40"},
    {R"({"mux":{"parent":"P","ranges":[[1,2,3]]}})", "trailing characters at line 1 column 37"},
    {R"({"mux":{"parent":"P","ranges":[[5,1]]},"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})", nullptr},
    {R"({"mux":["P"]})", "invalid length 1, expected struct Mux with 2 elements at line 1 column 12"},
    {R"({"mux":{"ranges":[]}})", "missing field `parent` at line 1 column 20"},
    {R"({"mux":5})", "invalid type: integer `5`, expected struct Mux at line 1 column 9"},
    // A skipped value is read through without the nesting budget, but must be well-formed.
    {R"({"note":[1,}})", "expected value at line 1 column 12"},
};

TEST(SignalText, Cases) { run_text<Signal>(kSignalText); }

TEST(SignalText, DeepUnknownValueIsSkipped) {
  std::string deep = std::string(200, '[') + std::string(200, ']');
  std::string text = R"({"note":)" + deep + "," + std::string(kMinimal).substr(1);
  auto s = via_text<Signal>(text);
  ASSERT_TRUE(s) << s.error().joined();
  EXPECT_EQ(s->name, "S");
}

TEST(SignalText, RepeatedLabelKeepsTheLast) {
  auto s = via_text<Signal>(R"({"labels":{"1":"a","-1":"m","1":"b"},"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})");
  ASSERT_TRUE(s) << s.error().joined();
  EXPECT_EQ(s->labels, (std::map<int64_t, std::string>{{-1, "m"}, {1, "b"}}));
}

TEST(SignalText, DuplicateInTextButNotInTree) {
  constexpr std::string_view text =
      R"({"name":"a","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":"","name":"b"})";
  auto tree = via_tree<Signal>(text);
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->name, "b");
  EXPECT_THAT(via_text<Signal>(text), FailsWith("duplicate field `name` at line 1 column 99"));
}

TEST(MuxText, Cases) {
  const Case cases[] = {
      {R"({"parent":"P","ranges":[]})", nullptr},
      {R"(["P",[[1,2]]])", nullptr},
      {R"("P")", "invalid type: string \"P\", expected struct Mux at line 1 column 3"},
      {R"(["P",[],1])", "trailing characters at line 1 column 9"},
      {R"({"ranges":[],"parent":"P","parent":"Q"})", "duplicate field `parent` at line 1 column 35"},
  };
  run_text<Mux>(cases);
}

TEST(SignalWrite, MinimalInBothOrders) {
  const Signal s = minimal_signal();
  EXPECT_EQ(compact(s),
            R"({"props":{"comment":"","values":{}},"float_type":0,"selector":false,"mux":null,"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1.0,"offset":0.0,"min":null,"max":null,"unit":"","labels":{},"receiver":"","tentative":false})");
  EXPECT_EQ(value_text(s),
            R"({"bits":8,"factor":1.0,"float_type":0,"labels":{},"little":true,"max":null,"min":null,"mux":null,"name":"S","offset":0.0,"props":{"comment":"","values":{}},"receiver":"","selector":false,"signed":false,"start":0,"tentative":false,"unit":""})");
}

TEST(SignalWrite, LabelOrderDiffersBetweenForms) {
  Signal s = minimal_signal();
  s.labels = {{10, "ten"}, {2, "two"}, {-1, "neg"}};
  EXPECT_NE(compact(s).find(R"("labels":{"-1":"neg","2":"two","10":"ten"})"), std::string::npos) << compact(s);
  EXPECT_NE(value_text(s).find(R"("labels":{"-1":"neg","10":"ten","2":"two"})"), std::string::npos) << value_text(s);
}

TEST(SignalWrite, MuxAndLimits) {
  Signal s = minimal_signal();
  s.mux = Mux{"Page", {{0, 2}, {5, 5}}};
  s.min = -1.5;
  s.max = 1500;
  const std::string c = compact(s);
  EXPECT_NE(c.find(R"("mux":{"parent":"Page","ranges":[[0,2],[5,5]]})"), std::string::npos) << c;
  EXPECT_NE(c.find(R"("min":-1.5,"max":1500.0)"), std::string::npos) << c;
  EXPECT_EQ(compact(*s.mux), R"({"parent":"Page","ranges":[[0,2],[5,5]]})");
  EXPECT_EQ(value_text(*s.mux), R"({"parent":"Page","ranges":[[0,2],[5,5]]})");
}

TEST(SignalWrite, NonFiniteLimitReadsBackAsNone) {
  Signal s = minimal_signal();
  s.min = std::numeric_limits<double>::infinity();
  s.max = std::nan("");
  const std::string c = compact(s);
  EXPECT_NE(c.find(R"("min":null,"max":null)"), std::string::npos) << c;
  auto back = via_text<Signal>(c);
  ASSERT_TRUE(back) << back.error().joined();
  EXPECT_FALSE(back->min);
  EXPECT_FALSE(back->max);
  auto tree = from_tree(Tag<Signal>{}, value_of(s));
  ASSERT_TRUE(tree) << tree.error().joined();
  EXPECT_FALSE(tree->min);
}

TEST(SignalWrite, NonFiniteFactorIsNullAndRefusedOnRead) {
  Signal s = minimal_signal();
  s.factor = std::numeric_limits<double>::infinity();
  EXPECT_THAT(from_tree(Tag<Signal>{}, value_of(s)), FailsWith("invalid type: null, expected f64"));
}

}  // namespace
}  // namespace kv
