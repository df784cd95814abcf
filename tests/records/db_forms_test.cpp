// The whole database record: read over a value tree and over JSON text, written in both forms,
// round trips of a database with several channels, and the list, map and field pieces.
#include "records/db_forms.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db_forms_helpers.h"
#include "support/scratch.h"

namespace kv {
namespace {

using namespace db_forms_testing;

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

TEST(DbNesting, RecordLevelsShareTheBudget) {
  // A Db (1) > messages (2) > message (3) > fields (4) > signal (5) > mux (6) > ranges (7) >
  // range (8): well inside the budget; the budget itself is the JSON reader's, shared per document.
  auto db = via_text<Db>(R"({"messages":[{"key":[1,2],"name":"M","len":1,"sender":"","fields":[{"mux":{"parent":"P","ranges":[[1,2]]},"name":"S","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""}]}],"nodes":[],"warnings":[]})");
  EXPECT_TRUE(db) << db.error().joined();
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

// A sink standing in for the buffered file writer: it must receive the same bytes.
struct RecordingSink {
  std::string bytes;
  void write(std::string_view s) { bytes.append(s); }
  void put(char c) { bytes.push_back(c); }
};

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
  const kv::test::ScratchDir dir;
  auto read_file = [&](const std::string& name, const std::string& text) -> Result<Db> {
    auto src = json::FileSource::open(dir.write(name, text));
    EXPECT_TRUE(src);
    json::Reader<json::FileSource> r{std::move(*src)};
    auto db = read_db_json(r);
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
    EXPECT_THAT(read_file("db_forms_bad.json", c.input), FailsWith(c.error));
  }
}

TEST(DbFieldWriters, EntriesTakeTheirPlaceInKeyOrder) {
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

TEST(DbFormPieces, ListAndMapReadersOverText) {
  auto text_reader = [](std::string_view t) { return TextReader{json::BufferSource(t)}; };
  {
    auto r = text_reader(R"([[0,2],[5,5]])");
    auto ranges = parse_range_list(r);
    ASSERT_TRUE(ranges);
    EXPECT_EQ(*ranges, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 2}, {5, 5}}));
  }
  {
    auto r = text_reader(R"({"0":"a"})");
    EXPECT_THAT(parse_range_list(r), FailsWith("invalid type: map, expected a sequence at line 1 column 1"));
  }
  {
    auto r = text_reader(R"(["a","b"])");
    auto list = parse_string_list(r);
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::vector<std::string>{"a", "b"}));
  }
  {
    auto r = text_reader(R"([1])");
    EXPECT_THAT(parse_string_list(r), FailsWith("invalid type: integer `1`, expected a string at line 1 column 3"));
  }
  {
    auto r = text_reader(R"({"2":"two","-1":"neg"})");
    auto labels = read_label_map(r);
    ASSERT_TRUE(labels);
    EXPECT_EQ(*labels, (LabelMap{{-1, "neg"}, {2, "two"}}));
  }
  {
    auto r = text_reader(R"([])");
    EXPECT_THAT(read_label_map(r), FailsWith("invalid type: sequence, expected a map at line 1 column 1"));
  }
  {
    auto r = text_reader(R"({})");
    EXPECT_THAT(parse_signal_list(r), FailsWith("invalid type: map, expected a sequence at line 1 column 1"));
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
  EXPECT_THAT(read_label_map(*json::parse("[]")), FailsWith("invalid type: sequence, expected a map"));
}

TEST(DbFormPieces, SignalFieldIds) {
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
