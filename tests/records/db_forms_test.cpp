// The signal database records over their three sources (value tree, JSON text) and their three
// written forms. Cases are tables: input, then the exact error text or nullptr for a good read.
#include "records/db_forms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/writer.h"

namespace kv {
namespace {

template <class T>
struct Tag {};

Result<Props> from_tree(Tag<Props>, const json::Value& v) { return read_props_json(v); }
Result<Definition> from_tree(Tag<Definition>, const json::Value& v) { return read_definition_json(v); }
Result<Catalog> from_tree(Tag<Catalog>, const json::Value& v) { return read_catalog_json(v); }
Result<Mux> from_tree(Tag<Mux>, const json::Value& v) { return read_mux_json(v); }
Result<Signal> from_tree(Tag<Signal>, const json::Value& v) { return read_signal_json(v); }
Result<Message> from_tree(Tag<Message>, const json::Value& v) { return read_message_json(v); }
Result<Db> from_tree(Tag<Db>, const json::Value& v) { return read_db_json(v); }

using TextReader = json::Reader<json::BufferSource>;
Result<Props> from_reader(Tag<Props>, TextReader& r) { return read_props_json(r); }
Result<Definition> from_reader(Tag<Definition>, TextReader& r) { return read_definition_json(r); }
Result<Catalog> from_reader(Tag<Catalog>, TextReader& r) { return read_catalog_json(r); }
Result<Mux> from_reader(Tag<Mux>, TextReader& r) { return read_mux_json(r); }
Result<Signal> from_reader(Tag<Signal>, TextReader& r) { return read_signal_json(r); }
Result<Message> from_reader(Tag<Message>, TextReader& r) { return read_message_json(r); }
Result<Db> from_reader(Tag<Db>, TextReader& r) { return read_db_json(r); }

// Parses the text into a tree first, then reads the record from the tree.
template <class T>
Result<T> via_tree(std::string_view text) {
  auto v = json::parse(text);
  if (!v) {
    ADD_FAILURE() << "fixture is not JSON: " << text << ": " << v.error().joined();
    return std::unexpected(v.error());
  }
  return from_tree(Tag<T>{}, *v);
}

// Reads the record straight from the text as a whole document.
template <class T>
Result<T> via_text(std::string_view text) {
  TextReader r{json::BufferSource(text)};
  auto x = from_reader(Tag<T>{}, r);
  if (!x) return x;
  if (auto end = r.end(); !end) return std::unexpected(end.error());
  return x;
}

std::string error_of(const auto& r) { return r ? std::string("<read>") : r.error().joined(); }

struct Case {
  const char* input;
  const char* error;  // nullptr: reads
};

template <class T>
void run_tree(std::span<const Case> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = via_tree<T>(c.input);
    if (c.error) EXPECT_EQ(error_of(r), c.error);
    else EXPECT_TRUE(r) << r.error().joined();
  }
}

template <class T>
void run_text(std::span<const Case> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = via_text<T>(c.input);
    if (c.error) EXPECT_EQ(error_of(r), c.error);
    else EXPECT_TRUE(r) << r.error().joined();
  }
}

json::Value value_of(const Props& x) { return write_props_json(x); }
json::Value value_of(const Definition& x) { return write_definition_json(x); }
json::Value value_of(const Catalog& x) { return write_catalog_json(x); }
json::Value value_of(const Mux& x) { return write_mux_json(x); }
json::Value value_of(const Signal& x) { return write_signal_json(x); }
json::Value value_of(const Message& x) { return write_message_json(x); }
json::Value value_of(const Db& x) { return write_db_json(x); }
template <class Sink> void compact_into(Sink& s, const Props& x) { write_props_json(s, x); }
template <class Sink> void compact_into(Sink& s, const Definition& x) { write_definition_json(s, x); }
template <class Sink> void compact_into(Sink& s, const Catalog& x) { write_catalog_json(s, x); }
template <class Sink> void compact_into(Sink& s, const Mux& x) { write_mux_json(s, x); }
template <class Sink> void compact_into(Sink& s, const Signal& x) { write_signal_json(s, x); }
template <class Sink> void compact_into(Sink& s, const Message& x) { write_message_json(s, x); }
template <class Sink> void compact_into(Sink& s, const Db& x) { write_db_json(s, x); }

template <class T>
std::string compact(const T& x) {
  std::string out;
  json::StringSink sink{out};
  compact_into(sink, x);
  return out;
}

template <class T>
std::string value_text(const T& x) {
  return json::to_compact(value_of(x));
}

Db sample_db();

// The smallest complete signal, as an object.
constexpr std::string_view kMinimal =
    R"({"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})";

// ---------------------------------------------------------------------------------------------
// Signal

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

// ---------------------------------------------------------------------------------------------
// Mux and ranges (inside a signal, as the record is met)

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

// ---------------------------------------------------------------------------------------------
// Props, Definition, Catalog

