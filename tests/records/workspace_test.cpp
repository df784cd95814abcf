// Workspace and comparison records: project sources and assets, the frame filter, traces,
// comparison requests, windows and source references, and the list forms with their ordering.
#include "records/workspace_forms.h"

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
using records::testing::outcome;

// Turns a literal into a value tree for the readers under test. A malformed literal fails the test
// through EXPECT, because an ASSERT cannot be used in a function that returns a value; a default
// Value is then returned so that the caller can go on.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

TEST(WorkspaceForms, Filter) {
  // What a filter looks like when nothing is given. Each field has a default, so both `{}` and
  // `[]` must produce exactly this.
  constexpr std::string_view empty =
      R"(OK {"view":0,"query":"","name":"","protocol":"","channel":0,"dir":"","format":"","data":"","errors":false,"masked":false})";
  // Because no field is required, an array may stop anywhere: `[2]` sets `view` and leaves the
  // other nine at their defaults. More than ten elements is still an error. Keys are matched by
  // exact case, so `Query` counts as unknown and its number is skipped without a type error,
  // leaving `query` at "1". Defaults do not excuse null, neither for `errors` nor for the filter
  // as a whole.
  check_rows<Filter>({
      {"{}", empty, empty},
      {"[]", empty, empty},
      {"[2]",
       R"(OK {"view":2,"query":"","name":"","protocol":"","channel":0,"dir":"","format":"","data":"","errors":false,"masked":false})",
       R"(OK {"view":2,"query":"","name":"","protocol":"","channel":0,"dir":"","format":"","data":"","errors":false,"masked":false})"},
      {R"([1,"180-1FF","EngineSpeed","fd",3,"Rx","std","01 ?2",true,true])",
       R"(OK {"view":1,"query":"180-1FF","name":"EngineSpeed","protocol":"fd","channel":3,"dir":"Rx","format":"std","data":"01 ?2","errors":true,"masked":true})",
       R"(OK {"view":1,"query":"180-1FF","name":"EngineSpeed","protocol":"fd","channel":3,"dir":"Rx","format":"std","data":"01 ?2","errors":true,"masked":true})"},
      {R"([0,"","","",0,"","","",false,false,0])", "ERR invalid length 11, expected fewer elements in array",
       "ERR trailing characters at line 1 column 36"},
      {R"({"channel":70000})", "~", "ERR invalid value: integer `70000`, expected u16 at line 1 column 17"},
      {R"({"view":256})", "~", "ERR invalid value: integer `256`, expected u8 at line 1 column 12"},
      {R"({"errors":null})", "~", "ERR invalid type: null, expected a boolean at line 1 column 14"},
      {R"({"query":"1","graph":[1,2],"Query":5})",
       R"(OK {"view":0,"query":"1","name":"","protocol":"","channel":0,"dir":"","format":"","data":"","errors":false,"masked":false})",
       R"(OK {"view":0,"query":"1","name":"","protocol":"","channel":0,"dir":"","format":"","data":"","errors":false,"masked":false})"},
      {"null", "~", "ERR invalid type: null, expected struct Filter at line 1 column 4"},
  });
}

