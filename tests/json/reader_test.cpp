// The text reader: syntax errors with their exact texts and positions, numbers at the edges of
// their ranges, texts and escapes, nesting, skipping, and the file source agreeing with memory.
#include "json/reader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "json/recompact.h"
#include "json/writer.h"
#include "support/fails_with.h"
#include "support/scratch.h"

namespace kv::json {
namespace {

using kv::test::FailsWith;

std::string outcome(const Result<Value>& r) {
  return r ? "ok " + to_compact(*r) : r.error().joined();
}

// A file holding `content`, in a scratch folder that goes with it.
struct TempFile {
  kv::test::ScratchDir scratch;
  std::string path;
  explicit TempFile(std::string_view content) : path(scratch.write("doc.json", content)) {}
};

std::string outcome_file(std::string_view text) {
  TempFile f(text);
  return outcome(parse_file(f.path));
}

struct Case {
  std::string_view input;
  std::string_view expected;  // "ok <compact>" or the error text
};

const Case kSyntax[] = {
    {"", "EOF while parsing a value at line 1 column 0"},
    {"  \n ", "EOF while parsing a value at line 2 column 1"},
    {"{\"a\":1}x", "trailing characters at line 1 column 8"},
    {"{\"a\":1} \n\n ", "ok {\"a\":1}"},
    {"1 2", "trailing characters at line 1 column 3"},
    {"[1,]", "trailing comma at line 1 column 4"},
    {"[1, \n]", "trailing comma at line 2 column 1"},
    {"[1 2]", "expected `,` or `]` at line 1 column 4"},
    {"[1", "EOF while parsing a list at line 1 column 2"},
    {"[", "EOF while parsing a list at line 1 column 1"},
    {"[1,", "EOF while parsing a value at line 1 column 3"},
    {"[,1]", "expected value at line 1 column 2"},
    {"[1,\n2,\n x]", "expected value at line 3 column 2"},
    {"{", "EOF while parsing an object at line 1 column 1"},
    {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
    {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
    {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
    {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
    {"{\"a\" 1}", "expected `:` at line 1 column 6"},
    {"{1:2}", "key must be a string at line 1 column 2"},
    {"{\"a\":1,}", "trailing comma at line 1 column 8"},
    {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
    {"{,}", "key must be a string at line 1 column 2"},
    {"\"abc", "EOF while parsing a string at line 1 column 4"},
    {"x", "expected value at line 1 column 1"},
    {"]", "expected value at line 1 column 1"},
    // Numbers.
    {"01", "invalid number at line 1 column 2"},
    {"-01", "invalid number at line 1 column 3"},
    {"-", "EOF while parsing a value at line 1 column 1"},
    {"-a", "invalid number at line 1 column 2"},
    {"[-]", "invalid number at line 1 column 3"},
    {"1.", "EOF while parsing a value at line 1 column 2"},
    {"1.x", "invalid number at line 1 column 3"},
    {"[1.]", "invalid number at line 1 column 4"},
    {"1.e5", "invalid number at line 1 column 3"},
    {"1e", "EOF while parsing a value at line 1 column 2"},
    {"1e+", "EOF while parsing a value at line 1 column 3"},
    {"1ex", "invalid number at line 1 column 3"},
    {"[1e]", "invalid number at line 1 column 4"},
    {"1e400", "number out of range at line 1 column 5"},
    {"[1e400]", "number out of range at line 1 column 7"},
    {"-1e400", "number out of range at line 1 column 6"},
    {"1.7976931348623159e308", "number out of range at line 1 column 22"},
    // An exponent beyond 32 bits fails at the digit that overflows, not after the number.
    {"[1e9999999999]", "number out of range at line 1 column 13"},
    {"[0e9999999999]", "ok [0.0]"},
    {"[1e-9999999999]", "ok [0.0]"},
    {"1e-400", "ok 0.0"},
    {"-1e-400", "ok -0.0"},
    {"+1", "expected value at line 1 column 1"},
    {".5", "expected value at line 1 column 1"},
    // Words.
    {"nul", "EOF while parsing a value at line 1 column 3"},
    {"nulx", "expected ident at line 1 column 4"},
    {"tru", "EOF while parsing a value at line 1 column 3"},
    {"trUe", "expected ident at line 1 column 3"},
    {"fals", "EOF while parsing a value at line 1 column 4"},
    {"[true false]", "expected `,` or `]` at line 1 column 7"},
    {"nullx", "trailing characters at line 1 column 5"},
    {"True", "expected value at line 1 column 1"},
    // Texts.
    {"\"\\x\"", "invalid escape at line 1 column 3"},
    {"\"\\", "EOF while parsing a string at line 1 column 2"},
    {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
    {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
    {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
    {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
    {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
    {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
    {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
    {"\"\\uD800\\uD800\"", "lone leading surrogate in hex escape at line 1 column 13"},
    {"\"\\uD83D\\uDE00\"", "ok \"\xF0\x9F\x98\x80\""},
    // Pairs whose code points have other low bits, each byte of the 4-byte form its own.
    {"\"\\uD83D\\uDE20\"", "ok \"\xF0\x9F\x98\xA0\""},  // U+1F620
    {"\"\\uD800\\uDC00\"", "ok \"\xF0\x90\x80\x80\""},  // U+10000, the first
    {"\"\\uDBFF\\uDFFF\"", "ok \"\xF4\x8F\xBF\xBF\""},  // U+10FFFF, the last
    {"\"\\uD83E\\uDD2F\"", "ok \"\xF0\x9F\xA4\xAF\""},  // U+1F92F
    {"\"\\u00e9\\u4E2D\\/\\b\\f\\n\\r\\t\\\"\\\\\"",
     "ok \"\xC3\xA9\xE4\xB8\xAD/\\b\\f\\n\\r\\t\\\"\\\\\""},
    {"\"\\u0000\"", "ok \"\\u0000\""},
    {"\"a\x01\"",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"\"ab\ncd\"",
     "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
    {"\"a\tb\"",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
    {"[\"a\xC3\", 1]", "invalid unicode code point at line 1 column 5"},
    {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
    {"\"\xC3\xA9\xE4\xB8\xAD\x7F\"", "ok \"\xC3\xA9\xE4\xB8\xAD\x7F\""},
    // An escape error inside a text with bad UTF-8 is found first.
    {"\"\xFF\\x\"", "invalid escape at line 1 column 4"},
    // Objects: keys sorted, last repeated key wins.
    {"{\"b\":1,\"a\":2,\"b\":3}", "ok {\"a\":2,\"b\":3}"},
    {"{\"b\":[1],\"b\":{}}", "ok {\"b\":{}}"},
    {" { \"k\" : [ 1 , { } , [ ] , \"\" ] } ", "ok {\"k\":[1,{},[],\"\"]}"},
    {"\t\r\n[]", "ok []"},
};

TEST(JsonReader, SyntaxTable) {
  for (const auto& c : kSyntax) {
    SCOPED_TRACE(std::string(c.input));
    EXPECT_EQ(outcome(parse(c.input)), c.expected);
  }
}

TEST(JsonReader, FileSourceAgreesWithMemory) {
  for (const auto& c : kSyntax) {
    SCOPED_TRACE(std::string(c.input));
    EXPECT_EQ(outcome_file(c.input), c.expected);
  }
}

// Pads every case so that its interesting bytes fall on and around the 8 KiB buffer boundary,
// with line feeds in the padding so both line and column cross the boundary.
TEST(JsonReader, FileSourceAcrossBufferBoundary) {
  for (size_t pad : {8180u, 8189u, 8190u, 8191u, 8192u, 8193u, 16383u}) {
    std::string prefix(pad, ' ');
    prefix[10] = '\n';
    prefix[pad - 3] = '\n';
    for (const auto& c : kSyntax) {
      if (c.input.empty()) continue;
      std::string text = prefix + std::string(c.input);
      SCOPED_TRACE(std::to_string(pad) + ": " + std::string(c.input));
      EXPECT_EQ(outcome_file(text), outcome(parse(text)));
    }
  }
  // A long text crossing the boundary keeps all its bytes.
  std::string big = "\"" + std::string(20000, 'x') + "\xC3\xA9" + std::string(9000, 'y') + "\"";
  auto v = parse_file(TempFile(big).path);
  ASSERT_TRUE(v) << v.error().joined();
  EXPECT_EQ(v->as_string().size(), 29002u);
  // A two-byte character split by the buffer boundary.
  std::string split = "[\"" + std::string(8189, 'x') + "\xC3\xA9\"]";
  auto s = parse_file(TempFile(split).path);
  ASSERT_TRUE(s) << s.error().joined();
  EXPECT_EQ(s->as_array()[0].as_string().substr(8189), "\xC3\xA9");
  // And an invalid one there reports the same position as from memory.
  std::string bad = "[\"" + std::string(8190, 'x') + "\xC3\"]";
  EXPECT_EQ(outcome_file(bad), "invalid unicode code point at line 1 column 8194");
}

TEST(JsonReader, FileSourceThroughTheReader) {
  TempFile f("\n\n  [1, {\"a\": \"b\"}, -2.5] \n");
  auto src = FileSource::open(f.path);
  ASSERT_TRUE(src);
  Reader<FileSource> r{std::move(*src)};
  auto v = r.parse_value();
  ASSERT_TRUE(v) << v.error().joined();
  EXPECT_EQ(to_compact(*v), "[1,{\"a\":\"b\"},-2.5]");
  EXPECT_EQ(r.position(), (Position{3, 23}));
  EXPECT_TRUE(r.end());
  EXPECT_EQ(r.source().failure(), nullptr);
}

// A bounded file ends after the bound once a byte past it exists; the reader then reports the
// bound's text without a position, whatever it was doing when the input ended.
TEST(JsonReader, FileSourceBound) {
  std::string text = "[\"" + std::string(9000, 'x') + "\"]  ";
  TempFile f(text);
  auto read = [&](uint64_t limit, bool by_setter) -> std::string {
    auto src = by_setter ? FileSource::open(f.path) : FileSource::open(f.path, {limit, "too big"});
    if (!src) return "open failed";
    if (by_setter) src->set_bound({limit, "too big"});
    Reader<FileSource> r{std::move(*src)};
    auto v = r.parse_value();
    auto end = v ? r.end() : Result<void>();
    if (const Error* e = r.source().failure()) return "failure: " + e->joined();
    if (!v) return v.error().joined();
    return end ? "OK" : end.error().joined();
  };
  for (bool by_setter : {false, true}) {
    SCOPED_TRACE(by_setter ? "set_bound" : "open");
    EXPECT_EQ(read(text.size(), by_setter), "OK");
    EXPECT_EQ(read(text.size() - 1, by_setter), "failure: too big");  // inside the trailing blanks
    EXPECT_EQ(read(9002, by_setter), "failure: too big");             // before the closing bracket
    EXPECT_EQ(read(0, by_setter), "failure: too big");
  }
  // The cut is seen by the reader's own errors too: no position, the bound's text.
  auto src = FileSource::open(f.path, {100, "too big"});
  ASSERT_TRUE(src);
  Reader<FileSource> r{std::move(*src)};
  auto v = r.parse_value();
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().joined(), "too big");
}

TEST(JsonReader, PositionAfterLineFeedUnderLookAhead) {
  Reader<BufferSource> r{BufferSource("1\n")};
  ASSERT_TRUE(r.parse_value());
  // The line feed was pulled while ending the number: the position is already on line 2.
  EXPECT_EQ(r.position(), (Position{2, 0}));
  EXPECT_EQ(r.peek_ws(), -1);
  EXPECT_EQ(r.position(), (Position{2, 0}));
  EXPECT_EQ(outcome(parse("[1\n")), "EOF while parsing a list at line 2 column 0");
  EXPECT_EQ(outcome(parse("[1\r\n,x]")), "expected value at line 2 column 2");
  EXPECT_EQ(r.error("x").joined(), "x at line 2 column 0");
}

TEST(JsonReader, PositionsAskedRepeatedly) {
  // Asking for the position after every element (as record readers may) gives the same
  // answers as asking once, from memory and through the file buffer.
  std::string text = "[";
  for (int i = 0; i < 3000; ++i) text += i % 7 == 0 ? "1,\n" : "\"abc\", ";
  text += "2]";
  std::vector<Position> from_memory;
  {
    Reader<BufferSource> r{BufferSource(text)};
    r.peek();
    r.bump();
    for (;;) {
      ASSERT_TRUE(r.skip_value());
      from_memory.push_back(r.position());
      if (r.peek_ws() == ']') break;
      r.bump();
    }
  }
  TempFile f(text);
  auto src = FileSource::open(f.path);
  ASSERT_TRUE(src);
  Reader<FileSource> r{std::move(*src)};
  r.peek();
  r.bump();
  for (size_t i = 0;; ++i) {
    ASSERT_TRUE(r.skip_value());
    ASSERT_LT(i, from_memory.size());
    EXPECT_EQ(r.position(), from_memory[i]) << i;
    if (r.peek_ws() == ']') break;
    r.bump();
  }
  // A reader asked only at the end agrees too.
  Reader<BufferSource> once{BufferSource(text)};
  ASSERT_TRUE(once.skip_value());
  EXPECT_EQ(once.position(), (Position{430, 23}));
  EXPECT_EQ(from_memory.back(), once.position());
}

TEST(JsonReader, FileReadFailureHasNoPosition) {
  const kv::test::ScratchDir scratch;
  auto r = parse_file(scratch.dir().string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().joined(), scratch.dir().string() + " · Is a directory (os error 21)");
  auto missing = parse_file(scratch.path("missing.json"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().joined(),
            scratch.path("missing.json") + " · No such file or directory (os error 2)");
}

TEST(JsonReader, Integers) {
  struct N {
    std::string_view text;
    Kind kind;
  };
  auto v = parse("[0,5,18446744073709551615,-1,-9223372036854775808]");
  ASSERT_TRUE(v);
  const auto& a = v->as_array();
  EXPECT_EQ(a[0], Value(0u));
  EXPECT_TRUE(a[0].is_uint());
  EXPECT_EQ(a[2].as_uint(), std::numeric_limits<uint64_t>::max());
  EXPECT_TRUE(a[3].is_int());
  EXPECT_EQ(a[3].as_int(), -1);
  EXPECT_EQ(a[4].as_int(), std::numeric_limits<int64_t>::min());

  // Beyond both integer ranges: floats, correctly rounded.
  auto big = parse("[18446744073709551616,-9223372036854775809,123456789012345678901234567890]");
  ASSERT_TRUE(big);
  const auto& b = big->as_array();
  ASSERT_TRUE(b[0].is_float());
  EXPECT_EQ(b[0].as_float(), 18446744073709551616.0);
  ASSERT_TRUE(b[1].is_float());
  EXPECT_EQ(b[1].as_float(), -9223372036854775809.0);
  EXPECT_EQ(b[2].as_float(), 123456789012345678901234567890.0);

  // "-0" is the float -0.0; "0" and "-1" stay integers; 1.0 and 1e3 are floats.
  auto z = parse("[-0,0,1.0,1e3,1E+2,2.5e-3]");
  ASSERT_TRUE(z);
  const auto& c = z->as_array();
  ASSERT_TRUE(c[0].is_float());
  EXPECT_TRUE(std::signbit(c[0].as_float()));
  EXPECT_TRUE(c[1].is_uint());
  EXPECT_TRUE(c[2].is_float());
  EXPECT_EQ(c[3].as_float(), 1000.0);
  EXPECT_EQ(c[4].as_float(), 100.0);
  EXPECT_EQ(c[5].as_float(), 0.0025);
}

TEST(JsonReader, FloatsAreCorrectlyRounded) {
  // Values where a naive digits-times-power conversion is off by one unit.
  const char* texts[] = {"0.1",
                         "2.2250738585072011e-308",
                         "5e-324",
                         "1.7976931348623157e308",
                         "9007199254740993",
                         "0.30000000000000004",
                         "7.038531e-26",
                         "1.00000000000000011102230246251565404236316680908203125"};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    auto v = parse(std::string("[") + t + ".0]");
    if (std::string_view(t).find_first_of(".e") != std::string_view::npos)
      v = parse(std::string("[") + t + "]");
    ASSERT_TRUE(v) << v.error().joined();
    EXPECT_EQ(v->as_array()[0].as_number(), std::strtod(t, nullptr));
  }
}

TEST(JsonReader, NumbersThroughTheReader) {
  Reader<BufferSource> r{BufferSource("-12 ")};
  auto n = r.parse_number();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->kind, Number::Kind::Int);
  EXPECT_EQ(n->i, -12);
  // The byte after the number is under look-ahead: an out-of-range error raised now points past it.
  EXPECT_EQ(r.error("invalid value").joined(), "invalid value at line 1 column 4");
}

std::string nested(size_t depth, std::string_view open, std::string_view close,
                   std::string_view inner = "") {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (size_t i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(JsonReader, NestingLimit) {
  EXPECT_TRUE(parse(nested(127, "[", "]")));
  EXPECT_EQ(outcome(parse(nested(128, "[", "]"))), "recursion limit exceeded at line 1 column 128");
  EXPECT_TRUE(parse(nested(127, "{\"a\":", "}", "1")));
  EXPECT_EQ(outcome(parse(nested(128, "{\"a\":", "}", "1"))),
            "recursion limit exceeded at line 1 column 636");
  // The budget is given back at each closing bracket.
  std::string siblings = "[" + nested(126, "[", "]") + "," + nested(126, "[", "]") + "]";
  EXPECT_TRUE(parse(siblings));
}

// The document read with a rule that keeps one member, the rest dropped: "ok <compact>" or the
// error text.
std::string outcome_kept(std::string_view text, const Keep& keep) {
  Reader<BufferSource> r{BufferSource(text)};
  auto v = r.parse_value(keep);
  if (v) {
    if (auto end = r.end(); !end) return end.error().joined();
  }
  return outcome(v);
}

// A dropped member holding any value is read with every check of the whole tree: the same
// errors at the same places, and nothing of it kept.
TEST(JsonReader, DroppedMembersAreReadAsTheWholeTreeReadsThem) {
  const Keep::Member kept[] = {{"kept"}};
  const Keep keep{kept};
  std::vector<std::string> inputs;
  for (const auto& c : kSyntax) inputs.emplace_back(c.input);
  inputs.push_back(nested(127, "[", "]"));
  inputs.push_back(nested(127, "{\"a\":", "}", "1"));
  for (const std::string& input : inputs) {
    const std::string doc = "{\"junk\":" + input + ",\"kept\":[1,{\"x\":2}]}";
    SCOPED_TRACE(doc);
    auto whole = parse(doc);
    EXPECT_EQ(outcome_kept(doc, keep),
              whole ? "ok {\"kept\":[1,{\"x\":2}]}" : whole.error().joined());
  }
}

TEST(JsonReader, KeptMembersFollowTheirOwnRules) {
  const Keep::Member inner[] = {{"x"}};
  const Keep inner_rule{inner};
  const Keep::Member outer[] = {{"a", &inner_rule}, {"b"}};
  const Keep rule{outer};
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"a":{"x":1,"y":[2]},"b":{"y":3},"c":4})", R"(ok {"a":{"x":1},"b":{"y":3}})"},
      // A repeated key keeps its last value, dropped members count for nothing.
      {R"({"b":1,"c":[],"b":2})", R"(ok {"b":2})"},
      // A value that is no object is kept whole, in any place.
      {R"({"a":[{"y":1}]})", R"(ok {"a":[{"y":1}]})"},
      {R"([{"c":1}])", R"(ok [{"c":1}])"},
      {R"({"c":1})", "ok {}"},
      {R"({"a":{"x":1e400}})", "number out of range at line 1 column 16"},
  };
  for (const auto& [doc, expected] : cases) EXPECT_EQ(outcome_kept(doc, rule), expected) << doc;
}

// The compact text made without the tree is the text of the tree, or the tree reader's error.
TEST(JsonReader, CompactTextWithoutTheTreeIsTheTreesText) {
  std::vector<std::string> inputs;
  for (const auto& c : kSyntax) inputs.emplace_back(c.input);
  for (std::string_view extra :
       {R"({"b":{"z":1.5e3,"y":[true,null,-0]},"a":"\u00e9\t","b":{"x":-12}})",
        R"([1e2,{"\u0062":1,"a":2,"b":3},"\ud83d\ude00"])", "  [ {} , [ ] ]  "})
    inputs.emplace_back(extra);
  inputs.push_back(nested(127, "[", "]"));
  inputs.push_back(nested(128, "{\"a\":", "}", "1"));
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    Reader<BufferSource> sizing{BufferSource(input)};
    Reader<BufferSource> r{BufferSource(input)};
    auto size = compact_size(sizing);
    auto text = compact_text(r);
    if (text) {
      if (auto end = r.end(); !end) text = std::unexpected(end.error());
    }
    auto whole = parse(input);
    EXPECT_EQ(text ? "ok " + *text : text.error().joined(), outcome(whole));
    if (whole) {
      ASSERT_TRUE(size);
      EXPECT_EQ(*size, to_compact(*whole).size());
    }
  }
}

TEST(JsonReader, SkipValueHasNoDepthLimit) {
  std::string deep = nested(100000, "[", "]");
  Reader<BufferSource> r{BufferSource(deep)};
  ASSERT_TRUE(r.skip_value());
  EXPECT_TRUE(r.end());

  std::string mixed;
  for (int i = 0; i < 50000; ++i) mixed += "{\"k\":[";
  mixed += "1.5e3, \"\\u00e9\", null";
  for (int i = 0; i < 50000; ++i) mixed += "]}";
  Reader<BufferSource> m{BufferSource(mixed)};
  ASSERT_TRUE(m.skip_value());
  EXPECT_TRUE(m.end());

  // The value tree refuses the same document.
  EXPECT_FALSE(parse(deep));

  // Under an unknown key of a record read with the primitives.
  std::string doc = "{\"unknown\": " + deep + ", \"a\": 1}";
  Reader<BufferSource> k{BufferSource(doc)};
  ASSERT_EQ(k.peek_ws(), '{');
  ASSERT_TRUE(k.enter());
  k.bump();
  std::string key;
  ASSERT_EQ(k.peek_ws(), '"');
  ASSERT_TRUE(k.parse_string(key));
  ASSERT_EQ(k.peek_ws(), ':');
  k.bump();
  ASSERT_TRUE(k.skip_value());
  ASSERT_EQ(k.peek_ws(), ',');
  k.bump();
  ASSERT_EQ(k.peek_ws(), '"');
  ASSERT_TRUE(k.parse_string(key));
  EXPECT_EQ(key, "a");
  ASSERT_EQ(k.peek_ws(), ':');
  k.bump();
  auto one = k.parse_value();
  ASSERT_TRUE(one);
  EXPECT_EQ(one->as_uint(), 1u);
  ASSERT_EQ(k.peek_ws(), '}');
  k.bump();
  k.leave();
  EXPECT_TRUE(k.end());
}

struct SkipCase {
  std::string_view input;
  std::string_view expected;  // "ok" or the error text
};

TEST(JsonReader, SkipValueTable) {
  const SkipCase cases[] = {
      {"[1,{\"a\":[true,false,null]},\"x\\n\",-0.5e+3]", "ok"},
      {"{}", "ok"},
      {"[]", "ok"},
      // Skipping checks syntax but not ranges or UTF-8.
      {"123456789012345678901234567890", "ok"},
      {"1e999999999999", "ok"},
      {"\"\xFF\"", "ok"},
      {"\"\\uDC00\"", "ok"},
      // Its own decisions differ from the tree reader's in places.
      {"[1,]", "expected value at line 1 column 4"},
      {"{\"a\":1,}", "key must be a string at line 1 column 8"},
      {"-", "invalid number at line 1 column 1"},
      {"1.", "invalid number at line 1 column 2"},
      {"1e", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:1}", "key must be a string at line 1 column 2"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[}", "expected value at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"\"\\u12x4\"", "invalid escape at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    Reader<BufferSource> r{BufferSource(c.input)};
    auto s = r.skip_value();
    EXPECT_EQ(s ? std::string("ok") : s.error().joined(), c.expected);
  }
}

TEST(JsonReader, SkipValueStopsAfterTheValue) {
  Reader<BufferSource> r{BufferSource("[1,[2]] , 7")};
  ASSERT_TRUE(r.skip_value());
  EXPECT_EQ(r.peek_ws(), ',');
  r.bump();
  auto n = r.parse_value();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->as_uint(), 7u);
}

TEST(JsonReader, PeekInvalidType) {
  const Case cases[] = {
      {"null", "invalid type: null, expected u8 at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected u8 at line 1 column 4"},
      {"false]", "invalid type: boolean `false`, expected u8 at line 1 column 5"},
      {"-5,", "invalid type: integer `-5`, expected u8 at line 1 column 3"},
      {"18446744073709551615",
       "invalid type: integer `18446744073709551615`, expected u8 at line 1 column 20"},
      {"1.5}", "invalid type: floating point `1.5`, expected u8 at line 1 column 4"},
      {"1e3", "invalid type: floating point `1000.0`, expected u8 at line 1 column 3"},
      {"\"a\\\"b\"", "invalid type: string \"a\\\"b\", expected u8 at line 1 column 6"},
      {"[1]", "invalid type: sequence, expected u8 at line 1 column 1"},
      {"{}", "invalid type: map, expected u8 at line 1 column 1"},
      {"x", "expected value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"\"ab", "EOF while parsing a string at line 1 column 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    Reader<BufferSource> r{BufferSource(c.input)};
    r.peek();
    EXPECT_EQ(r.peek_invalid_type("u8").joined(), c.expected);
  }
}

// Texts are scanned many bytes at a time: whatever stands at any place of a run (an escape, a
// control character, a byte beyond ASCII, valid or not) must read as it does at the first one,
// in the three readers of a text.
TEST(JsonReader, TextsReadAlikeWhereverTheirSpecialByteStands) {
  struct Special {
    const char* name;
    std::string raw;          // as it stands in the document
    std::string decoded;      // what it reads as, when it reads
    const char* parse_error;  // the tree reader's error ("" when it reads), {column} filled in
    bool skips;               // whether skipping the text succeeds
  };
  const Special specials[] = {
      {"escape", "\\n", "\n", "", true},
      {"escaped quote", "\\\"", "\"", "", true},
      {"space", " ", " ", "", true},
      {"delete", "\x7F", "\x7F", "", true},
      {"two byte sequence", "\xC3\xA9", "\xC3\xA9", "", true},
      {"control", "\x01", "",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column {}",
       false},
      {"unit separator", "\x1F", "",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column {}",
       false},
      {"invalid byte", "\xFF", "", "invalid unicode code point", true},
  };
  for (const Special& sp : specials)
    for (size_t before : {0, 1, 7, 15, 16, 17, 31, 32, 33}) {
      for (size_t after : {0, 1, 15, 16, 40}) {
        SCOPED_TRACE(fmt::format("{}, {} bytes before, {} after", sp.name, before, after));
        const std::string doc =
            "\"" + std::string(before, 'a') + sp.raw + std::string(after, 'b') + "\"";
        const std::string value = std::string(before, 'a') + sp.decoded + std::string(after, 'b');
        const std::string error = fmt::format(fmt::runtime(sp.parse_error), before + 2);

        std::string out;
        Reader<BufferSource> whole{BufferSource(doc)};
        ASSERT_EQ(whole.peek_ws(), '"');
        auto parsed = whole.parse_string(out);
        if (error.empty()) {
          ASSERT_TRUE(parsed) << parsed.error().joined();
          EXPECT_EQ(out, value);
        } else {
          ASSERT_FALSE(parsed);
          EXPECT_EQ(parsed.error().joined().substr(0, error.size()), error);
        }

        std::string pieces;
        Reader<BufferSource> cut{BufferSource(doc)};
        ASSERT_EQ(cut.peek_ws(), '"');
        auto in_pieces = cut.parse_string_pieces(5, [&](std::string_view piece) -> Result<void> {
          pieces.append(piece);
          return {};
        });
        EXPECT_EQ(static_cast<bool>(in_pieces), error.empty());
        if (in_pieces) EXPECT_EQ(pieces, value);
        else EXPECT_EQ(in_pieces.error().joined().substr(0, error.size()), error);

        Reader<BufferSource> skipped{BufferSource(doc)};
        EXPECT_EQ(static_cast<bool>(skipped.skip_value()), sp.skips);
      }
    }
}

TEST(JsonReader, PrimitivesForRecordReaders) {
  Reader<BufferSource> r{BufferSource(" {\"k\\u0041\" : \"v\"}")};
  ASSERT_EQ(r.peek_ws(), '{');
  ASSERT_TRUE(r.enter());
  r.bump();
  ASSERT_EQ(r.peek_ws(), '"');
  std::string key = "stale";
  ASSERT_TRUE(r.parse_string(key));
  EXPECT_EQ(key, "kA");
  ASSERT_EQ(r.peek_ws(), ':');
  r.bump();
  ASSERT_EQ(r.peek_ws(), '"');
  ASSERT_TRUE(r.parse_string(key));
  EXPECT_EQ(key, "v");
  ASSERT_EQ(r.peek_ws(), '}');
  EXPECT_EQ(r.error("missing field `x`").joined(), "missing field `x` at line 1 column 18");
  r.bump();
  r.leave();
  EXPECT_TRUE(r.end());
}

TEST(JsonReader, IdentifierWords) {
  Reader<BufferSource> r{BufferSource("true")};
  ASSERT_EQ(r.peek(), 't');
  EXPECT_TRUE(r.parse_ident("true"));
  Reader<BufferSource> bad{BufferSource("trux")};
  bad.peek();
  EXPECT_THAT(bad.parse_ident("true"), FailsWith("expected ident at line 1 column 4"));
}

}  // namespace
}  // namespace kv::json