constexpr Case kPropsTree[] = {
    {R"({})", nullptr},
    {R"([])", nullptr},
    {R"(["Powertrain"])", nullptr},
    {R"(["Powertrain",{"BusType":"CAN"}])", nullptr},
    {R"({"note":true,"values":{"":"x"}})", nullptr},
    {R"(["a",{},1])", "invalid length 3, expected fewer elements in array"},
    {R"({"values":{"GenMsgCycleTime":16}})", "invalid type: integer `16`, expected a string"},
    {R"({"comment":null})", "invalid type: null, expected a string"},
    {R"({"values":null})", "invalid type: null, expected a map"},
    {R"({"values":[]})", "invalid type: sequence, expected a map"},
    {R"([null])", "invalid type: null, expected a string"},
    {R"(5)", "invalid type: integer `5`, expected struct Props"},
    {R"(null)", "invalid type: null, expected struct Props"},
};

TEST(PropsTree, Cases) { run_tree<Props>(kPropsTree); }

TEST(PropsTree, ArrayGivesCommentThenValues) {
  auto p = via_tree<Props>(R"(["Powertrain",{"BusType":"CAN"}])");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (Props{"Powertrain", {{"BusType", "CAN"}}}));
  auto q = via_tree<Props>(R"(["Powertrain"])");
  ASSERT_TRUE(q);
  EXPECT_EQ(*q, (Props{"Powertrain", {}}));
}

constexpr Case kDefinitionTree[] = {
    {R"({"scope":"BO_","kind":"INT","args":["0","10000"]})", nullptr},
    {R"({"scope":"BO_","kind":"INT","args":["0","10000"],"default":null})", nullptr},
    {R"({"scope":"XX","kind":"WHATEVER","args":[]})", nullptr},
    {R"(["BO_","INT",["0","10000"],null])", nullptr},
    {R"(["BO_","INT",["0","10000"]])", "invalid length 3, expected struct Definition with 4 elements"},
    {R"([])", "invalid length 0, expected struct Definition with 4 elements"},
    {R"(["BO_","INT",[],null,1])", "invalid length 5, expected fewer elements in array"},
    {R"({"scope":"BO_","kind":"INT","args":["0","10"],"default":20})", "invalid type: integer `20`, expected a string"},
    {R"({"scope":"BO_","kind":"INT","args":[0,10]})", "invalid type: integer `0`, expected a string"},
    {R"({})", "missing field `scope`"},
    {R"({"args":[]})", "missing field `scope`"},
    {R"({"scope":""})", "missing field `kind`"},
    {R"({"scope":"","kind":"STRING"})", "missing field `args`"},
    {R"({"scope":"","kind":"STRING","args":null})", "invalid type: null, expected a sequence"},
    {R"(true)", "invalid type: boolean `true`, expected struct Definition"},
};

TEST(DefinitionTree, Cases) { run_tree<Definition>(kDefinitionTree); }

TEST(DefinitionTree, DefaultIsNoneUnlessText) {
  auto a = via_tree<Definition>(R"({"scope":"BO_","kind":"INT","args":["0","10"]})");
  auto b = via_tree<Definition>(R"({"scope":"BO_","kind":"INT","args":["0","10"],"default":null})");
  auto c = via_tree<Definition>(R"({"scope":"BO_","kind":"INT","args":["0","10"],"default":"20"})");
  ASSERT_TRUE(a && b && c);
  EXPECT_FALSE(a->default_);
  EXPECT_FALSE(b->default_);
  EXPECT_EQ(c->default_, "20");
  EXPECT_EQ(c->args, (std::vector<std::string>{"0", "10"}));
}

constexpr Case kCatalogTree[] = {
    {R"({"definitions":{},"network":{},"nodes":{}})", nullptr},
    {R"([{},[],{}])", nullptr},
    {R"({"definitions":{"":["","STRING",[],null]},"network":["Powertrain",{"BusType":"CAN"}],"nodes":{"":[]}})", nullptr},
    {R"({})", "missing field `definitions`"},
    {R"({"nodes":{}})", "missing field `definitions`"},
    {R"({"definitions":{},"nodes":{}})", "missing field `network`"},
    {R"({"definitions":{},"network":{}})", "missing field `nodes`"},
    {R"([{},{}])", "invalid length 2, expected struct Catalog with 3 elements"},
    {R"([{},{},{},{}])", "invalid length 4, expected fewer elements in array"},
    {R"({"definitions":5,"network":{},"nodes":{}})", "invalid type: integer `5`, expected a map"},
    {R"({"definitions":[],"network":{},"nodes":{}})", "invalid type: sequence, expected a map"},
    {R"({"definitions":{"A":5},"network":{},"nodes":{}})", "invalid type: integer `5`, expected struct Definition"},
    {R"({"definitions":{"A":["BO_","INT",["0","1"]]},"network":{},"nodes":{}})", "invalid length 3, expected struct Definition with 4 elements"},
    {R"({"definitions":{},"network":null,"nodes":{}})", "invalid type: null, expected struct Props"},
    {R"({"definitions":{},"network":{},"nodes":{"Drive":"x"}})", "invalid type: string \"x\", expected struct Props"},
    {R"("x")", "invalid type: string \"x\", expected struct Catalog"},
};