// `view` holds arbitrary JSON that is carried along without being interpreted. Null is a valid
// view, but the key itself must be present, unlike the optional fields of other records, where
// absence and null mean the same.
TEST(WorkspaceForms, SourceKeepsItsViewAsItCame) {
  constexpr std::string_view base = R"("name":"a.asc","path":"/logs/a.asc","asc":"","count":12,"duration":5000,"events":[])";
  // Closes the shared fields into an object, with `rest` supplying its own leading comma. An empty
  // `rest` gives the document without a view.
  auto obj = [&](std::string_view rest) { return "{" + std::string(base) + std::string(rest) + "}"; };
  const std::string null_view = "OK " + obj(R"(,"view":null)");
  // The view has to keep number kinds apart: 1.0 must not turn into 1, and 18446744073709551615,
  // the largest u64, must not pass through a double, which cannot hold it exactly. The expected
  // texts list the view's keys sorted, so `b` comes first although it was given last. An event's
  // `end` may be negative, while `count` may not.
  check_rows<Source>({
      {obj(""), "~", "ERR missing field `view` at line 1 column 85"},
      {obj(R"(,"view":null)"), null_view, null_view},
      // Number kinds and nesting survive; the value tree sorts the view's keys, text keeps them.
      {obj(R"(,"view":{"seq":12,"left":-1.5,"right":-3,"filter":{"query":"180"},"b":18446744073709551615})"),
       "OK " + obj(R"(,"view":{"b":18446744073709551615,"filter":{"query":"180"},"left":-1.5,"right":-3,"seq":12})"),
       "OK " + obj(R"(,"view":{"b":18446744073709551615,"filter":{"query":"180"},"left":-1.5,"right":-3,"seq":12})")},
      {obj(R"(,"view":[1.0,true,"x",[[]]])"), "OK " + obj(R"(,"view":[1.0,true,"x",[[]]])"),
       "OK " + obj(R"(,"view":[1.0,true,"x",[[]]])")},
      {R"({"name":"a","path":"","asc":null,"count":0,"duration":0,"events":[],"view":null})", "~",
       "ERR invalid type: null, expected a string at line 1 column 32"},
      {R"({"name":"a","path":"","asc":"","count":-1,"duration":0,"events":[],"view":null})", "~",
       "ERR invalid value: integer `-1`, expected u64 at line 1 column 42"},
      {R"(["a","","",0,0,[]])", "~", "ERR invalid length 6, expected struct Source with 7 elements at line 1 column 18"},
      {R"(["a","","",0,0,[{"us":1,"end":-1,"name":"m"}],null])",
       R"(OK {"name":"a","path":"","asc":"","count":0,"duration":0,"events":[{"us":1,"end":-1,"name":"m"}],"view":null})",
       R"(OK {"name":"a","path":"","asc":"","count":0,"duration":0,"events":[{"us":1,"end":-1,"name":"m"}],"view":null})"},
      {R"(["a","","",0,0,[],null,1])", "ERR invalid length 8, expected fewer elements in array",
       "ERR trailing characters at line 1 column 24"},
  });

  // The value form writes the view unchanged, keys of the record and of the view sorted.
  auto s = read_source_json(parse(obj(R"(,"view":{"seq":12,"left":-1.5,"masks":{"baseline":null}})")));
  ASSERT_TRUE(s) << s.error().joined();
  // Equal text alone would not show how the numbers are held, so the kinds are checked on the
  // tree: 12 is an unsigned integer and -1.5 a float.
  EXPECT_TRUE(s->view.find("seq")->is_uint());
  EXPECT_TRUE(s->view.find("left")->is_float());
  EXPECT_EQ(json::to_compact(write_source_json(*s)),
            R"({"asc":"","count":12,"duration":5000,"events":[],"name":"a.asc","path":"/logs/a.asc","view":{"left":-1.5,"masks":{"baseline":null},"seq":12}})");
}

TEST(WorkspaceForms, OriginAndAssets) {
  // No field has a default here, so a missing `channel` fails by name and a two-element array
  // fails by length. The escaped quotes in `text` must come back escaped.
  check_rows<Origin>({
      {R"({"path":"a.dbc","channel":1,"text":"VERSION \"\""})",
       R"(OK {"path":"a.dbc","channel":1,"text":"VERSION \"\""})",
       R"(OK {"path":"a.dbc","channel":1,"text":"VERSION \"\""})"},
      {R"(["a.dbc",1])", "~", "ERR invalid length 2, expected struct Origin with 3 elements at line 1 column 11"},
      {R"({"path":"a.dbc","text":""})", "~", "ERR missing field `channel` at line 1 column 26"},
  });
  // Errors inside a nested record surface with that record's own message: the six-element log is
  // reported as a short Source, not as a fault of Assets. Both lists are required, and an empty
  // object does not pass for an empty list.
  check_rows<Assets>({
      {"{}", "~", "ERR missing field `label` at line 1 column 2"},
      {R"({"label":"","logs":[]})", "~", "ERR missing field `sources` at line 1 column 22"},
      {R"(["main",[],[["a.dbc",2,""]]])", R"(OK {"label":"main","logs":[],"sources":[{"path":"a.dbc","channel":2,"text":""}]})",
       R"(OK {"label":"main","logs":[],"sources":[{"path":"a.dbc","channel":2,"text":""}]})"},
      {R"(["main",[]])", "~", "ERR invalid length 2, expected struct Assets with 3 elements at line 1 column 11"},
      {R"({"label":"","logs":[["a","","",0,0,[]]],"sources":[]})", "~",
       "ERR invalid length 6, expected struct Source with 7 elements at line 1 column 38"},
      {R"({"label":"","logs":{},"sources":[]})", "~", "ERR invalid type: map, expected a sequence at line 1 column 20"},
  });
  // Empty lists are written as `[]`. Since the reader requires both lists, leaving them out would
  // make the result unreadable.
  Assets a;
  EXPECT_EQ(json::to_compact(write_assets_json(a)), R"({"label":"","logs":[],"sources":[]})");
  a.sources.push_back({"b.dbc", 2, "x"});
  EXPECT_EQ(json::to_compact(write_assets_json(a)),
            R"({"label":"","logs":[],"sources":[{"channel":2,"path":"b.dbc","text":"x"}]})");
}