TEST(CatalogTree, Cases) { run_tree<Catalog>(kCatalogTree); }

// ---------------------------------------------------------------------------------------------
// Message and Db

constexpr Case kMessageTree[] = {
    {R"({"key":{"channel":1,"id":544},"name":"M","len":8,"sender":"","fields":[]})", nullptr},
    {R"({"key":[1,544,true],"name":"M","len":8,"sender":"Drive","fields":[],"future":1})", nullptr},
    {R"([[],[1,544],"M",8,"",[]])", nullptr},
    {R"({"key":{"channel":1,"id":544},"name":"M","len":8,"fields":[]})", "missing field `sender`"},
    {R"({})", "missing field `key`"},
    {R"({"key":[1,2]})", "missing field `name`"},
    {R"({"key":[1,2],"name":"M"})", "missing field `len`"},
    {R"({"key":[1,2],"name":"M","len":1,"sender":""})", "missing field `fields`"},
    {R"([])", "invalid length 1, expected struct Message with 6 elements"},
    {R"([{}])", "invalid length 1, expected struct Message with 6 elements"},
    {R"([{},[1,2]])", "invalid length 2, expected struct Message with 6 elements"},
    {R"([{},[1,2],"M",8,""])", "invalid length 5, expected struct Message with 6 elements"},
    {R"([{},[1,2],"M",8,"",[],1])", "invalid length 7, expected fewer elements in array"},
    {R"({"props":null,"key":[1,2],"name":"M","len":1,"sender":"","fields":[]})", "invalid type: null, expected struct Props"},
    {R"({"key":[1,2],"name":"M","len":-1,"sender":"","fields":[]})", "invalid value: integer `-1`, expected usize"},
    {R"({"key":[1,2],"name":"M","len":1.0,"sender":"","fields":[]})", "invalid type: floating point `1.0`, expected usize"},
    {R"({"key":[1],"name":"M","len":1,"sender":"","fields":[]})", "invalid length 1, expected struct Key with 3 elements"},
    {R"({"key":[1,2],"name":"M","len":1,"sender":5,"fields":[]})", "invalid type: integer `5`, expected a string"},
    {R"({"key":[1,2],"name":"M","len":1,"sender":"","fields":{}})", "invalid type: map, expected a sequence"},
    {R"({"key":[1,2],"name":"M","len":1,"sender":"","fields":[5]})", "invalid type: integer `5`, expected struct Signal"},
    {R"({"key":[1,2],"name":"M","len":1,"sender":"","fields":[[]]})", "invalid length 4, expected struct Signal with 17 elements"},
    {R"(5)", "invalid type: integer `5`, expected struct Message"},
    {R"(null)", "invalid type: null, expected struct Message"},
};

TEST(MessageTree, Cases) { run_tree<Message>(kMessageTree); }

TEST(MessageTree, AbsentPropsIsEmpty) {
  auto m = via_tree<Message>(R"({"key":{"channel":1,"id":544},"name":"M","len":8,"sender":"Drive","fields":[)" +
                             std::string(kMinimal) + "]}");
  ASSERT_TRUE(m) << m.error().joined();
  EXPECT_EQ(m->props, Props{});
  EXPECT_EQ(m->key, (Key{1, 544, false}));
  EXPECT_EQ(m->len, 8u);
  ASSERT_EQ(m->fields.size(), 1u);
  EXPECT_EQ(m->fields[0].name, "S");
}