constexpr std::string_view kSignal =
    R"({"name":"s","start":0,"bits":8,"little":true,"signed":false,"factor":1,"offset":0,"unit":""})";

TEST(WorkspaceForms, TraceRequestWindowAndSourceRef) {
  auto sig = read_signal_json(parse(kSignal));
  ASSERT_TRUE(sig) << sig.error().joined();
  // The expected signal text comes from the writer, so the rows below test how a signal is
  // embedded without repeating how its numbers are spelled. The signal's own form is not pinned by
  // this test.
  const std::string s = records::to_compact(*sig);
  const std::string key = R"({"channel":1,"id":385,"extended":false})";
  const std::string trace = R"({"key":)" + key + R"(,"field":)" + s + R"(,"temporary":false})";

  // `temporary` defaults to false in both forms, so a key and a field are enough. In the last row
  // the input order is reversed, but the output returns to the record's order. The expected text
  // there drops the last six characters, `false}`, from `trace` and appends `true}`.
  check_rows<Trace>({
      {R"({"key":[1,385],"field":)" + std::string(kSignal) + "}", "OK " + trace, "OK " + trace},
      {"[[1,385]," + std::string(kSignal) + "]", "OK " + trace, "OK " + trace},
      {"[[1,385]]", "~", "ERR invalid length 1, expected struct Trace with 3 elements at line 1 column 9"},
      {R"({"key":[1,385]})", "~", "ERR missing field `field` at line 1 column 15"},
      {R"({"field":)" + std::string(kSignal) + R"(,"key":[1,385],"temporary":true})",
       "OK " + trace.substr(0, trace.size() - 6) + "true}", "OK " + trace.substr(0, trace.size() - 6) + "true}"},
  });

  const std::string request = R"({"token":"u-1","trace":)" + trace + R"(,"sources":[{"index":null,"channel":1},{"index":2,"channel":3}],"seq":null})";
  // The short input spelling of the same trace: the key as an array and no `temporary`. `trace` is
  // the full text it must expand to.
  const std::string tr = R"({"key":[1,385],"field":)" + std::string(kSignal) + "}";
  // `seq` may be absent from an object but not from an array, so three elements are refused even
  // though the missing one could only have been null here. The two sources mix forms on purpose:
  // `{"channel":1}` gains a null index, and `[2,3]` means index 2, channel 3.
  check_rows<Request>({
      {R"({"token":"u-1","trace":)" + tr + R"(,"sources":[{"channel":1},[2,3]]})", "OK " + request, "OK " + request},
      {R"({"token":"u-1","trace":)" + tr + R"(,"sources":[{"channel":1},[2,3]],"seq":null})", "OK " + request,
       "OK " + request},
      {R"(["u-1",)" + tr + R"(,[[null,1],[2,3]],null])", "OK " + request, "OK " + request},
      {R"(["u-1",)" + tr + R"(,[[null,1],[2,3]]])", "~",
       "ERR invalid length 3, expected struct Request with 4 elements at line 1 column 141"},
      {R"({"token":"u-1","trace":)" + tr + "}", "~", "ERR missing field `sources` at line 1 column 140"},
      {R"({"token":"u-1","trace":)" + tr + R"(,"sources":[[1]]})", "~",
       "ERR invalid length 1, expected struct SourceRef with 2 elements at line 1 column 154"},
  });

  // Times are signed, so -250 is a valid `from` and -5 a valid `b`, but `focus` is unsigned and
  // refuses -1. A fraction such as 0.5 is an error and is not rounded. The columns of number
  // errors point just past the number: 0.5 fills columns 9 to 11 and the error says 12.
  check_rows<Window>({
      {R"({"from":-250,"to":100,"cursor":0})", R"(OK {"from":-250,"to":100,"cursor":0,"b":null,"focus":null})",
       R"(OK {"from":-250,"to":100,"cursor":0,"b":null,"focus":null})"},
      {R"({"from":0,"to":1,"cursor":0,"b":-5,"focus":7,"graph":true})",
       R"(OK {"from":0,"to":1,"cursor":0,"b":-5,"focus":7})", R"(OK {"from":0,"to":1,"cursor":0,"b":-5,"focus":7})"},
      {R"({"from":0,"to":1,"cursor":0,"focus":-1})", "~", "ERR invalid value: integer `-1`, expected u64 at line 1 column 39"},
      {R"({"from":0,"cursor":0})", "~", "ERR missing field `to` at line 1 column 21"},
      {R"({"from":0.5,"to":1,"cursor":0})", "~", "ERR invalid type: floating point `0.5`, expected i64 at line 1 column 12"},
      {R"([0,1,0,null])", "~", "ERR invalid length 4, expected struct Window with 5 elements at line 1 column 12"},
      {R"([0,1,0,null,null])", R"(OK {"from":0,"to":1,"cursor":0,"b":null,"focus":null})",
       R"(OK {"from":0,"to":1,"cursor":0,"b":null,"focus":null})"},
  });

  // `index` is optional yet comes first, so a one-element array cannot stand for a channel alone.
  // `[1]` is refused by length, and a source without an index has to be written `[null,1]` or by
  // name.
  check_rows<SourceRef>({
      {R"({"channel":1})", R"(OK {"index":null,"channel":1})", R"(OK {"index":null,"channel":1})"},
      {"[null,1]", R"(OK {"index":null,"channel":1})", R"(OK {"index":null,"channel":1})"},
      {"[2,1]", R"(OK {"index":2,"channel":1})", R"(OK {"index":2,"channel":1})"},
      {R"({"index":2})", "~", "ERR missing field `channel` at line 1 column 11"},
      {"[1]", "~", "ERR invalid length 1, expected struct SourceRef with 2 elements at line 1 column 3"},
  });
}