constexpr Case kDbTree[] = {
    {R"({"messages":[],"nodes":[],"warnings":[]})", nullptr},
    {R"({"catalogs":{},"messages":[],"nodes":[],"channel_nodes":{},"warnings":[],"files":[],"bindings":{},"later":{}})", nullptr},
    {R"({"messages":[],"nodes":[]})", "missing field `warnings`"},
    {R"({"catalogs":{},"messages":[],"nodes":[],"channel_nodes":{},"files":[],"bindings":{}})", "missing field `warnings`"},
    {R"({})", "missing field `messages`"},
    {R"({"warnings":[],"nodes":[]})", "missing field `messages`"},
    {R"({"messages":[],"warnings":[]})", "missing field `nodes`"},
    // Array form: defaulted fields between required ones move the reported position.
    {R"([])", "invalid length 1, expected struct Db with 7 elements"},
    {R"([{}])", "invalid length 1, expected struct Db with 7 elements"},
    {R"([{},[]])", "invalid length 2, expected struct Db with 7 elements"},
    {R"([{},[],[]])", "invalid length 4, expected struct Db with 7 elements"},
    {R"([{},[],[],{}])", "invalid length 4, expected struct Db with 7 elements"},
    {R"([{},[],[],{},[]])", nullptr},
    {R"([{},[],[],{},[],[]])", nullptr},
    {R"([{},[],[],{},[],[],{}])", nullptr},
    {R"([{},[],[],{},[],[],{},0])", "invalid length 8, expected fewer elements in array"},
    {R"([[],[],[],{},[]])", "invalid type: sequence, expected a map"},
    // Null is not a default.
    {R"({"catalogs":null,"messages":[],"nodes":[],"warnings":[]})", "invalid type: null, expected a map"},
    {R"({"channel_nodes":null,"messages":[],"nodes":[],"warnings":[]})", "invalid type: null, expected a map"},
    {R"({"files":null,"messages":[],"nodes":[],"warnings":[]})", "invalid type: null, expected a sequence"},
    {R"({"bindings":null,"messages":[],"nodes":[],"warnings":[]})", "invalid type: null, expected a map"},
    {R"({"messages":[],"nodes":[1],"warnings":[]})", "invalid type: integer `1`, expected a string"},
    {R"({"messages":[],"nodes":[],"warnings":"none"})", "invalid type: string \"none\", expected a sequence"},
    {R"({"messages":[5],"nodes":[],"warnings":[]})", "invalid type: integer `5`, expected struct Message"},
    // Channel keys: unsigned 16-bit numbers written as whole texts.
    {R"({"channel_nodes":{"1":["A"],"65535":[]},"messages":[],"nodes":[],"warnings":[]})", nullptr},
    {R"({"channel_nodes":{"a":[]},"messages":[],"nodes":[],"warnings":[]})", "invalid value: expected key to be a number in quotes"},
    {R"({"channel_nodes":{"1 ":[]},"messages":[],"nodes":[],"warnings":[]})", "invalid value: expected key to be a number in quotes"},
    {R"({"channel_nodes":{"70000":[]},"messages":[],"nodes":[],"warnings":[]})", "invalid value: integer `70000`, expected u16"},
    {R"({"bindings":{"-1":[]},"messages":[],"nodes":[],"warnings":[]})", "invalid value: integer `-1`, expected u16"},
    {R"({"bindings":{"1.5":[]},"messages":[],"nodes":[],"warnings":[]})", "invalid type: floating point `1.5`, expected u16"},
    {R"({"bindings":{"1":[2]},"messages":[],"nodes":[],"warnings":[]})", "invalid type: integer `2`, expected a string"},
    {R"({"catalogs":{"0":{}},"messages":[],"nodes":[],"warnings":[]})", "missing field `definitions`"},
    {R"({"catalogs":{"70000":[{},{},{}]},"messages":[],"nodes":[],"warnings":[]})", "invalid value: integer `70000`, expected u16"},
    // The fault whose key sorts first is reported, whatever the order in the text.
    {R"({"nodes":5,"messages":7,"warnings":[]})", "invalid type: integer `7`, expected a sequence"},
    {R"("db")", "invalid type: string \"db\", expected struct Db"},
    {R"(null)", "invalid type: null, expected struct Db"},
};

TEST(DbTree, Cases) { run_tree<Db>(kDbTree); }

TEST(DbTree, ArrayOfFiveIsComplete) {
  auto db = via_tree<Db>(R"([{},[],["A"],{"3":["A"]},["w"]])");
  ASSERT_TRUE(db) << db.error().joined();
  EXPECT_EQ(db->nodes, (std::vector<std::string>{"A"}));
  EXPECT_EQ(db->channel_nodes, (std::map<uint16_t, std::vector<std::string>>{{3, {"A"}}}));
  EXPECT_EQ(db->warnings, (std::vector<std::string>{"w"}));
  EXPECT_TRUE(db->files.empty());
  EXPECT_TRUE(db->bindings.empty());
}

// ---------------------------------------------------------------------------------------------
// Reading from text: document order, duplicates, raw number keys, positions.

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
  EXPECT_EQ(error_of(via_text<Signal>(text)), "duplicate field `name` at line 1 column 99");
}

constexpr Case kAttributeText[] = {
    {R"({"comment":"a","comment":"b"})", "duplicate field `comment` at line 1 column 25"},
    {R"({"comment":null})", "invalid type: null, expected a string at line 1 column 15"},
    {R"(["a",{},1])", "trailing characters at line 1 column 9"},
};

TEST(PropsText, Cases) {
  run_text<Props>(kAttributeText);
  auto p = via_text<Props>(R"({"values":{"SendMode":"0","SendMode":"1"}})");
  ASSERT_TRUE(p) << p.error().joined();
  EXPECT_EQ(p->values.at("SendMode"), "1");
  auto e = via_text<Props>(" [ ] ");
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, Props{});
}

TEST(DefinitionText, Cases) {
  const Case cases[] = {
      {R"(["BO_","INT",["0","10"]])", "invalid length 3, expected struct Definition with 4 elements at line 1 column 24"},
      {R"(["BO_","INT",[],null,1])", "trailing characters at line 1 column 22"},
      {R"({"scope":"","kind":"STRING","args":[],"default":null})", nullptr},
      {R"({"scope":"","kind":"STRING","args":[],"scope":""})", "duplicate field `scope` at line 1 column 46"},
      {R"({"scope":"","kind":"STRING","args":[1]})", "invalid type: integer `1`, expected a string at line 1 column 38"},
      {R"({"scope":"","kind":"STRING"})", "missing field `args` at line 1 column 28"},
  };
  run_text<Definition>(cases);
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

TEST(CatalogText, Cases) {
  const Case cases[] = {
      {R"({"definitions":{},"network":["c",{"A":"1"}],"nodes":{"N":[],"N":["x"]}})", nullptr},
      {R"({"definitions":{},"network":{}})", "missing field `nodes` at line 1 column 31"},
      {R"({"definitions":{"A":5}})", "invalid type: integer `5`, expected struct Definition at line 1 column 22"},
      {R"([{},{}])", "invalid length 2, expected struct Catalog with 3 elements at line 1 column 7"},
  };
  run_text<Catalog>(cases);
  auto back = from_tree(Tag<Catalog>{}, value_of(sample_db().catalogs.at(1)));
  ASSERT_TRUE(back) << back.error().joined();
  EXPECT_EQ(*back, sample_db().catalogs.at(1));
  auto text = via_text<Catalog>(compact(sample_db().catalogs.at(1)));
  ASSERT_TRUE(text) << text.error().joined();
  EXPECT_EQ(*text, sample_db().catalogs.at(1));
  auto c = via_text<Catalog>(R"({"definitions":{},"network":{},"nodes":{"N":[],"N":["x"]}})");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->nodes.at("N").comment, "x");
}

constexpr Case kDbText[] = {
    {R"({"messages":[],"nodes":[],"warnings":[]})", nullptr},
    {" \n{\"messages\":[],\n\"nodes\":[]\n}\n", "missing field `warnings` at line 4 column 1"},
    {R"([{},[],[]])", "invalid length 4, expected struct Db with 7 elements at line 1 column 10"},
    {R"([{},[],[],{},[]])", nullptr},
    {R"([{},[],[],{},[],[],{},0])", "trailing characters at line 1 column 23"},
    {R"({"messages":[],"messages":[]})", "duplicate field `messages` at line 1 column 26"},
    {R"({"catalogs":{"70000":[{},{},{}]}})", "invalid value: integer `70000`, expected u16 at line 1 column 20"},
    {R"({"catalogs":{"0":[{},{},{}]},"messages":[],"nodes":[],"warnings":[]})", nullptr},
    {R"({"bindings":{"abc":[]}})", "invalid value: expected key to be a number in quotes at line 1 column 15"},
    {R"({"bindings":{"1x":[]}})", "expected `\"` at line 1 column 16"},
    {R"({"bindings":{"-1":[]}})", "invalid value: integer `-1`, expected u16 at line 1 column 17"},
    // Document order decides which fault is reported.
    {R"({"nodes":5,"messages":7,"warnings":[]})", "invalid type: integer `5`, expected a sequence at line 1 column 11"},
    {R"({"messages":[{"key":[1,2],"name":"M","len":1,"sender":"","fields":[{}]}],"nodes":[],"warnings":[]})", "missing field `name` at line 1 column 69"},
    {R"("db")", "invalid type: string \"db\", expected struct Db at line 1 column 4"},
    {R"({"messages":[],"nodes":[],"warnings":[]} x)", "trailing characters at line 1 column 42"},
};

TEST(DbText, Cases) { run_text<Db>(kDbText); }

TEST(DbText, RepeatedChannelKeepsTheLast) {
  auto db = via_text<Db>(R"({"channel_nodes":{"1":["A"],"2":["C"],"1":["B"]},"messages":[],"nodes":[],"warnings":[]})");
  ASSERT_TRUE(db) << db.error().joined();
  EXPECT_EQ(db->channel_nodes, (std::map<uint16_t, std::vector<std::string>>{{1, {"B"}}, {2, {"C"}}}));
}

TEST(MessageText, Cases) {
  const Case cases[] = {
      {R"([[],[1,291],"M",8,"",[]])", nullptr},
      {R"([{}])", "invalid length 1, expected struct Message with 6 elements at line 1 column 4"},
      {R"({"key":[1,2],"name":"M","len":-1})", "invalid value: integer `-1`, expected usize at line 1 column 33"},
      {R"(5)", "invalid type: integer `5`, expected struct Message at line 1 column 1"},
  };
  run_text<Message>(cases);
}

TEST(DbNesting, RecordLevelsShareTheBudget) {
  // A Db (1) > messages (2) > message (3) > fields (4) > signal (5) > mux (6) > ranges (7) >
  // range (8): well inside the budget; the budget itself is the JSON reader's, shared per document.
  auto db = via_text<Db>(R"({"messages":[{"key":[1,2],"name":"M","len":1,"sender":"","fields":[{"mux":{"parent":"P","ranges":[[1,2]]},"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""}]}],"nodes":[],"warnings":[]})");
  EXPECT_TRUE(db) << db.error().joined();
}

// ---------------------------------------------------------------------------------------------
// Writers

Signal minimal_signal() {
  Signal s;
  s.name = "S";
  s.bits = 8;
  s.little = true;
  s.factor = 1.0;
  return s;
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
  EXPECT_EQ(error_of(from_tree(Tag<Signal>{}, value_of(s))), "invalid type: null, expected f64");
}