TEST(WorkspaceForms, RecordListsAndKeyMatchers) {
  // Items of one list may use different forms, here an array followed by an object.
  auto windows = read_window_list(parse(R"([[0,1,0,null,null],{"from":5,"to":6,"cursor":5}])"));
  ASSERT_TRUE(windows) << windows.error().joined();
  ASSERT_EQ(windows->size(), 2u);
  EXPECT_EQ((*windows)[1].from, 5);
  EXPECT_EQ(outcome(read_source_ref_list(parse(R"({"channel":1})"))), "ERR invalid type: map, expected a sequence");
  // One bad item fails the whole list: the first origin is complete, but no partial result is
  // returned. Errors read from a tree carry no line or column.
  EXPECT_EQ(outcome(read_origin_list(parse(R"([["a",1,""],["b"]])"))),
            "ERR invalid length 1, expected struct Origin with 3 elements");

  // A matcher returns the position of a key in its record, and the field count for a key it does
  // not know: 7 for Source, 10 for Filter. Adding a field therefore also shifts the unknown value.
  // Matching is exact, so neither a capital letter, an empty name nor the prefix `mask` is
  // accepted.
  EXPECT_EQ(source_field_id("name"), 0u);
  EXPECT_EQ(source_field_id("view"), 6u);
  EXPECT_EQ(source_field_id("View"), 7u);
  EXPECT_EQ(source_field_id(""), 7u);
  EXPECT_EQ(filter_field_id("view"), 0u);
  EXPECT_EQ(filter_field_id("masked"), 9u);
  EXPECT_EQ(filter_field_id("mask"), 10u);
}