TEST(AttributeWrite, ExamplesOfThePartsForm) {
  const Props msg{"Torque command", {{"GenMsgCycleTime", "16"}, {"SendMode", "1"}}};
  EXPECT_EQ(compact(msg), R"({"comment":"Torque command","values":{"GenMsgCycleTime":"16","SendMode":"1"}})");
  EXPECT_EQ(value_text(msg), compact(msg));
  EXPECT_EQ(compact(Props{}), R"({"comment":"","values":{}})");

  const Definition send{"BO_", "ENUM", {"Periodic", "OnChange"}, "Periodic"};
  EXPECT_EQ(compact(send), R"({"scope":"BO_","kind":"ENUM","args":["Periodic","OnChange"],"default":"Periodic"})");
  EXPECT_EQ(value_text(send), R"({"args":["Periodic","OnChange"],"default":"Periodic","kind":"ENUM","scope":"BO_"})");
  const Definition bus{"", "STRING", {}, std::nullopt};
  EXPECT_EQ(compact(bus), R"({"scope":"","kind":"STRING","args":[],"default":null})");
  EXPECT_EQ(value_text(bus), R"({"args":[],"default":null,"kind":"STRING","scope":""})");

  // Name maps are in byte order in every form: upper case before lower case.
  const Props mixed{"", {{"b", "1"}, {"Z", "2"}, {"A", "3"}}};
  EXPECT_EQ(compact(mixed), R"({"comment":"","values":{"A":"3","Z":"2","b":"1"}})");

  Catalog cat;
  cat.definitions = {{"SendMode", send}, {"BusType", bus}};
  cat.network = Props{"Powertrain", {{"BusType", "CAN"}}};
  cat.nodes = {{"Drive", Props{"Drive controller", {{"Address", "33"}}}}};
  EXPECT_EQ(compact(cat),
            R"({"definitions":{"BusType":{"scope":"","kind":"STRING","args":[],"default":null},"SendMode":{"scope":"BO_","kind":"ENUM","args":["Periodic","OnChange"],"default":"Periodic"}},"network":{"comment":"Powertrain","values":{"BusType":"CAN"}},"nodes":{"Drive":{"comment":"Drive controller","values":{"Address":"33"}}}})");
}

TEST(DbWrite, EmptyDbHasEveryKey) {
  EXPECT_EQ(compact(Db{}),
            R"({"catalogs":{},"messages":[],"nodes":[],"channel_nodes":{},"warnings":[],"files":[],"bindings":{}})");
  EXPECT_EQ(value_text(Db{}),
            R"({"bindings":{},"catalogs":{},"channel_nodes":{},"files":[],"messages":[],"nodes":[],"warnings":[]})");
}

TEST(DbWrite, ChannelKeysNumericInCompactAsTextInValue) {
  Db db;
  db.bindings = {{10, {"b.dbc"}}, {2, {"a.dbc"}}};
  EXPECT_EQ(compact(db),
            R"({"catalogs":{},"messages":[],"nodes":[],"channel_nodes":{},"warnings":[],"files":[],"bindings":{"2":["a.dbc"],"10":["b.dbc"]}})");
  EXPECT_EQ(value_text(db),
            R"({"bindings":{"10":["b.dbc"],"2":["a.dbc"]},"catalogs":{},"channel_nodes":{},"files":[],"messages":[],"nodes":[],"warnings":[]})");
}

TEST(MessageWrite, EveryFieldWritten) {
  Message m;
  m.key = Key{1, 0x181, false};
  m.name = "M";
  m.len = 8;
  EXPECT_EQ(compact(m),
            R"({"props":{"comment":"","values":{}},"key":{"channel":1,"id":385,"extended":false},"name":"M","len":8,"sender":"","fields":[]})");
  EXPECT_EQ(value_text(m),
            R"({"fields":[],"key":{"channel":1,"extended":false,"id":385},"len":8,"name":"M","props":{"comment":"","values":{}},"sender":""})");
}

// A sink standing in for the buffered file writer: it must receive the same bytes.
struct RecordingSink {
  std::string bytes;
  void write(std::string_view s) { bytes.append(s); }
  void put(char c) { bytes.push_back(c); }
};

// ---------------------------------------------------------------------------------------------
// Round trips of a database with several channels, multiplexing, labels and attributes.

Db sample_db() {
  Db db;
  Catalog cat;
  cat.definitions = {
      {"Address", {"BU_", "HEX", {"0", "255"}, std::nullopt}},
      {"BusType", {"", "STRING", {}, std::nullopt}},
      {"GenMsgCycleTime", {"BO_", "INT", {"0", "10000"}, "20"}},
      {"GenSigStartValue", {"SG_", "FLOAT", {"-200", "200"}, std::nullopt}},
      {"SendMode", {"BO_", "ENUM", {"Periodic", "OnChange"}, "Periodic"}},
  };
  cat.network = Props{"Powertrain", {{"BusType", "CAN"}}};
  cat.nodes = {{"Drive", Props{"Drive controller", {{"Address", "33"}}}}, {"", Props{}}};
  db.catalogs = {{1, cat}, {10, Catalog{}}, {2, Catalog{{}, Props{"Body \"quoted\"\n", {}}, {}}}};

  Message torque;
  torque.props = Props{"Torque command", {{"GenMsgCycleTime", "16"}, {"SendMode", "1"}}};
  torque.key = Key{1, 544, false};
  torque.name = "TorqueCmd";
  torque.len = 8;
  torque.sender = "Drive";
  Signal page = minimal_signal();
  page.name = "Page";
  page.selector = true;
  page.bits = 4;
  Signal channel = minimal_signal();
  channel.name = "Channel";
  channel.selector = true;
  channel.start = 4;
  channel.bits = 4;
  channel.mux = Mux{"Page", {{2, 2}}};
  Signal speed = minimal_signal();
  speed.name = "Speed";
  speed.start = 8;
  speed.bits = 16;
  speed.little = false;
  speed.signed_ = true;
  speed.factor = 0.125;
  speed.offset = -40;
  speed.min = -4096.5;
  speed.max = 4055.875;
  speed.unit = "km/h";
  speed.mux = Mux{"Channel", {{0, 2}, {5, 5}}};
  speed.labels = {{-1, "invalid"}, {2, "two"}, {10, "ten"}, {INT64_MIN, "min"}};
  speed.receiver = "Gateway,Cluster";
  speed.props = Props{"Requested shaft torque", {{"GenSigStartValue", "12.5"}}};
  Signal temp = minimal_signal();
  temp.name = "Temp";
  temp.start = 32;
  temp.bits = 32;
  temp.float_type = 1;
  temp.unit = "°C";
  temp.tentative = true;
  torque.fields = {page, channel, speed, temp};

  Message ext;
  ext.key = Key{10, 0x18FEF100, true};
  ext.name = "Ext";
  ext.len = 64;
  Signal big = minimal_signal();
  big.name = "Big";
  big.bits = 64;
  big.float_type = 2;
  big.factor = 1e-7;
  big.offset = 1e16;
  ext.fields = {big};

  db.messages = {torque, ext, Message{Props{}, Key{2, 1, false}, "Empty", 0, "", {}}};
  db.nodes = {"Drive", "Gateway", "Cluster"};
  db.channel_nodes = {{1, {"Drive"}}, {10, {"Gateway"}}, {2, {}}};
  db.warnings = {"ignored: SIG_GROUP_ 1 G 1 : A;", "tab\there"};
  db.files = {"/dbc/pt.dbc", "/dbc/body.dbc"};
  db.bindings = {{1, {"/dbc/pt.dbc"}}, {2, {"/dbc/body.dbc"}}, {10, {"/dbc/pt.dbc", "/dbc/body.dbc"}}};
  return db;
}

TEST(DbRoundTrip, ValueFormThroughTreeAndText) {
  const Db db = sample_db();
  const json::Value v = value_of(db);
  auto tree = from_tree(Tag<Db>{}, v);
  ASSERT_TRUE(tree) << tree.error().joined();
  EXPECT_EQ(*tree, db);

  const std::string printed = json::to_compact(v);
  auto text = via_text<Db>(printed);
  ASSERT_TRUE(text) << text.error().joined();
  EXPECT_EQ(*text, db);

  auto pretty = via_text<Db>(json::to_pretty(v));
  ASSERT_TRUE(pretty) << pretty.error().joined();
  EXPECT_EQ(*pretty, db);
}

TEST(DbRoundTrip, CompactTextThroughTextReader) {
  const Db db = sample_db();
  const std::string c = compact(db);
  auto text = via_text<Db>(c);
  ASSERT_TRUE(text) << text.error().joined();
  EXPECT_EQ(*text, db);
  // Compact and value form differ only in key order: parsed into trees they are equal.
  auto a = json::parse(c);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, value_of(db));
  // The file copy writes the same bytes as the memory copy.
  RecordingSink file;
  compact_into(file, db);
  EXPECT_EQ(file.bytes, c);
}

TEST(DbRoundTrip, ArrayFormReadsLikeObjectForm) {
  const Db db = sample_db();
  // Re-shape the value form into array forms at the top and for each message.
  json::Value v = value_of(db);
  // Built element by element: g++ 12 misreads initializer lists of values (-Warray-bounds).
  auto pick = [](const json::Value& from, std::initializer_list<const char*> keys) {
    json::Value out = json::Value::array();
    for (const char* k : keys) out.push_back(*from.find(k));
    return out;
  };
  json::Value msgs = json::Value::array();
  for (const auto& m : v.find("messages")->as_array())
    msgs.push_back(pick(m, {"props", "key", "name", "len", "sender", "fields"}));
  json::Value arr = pick(v, {"catalogs"});
  arr.push_back(std::move(msgs));
  for (const char* k : {"nodes", "channel_nodes", "warnings", "files", "bindings"}) arr.push_back(*v.find(k));
  auto tree = from_tree(Tag<Db>{}, arr);
  ASSERT_TRUE(tree) << tree.error().joined();
  EXPECT_EQ(*tree, db);
  auto text = via_text<Db>(json::to_compact(arr));
  ASSERT_TRUE(text) << text.error().joined();
  EXPECT_EQ(*text, db);
}