TEST(WorkspaceForms, ListForms) {
  // The list keeps order and repeats, while the set below drops the second 3 and yields its items
  // in ascending order. Both start from the same input to show the difference.
  auto list = read_index_list(parse("[3,1,3]"));
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<uint64_t>{3, 1, 3}));
  auto set = read_index_set(parse("[3,1,3]"));
  ASSERT_TRUE(set);
  EXPECT_EQ(*set, (std::set<uint64_t>{1, 3}));
  EXPECT_EQ(outcome(read_index_set(parse("[1,-1]"))), "ERR invalid value: integer `-1`, expected u64");
  EXPECT_EQ(outcome(read_index_list(parse(R"("1")"))), "ERR invalid type: string \"1\", expected a sequence");

  // Seven pairs go in and six come out, because `[1,"A"]` appears twice. The input is out of order
  // so that the set has to do the sorting.
  auto parts = read_part_set(parse(R"([[2,"B"],[1,"A"],[2,"A"],[1,"A"],[2,"AB"],[2,"\u00e9"],[2,"z"]])"));
  ASSERT_TRUE(parts) << parts.error().joined();
  // By the integer, then the text's bytes: a prefix first, a byte above 0x7F last.
  EXPECT_EQ(std::vector<SignalPart>(parts->begin(), parts->end()),
            (std::vector<SignalPart>{{1, "A"}, {2, "A"}, {2, "AB"}, {2, "B"}, {2, "z"}, {2, "\xC3\xA9"}}));
  // A pair needs exactly two elements, and too few and too many have different messages. An object
  // is refused even when its key looks like an index, and the text "1" is not converted to a
  // number.
  EXPECT_EQ(outcome(part_from_array(parse("[1]"))), "ERR invalid length 1, expected a tuple of size 2");
  EXPECT_EQ(outcome(part_from_array(parse(R"([1,"a",2])"))), "ERR invalid length 3, expected fewer elements in array");
  EXPECT_EQ(outcome(part_from_array(parse(R"({"0":1})"))), "ERR invalid type: map, expected a tuple of size 2");
  EXPECT_EQ(outcome(read_part_set(parse(R"([["1","a"]])"))), "ERR invalid type: string \"1\", expected u64");

  // Channels keep order and repeats, like the index list, but have the narrower u16 range: 65536
  // is one past its limit.
  auto channels = read_channel_list(parse("[3,1,3]"));
  ASSERT_TRUE(channels);
  EXPECT_EQ(*channels, (std::vector<uint16_t>{3, 1, 3}));
  EXPECT_EQ(outcome(read_channel_list(parse("[65536]"))), "ERR invalid value: integer `65536`, expected u16");

  // The key inside a pair accepts the object or the array form, with `extended` false when absent,
  // but the pair itself must be an array. An empty mask is valid, whereas a missing one is not.
  auto masks = read_key_mask_list(parse(R"([[{"channel":1,"id":291},[255,0]],[[2,5,true],[]]])"));
  ASSERT_TRUE(masks) << masks.error().joined();
  ASSERT_EQ(masks->size(), 2u);
  EXPECT_EQ((*masks)[0], (KeyMask{Key{1, 291, false}, {255, 0}}));
  EXPECT_EQ((*masks)[1], (KeyMask{Key{2, 5, true}, {}}));
  EXPECT_EQ(outcome(key_mask_from_array(parse("[[1,2]]"))), "ERR invalid length 1, expected a tuple of size 2");
  EXPECT_EQ(outcome(read_key_mask_list(parse(R"([{"key":[1,2],"mask":[]}])"))),
            "ERR invalid type: map, expected a tuple of size 2");
  // Mask entries are bytes, so 255 is the largest accepted and 256 fails the whole list.
  EXPECT_EQ(outcome(read_key_mask_list(parse("[[[1,2],[256]]]"))), "ERR invalid value: integer `256`, expected u8");

  // A span is a plain tuple of three with no defaults, so two elements, four elements and null are
  // all errors.
  auto span = channel_span_from_array(parse("[1,100,200]"));
  ASSERT_TRUE(span);
  EXPECT_EQ(*span, (ChannelSpan{1, 100, 200}));
  EXPECT_EQ(outcome(channel_span_from_array(parse("[1,100]"))), "ERR invalid length 2, expected a tuple of size 3");
  EXPECT_EQ(outcome(channel_span_from_array(parse("[1,100,200,300]"))),
            "ERR invalid length 4, expected fewer elements in array");
  EXPECT_EQ(outcome(channel_span_from_array(parse("null"))), "ERR invalid type: null, expected a tuple of size 3");
}

TEST(WorkspaceForms, TraceAndPointWriters) {
  auto sig = read_signal_json(parse(kSignal));
  ASSERT_TRUE(sig);
  // 0x181 is 385, the id the written key must show in decimal. `temporary` is true, so the check
  // below cannot pass on the default.
  Trace t{Key{1, 0x181, false}, *sig, true};
  json::Value v = write_trace_json(t);
  EXPECT_EQ(json::to_compact(*v.find("key")), R"({"channel":1,"extended":false,"id":385})");
  // The trace must embed the same value that the signal writer produces on its own, so the two
  // forms cannot drift apart.
  EXPECT_EQ(*v.find("field"), write_signal_json(*sig));
  EXPECT_EQ(v.find("temporary")->as_bool(), true);

  // Points are written as bare arrays. The second element is a double and keeps its fraction, so
  // 1500 comes out as 1500.0. NaN and infinity have no JSON number and become null, but the point
  // stays in the list with its other three values intact.
  EXPECT_EQ(json::to_compact(write_points_json({{10, 1500, 3, false}, {20, std::nan(""), 4, true},
                                                {30, -std::numeric_limits<double>::infinity(), 5, false}})),
            "[[10,1500.0,3,false],[20,null,4,true],[30,null,5,false]]");
}

}  // namespace
}  // namespace kv