TEST(DbRoundTrip, EveryPrefixOfTheTextFailsCleanly) {
  // A cut anywhere is an error, never a partial database.
  const std::string c = compact(sample_db());
  for (size_t n = 0; n < c.size(); n += 7) {
    auto r = via_text<Db>(std::string_view(c).substr(0, n));
    EXPECT_FALSE(r) << n;
  }
}


// The file copy of the text reader decides exactly as the memory copy.
TEST(DbRoundTrip, FileStreamReadsLikeMemory) {
  const std::string dir = ::testing::TempDir();
  auto read_file = [&](const std::string& name, const std::string& text) -> Result<Db> {
    const std::string path = dir + "/" + name;
    {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      EXPECT_NE(f, nullptr);
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    auto src = json::FileSource::open(path);
    EXPECT_TRUE(src);
    json::Reader<json::FileSource> r{std::move(*src)};
    auto db = read_db_json(r);
    std::remove(path.c_str());
    if (!db) return db;
    KV_CHECK(r.end());
    return db;
  };
  const Db db = sample_db();
  auto good = read_file("db_forms_good.json", compact(db));
  ASSERT_TRUE(good) << good.error().joined();
  EXPECT_EQ(*good, db);
  for (const auto& c : kDbText) {
    if (!c.error) continue;
    SCOPED_TRACE(c.input);
    EXPECT_EQ(error_of(read_file("db_forms_bad.json", c.input)), c.error);
  }
}

TEST(FieldWriters, EntriesTakeTheirPlaceInKeyOrder) {
  json::Object parent;
  parent.emplace("z", json::Value(1));
  write_signal_field(parent, "field", minimal_signal());
  write_props_field(parent, "props", Props{"c", {}});
  write_db_field(parent, "db", Db{});
  write_props_field(parent, "props", Props{"later", {}});  // the later value replaces
  EXPECT_EQ(json::to_compact(json::Value(parent)),
            R"({"db":)" + value_text(Db{}) + R"(,"field":)" + value_text(minimal_signal()) +
                R"(,"props":{"comment":"later","values":{}},"z":1})");
}

TEST(Pieces, ListAndMapReadersOverText) {
  auto text_reader = [](std::string_view t) { return TextReader{json::BufferSource(t)}; };
  {
    auto r = text_reader(R"([[0,2],[5,5]])");
    auto ranges = parse_range_list(r);
    ASSERT_TRUE(ranges);
    EXPECT_EQ(*ranges, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 2}, {5, 5}}));
  }
  {
    auto r = text_reader(R"({"0":"a"})");
    EXPECT_EQ(error_of(parse_range_list(r)), "invalid type: map, expected a sequence at line 1 column 1");
  }
  {
    auto r = text_reader(R"(["a","b"])");
    auto list = parse_string_list(r);
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::vector<std::string>{"a", "b"}));
  }
  {
    auto r = text_reader(R"([1])");
    EXPECT_EQ(error_of(parse_string_list(r)), "invalid type: integer `1`, expected a string at line 1 column 3");
  }
  {
    auto r = text_reader(R"({"2":"two","-1":"neg"})");
    auto labels = read_label_map(r);
    ASSERT_TRUE(labels);
    EXPECT_EQ(*labels, (LabelMap{{-1, "neg"}, {2, "two"}}));
  }
  {
    auto r = text_reader(R"([])");
    EXPECT_EQ(error_of(read_label_map(r)), "invalid type: sequence, expected a map at line 1 column 1");
  }
  {
    auto r = text_reader(R"({})");
    EXPECT_EQ(error_of(parse_signal_list(r)), "invalid type: map, expected a sequence at line 1 column 1");
  }
  {
    auto r = text_reader(R"([[{},[1,2],"M",8,"",[]]])");
    auto msgs = parse_message_list(r);
    ASSERT_TRUE(msgs) << msgs.error().joined();
    ASSERT_EQ(msgs->size(), 1u);
    EXPECT_EQ((*msgs)[0].key, (Key{1, 2, false}));
  }
  auto labels = read_label_map(*json::parse(R"({"10":"a","2":"b"})"));
  ASSERT_TRUE(labels);
  EXPECT_EQ(labels->begin()->first, 2);
  EXPECT_EQ(error_of(read_label_map(*json::parse("[]"))), "invalid type: sequence, expected a map");
}

TEST(Pieces, SignalFieldIds) {
  EXPECT_EQ(signal_field_id("props"), 0u);
  EXPECT_EQ(signal_field_id("mux"), 3u);
  EXPECT_EQ(signal_field_id("signed"), 8u);
  EXPECT_EQ(signal_field_id("tentative"), 16u);
  EXPECT_FALSE(signal_field_id("Name"));
  EXPECT_FALSE(signal_field_id("signed_"));
  EXPECT_FALSE(signal_field_id(""));
}

}  // namespace
}  // namespace kv
