// Float texts, value descriptions and error texts, the writers' escaping and U+FFFD
// replacement, the indented layout, and round trips through the reader.
#include "json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "core/text.h"
#include "json/describe.h"
#include "json/reader.h"
#include "json/value.h"

namespace kv::json {
namespace {

TEST(FormatFloat, Table) {
  struct C {
    double f;
    std::string_view text;
  };
  // Plain decimals run from 0.00001 up to values below 1e16, and an exponent is used beyond either
  // end: 1e15 is written out with a final .0, while 1e16 stays short. The literal
  // 9007199254740993.0 lies halfway between two doubles and rounds to the even one, hence the 2 at
  // the end of its text.
  const C cases[] = {
      {0.1, "0.1"},
      {0.3, "0.3"},
      {1500.0, "1500.0"},
      {1.0, "1.0"},
      {-1.5, "-1.5"},
      {12.34, "12.34"},
      {0.001234, "0.001234"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.2345678901234568e17, "1.2345678901234568e17"},
      {1234567890123456.8, "1234567890123456.8"},
      {9007199254740993.0, "9007199254740992.0"},
      {1e21, "1e21"},
      {1.5e300, "1.5e300"},
      {0.00001, "0.00001"},
      {2.5e-5, "0.000025"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {-1.7976931348623157e308, "-1.7976931348623157e308"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(format_float(c.f), c.text);
    // NaN and the infinities have no JSON number form, so only finite values are read back.
    if (std::isfinite(c.f)) {
      // The text reads back to the same float.
      auto v = parse(c.text);
      ASSERT_TRUE(v) << v.error().joined();
      EXPECT_EQ(v->as_number(), c.f);
      // -0.0 and 0.0 compare equal, so the sign of zero needs a check of its own.
      EXPECT_EQ(std::signbit(v->as_number()), std::signbit(c.f));
    }
  }
}

TEST(JsonDescribe, Values) {
  EXPECT_EQ(describe(Value()), "null");
  EXPECT_EQ(describe(Value(true)), "boolean `true`");
  EXPECT_EQ(describe(Value(false)), "boolean `false`");
  EXPECT_EQ(describe(Value(5)), "integer `5`");
  EXPECT_EQ(describe(Value(-1)), "integer `-1`");
  // The two ends of the integer range must print digit for digit. Passing through a double would
  // already turn the largest one into 18446744073709551616.
  EXPECT_EQ(describe(Value(std::numeric_limits<uint64_t>::max())),
            "integer `18446744073709551615`");
  EXPECT_EQ(describe(Value(std::numeric_limits<int64_t>::min())), "integer `-9223372036854775808`");
  // The kind follows how the number is stored, not its value: 1.0 is described as floating point
  // although it is whole.
  EXPECT_EQ(describe(Value(1.0)), "floating point `1.0`");
  EXPECT_EQ(describe(Value(1e16)), "floating point `1e16`");
  EXPECT_EQ(describe(Value(-0.0)), "floating point `-0.0`");
  EXPECT_EQ(describe(Value(Array{})), "sequence");
  EXPECT_EQ(describe(Value(Object{})), "map");
  EXPECT_EQ(describe(Value("ab")), "string \"ab\"");
}

TEST(JsonDescribe, StringsInDebugForm) {
  struct C {
    std::string_view in, out;
  };
  const C cases[] = {
      {"a\"b", "string \"a\\\"b\""},
      {"back\\slash", "string \"back\\\\slash\""},
      {"t\tn\nr\r", "string \"t\\tn\\nr\\r\""},
      {std::string_view("\0", 1), "string \"\\0\""},
      {"\x01\x1f\x7f", "string \"\\u{1}\\u{1f}\\u{7f}\""},
      {"it's", "string \"it's\""},
      {"\xC3\xA9\xE4\xB8\xAD", "string \"\xC3\xA9\xE4\xB8\xAD\""},
      {"\xC2\xA0", "string \"\\u{a0}\""},        // no-break space
      {"\xE2\x80\x8B", "string \"\\u{200b}\""},  // zero-width space
      {"\xC2\x85", "string \"\\u{85}\""},        // next line (C1 control)
      {"", "string \"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_string(c.in), c.out);
}

TEST(JsonDescribe, ErrorTexts) {
  EXPECT_EQ(missing_field("id"), "missing field `id`");
  EXPECT_EQ(duplicate_field("channel"), "duplicate field `channel`");
  EXPECT_EQ(invalid_length(1, struct_with("Key", 3)),
            "invalid length 1, expected struct Key with 3 elements");
  // The noun follows the count: one element is singular, three are plural.
  EXPECT_EQ(struct_with("One", 1), "struct One with 1 element");
  EXPECT_EQ(invalid_type(describe_float(1.5), "u8"),
            "invalid type: floating point `1.5`, expected u8");
  EXPECT_EQ(invalid_value(describe_uint(256), "u8"), "invalid value: integer `256`, expected u8");
  const std::string_view one[] = {"a"};
  const std::string_view two[] = {"a", "b"};
  const std::string_view dirs[] = {"Rx", "Tx", "?"};
  // The wording depends on how many variants are given: one stands alone, two are joined by "or",
  // three or more are listed after "one of", and an empty list has a sentence of its own.
  EXPECT_EQ(unknown_variant("x", one), "unknown variant `x`, expected `a`");
  EXPECT_EQ(unknown_variant("x", two), "unknown variant `x`, expected `a` or `b`");
  EXPECT_EQ(unknown_variant("rx", dirs), "unknown variant `rx`, expected one of `Rx`, `Tx`, `?`");
  EXPECT_EQ(unknown_variant("x", {}), "unknown variant `x`, there are no variants");
}

// Returns the text as a complete JSON string, so expected values include the surrounding quotes.
std::string compact_string(std::string_view s) {
  std::string out;
  StringSink sink{out};
  write_string(sink, s);
  return out;
}

TEST(JsonWriter, StringEscapes) {
  EXPECT_EQ(compact_string("\"\\\b\f\n\r\t"), "\"\\\"\\\\\\b\\f\\n\\r\\t\"");
  EXPECT_EQ(compact_string(std::string_view("\0\x01\x1f", 3)), "\"\\u0000\\u0001\\u001f\"");
  EXPECT_EQ(compact_string("/\x7f \xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"),
            "\"/\x7f \xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\"");
}

TEST(JsonWriter, InvalidUtf8BecomesReplacementCharacter) {
  const std::string_view fffd = "\xEF\xBF\xBD";
  struct C {
    std::string_view in;
    int replacements;
    // Since '?' stands for a replacement here, an input with a real question mark can't be
    // expressed in this table.
    std::string_view kept;  // the text with each replacement written as '?'
  };
  // An unfinished but so far valid prefix is replaced as one unit, so \xE4\xB8 gives a single
  // U+FFFD. Where the second byte can't follow the first, each byte is replaced by itself: \xA0 is
  // not allowed after \xED, so that sequence gives three, and \xF4\x90\x80\x80 gives four.
  const C cases[] = {
      {"a\xFF"
       "b",
       1, "a?b"},
      {"\xC3", 1, "?"},      // truncated at the end
      {"\xE4\xB8", 1, "?"},  // one maximal part
      {"\xE4\xB8x", 1, "?x"},
      {"\xED\xA0\x80", 3, "???"},  // an encoded surrogate
      {"\xC0\x80", 2, "??"},       // overlong
      {"\xF0\x9F\x98"
       "x",
       1, "?x"},
      {"\xF4\x90\x80\x80", 4, "????"},  // beyond U+10FFFF
      {"\x80\xBF", 2, "??"},            // stray continuation bytes
      {"\xC3\xA9\xFF\xC3\xA9", 1, "\xC3\xA9?\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    std::string expect = "\"";
    for (char ch : c.kept) {
      if (ch == '?') expect += fffd;
      else expect.push_back(ch);
    }
    expect += "\"";
    EXPECT_EQ(compact_string(c.in), expect);
    // utf8_lossy makes the same replacements but adds no quotes, so the first and last characters
    // are cut off. The comparison holds because no input here contains a character that JSON would
    // escape.
    EXPECT_EQ(utf8_lossy(c.in), expect.substr(1, expect.size() - 2));
    EXPECT_FALSE(utf8_valid(c.in));
    // Replacing must also yield valid UTF-8, so a second pass would find nothing to replace.
    EXPECT_TRUE(utf8_valid(utf8_lossy(c.in)));
  }
}

// Texts are scanned many bytes at a time: a byte that needs an escape, or one beyond ASCII, is
// written the same wherever it stands in a run.
TEST(JsonWriter, TextsWriteAlikeWhereverTheirSpecialByteStands) {
  const struct {
    std::string_view in, out;
  } specials[] = {
      {"\n", "\\n"},
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\x01", "\\u0001"},
      {"\x7F", "\x7F"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},
  };
  // The lengths lie on both sides of 16 and 32. With 15 bytes before it, a special byte is the
  // last of the first 16, and the two-byte character then straddles that boundary. Zero bytes
  // before or after put it at the very start or end of the text.
  for (const auto& sp : specials)
    for (size_t before : {0, 1, 15, 16, 17, 31, 32, 33})
      for (size_t after : {0, 1, 15, 16, 40}) {
        SCOPED_TRACE(testing::PrintToString(std::string(sp.in)) + ", " + std::to_string(before) +
                     " bytes before, " + std::to_string(after) + " after");
        const std::string a(before, 'a'), b(after, 'b');
        EXPECT_EQ(compact_string(a + std::string(sp.in) + b),
                  "\"" + a + std::string(sp.out) + b + "\"");
      }
}

TEST(JsonWriter, Scalars) {
  // NaN and infinity come out as null, because JSON has no number for them. The finite floats keep
  // a mark of their type, as in 1500.0, so they don't read back as integers.
  Array a{Value(),
          Value(true),
          Value(false),
          Value(0),
          Value(-7),
          Value(std::numeric_limits<uint64_t>::max()),
          Value(std::numeric_limits<int64_t>::min()),
          Value(1500.0),
          Value(std::nan("")),
          Value(std::numeric_limits<double>::infinity()),
          Value(1e-7)};
  EXPECT_EQ(to_compact(Value(a)),
            "[null,true,false,0,-7,18446744073709551615,-9223372036854775808,1500.0,null,null,"
            "1e-7]");
}

TEST(JsonWriter, CompactObjectsAreKeySorted) {
  Value v;
  v["b"] = Value(1);
  // Indexing a null value turns it into an object, and push_back turns one into an array, so
  // nested trees grow without being declared first.
  v["a"]["z"] = Value("x");
  v["a"]["y"].push_back(Value(2.5));
  v["10"] = Value();
  v["2"] = Value();
  // Keys are ordered as text, not as numbers: "10" comes before "2" because '1' sorts before '2'.
  EXPECT_EQ(to_compact(v), "{\"10\":null,\"2\":null,\"a\":{\"y\":[2.5],\"z\":\"x\"},\"b\":1}");
  ASSERT_NE(v.find("a"), nullptr);
  EXPECT_EQ(v.find("a")->find("z")->as_string(), "x");
  EXPECT_EQ(v.find("missing"), nullptr);
  // Looking up a key in something that is not an object gives a null pointer, just as a missing
  // key does.
  EXPECT_EQ(Value(3).find("a"), nullptr);
}

TEST(JsonWriter, Pretty) {
  // The keys arrive as c, a, b and must leave sorted. Empty containers stay on one line, both
  // nested and at the top level.
  auto v = parse("{\"c\":[],\"a\":[1,{}],\"b\":{\"k\":\"v\",\"n\":null}}");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_pretty(*v),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {}\n"
            "  ],\n"
            "  \"b\": {\n"
            "    \"k\": \"v\",\n"
            "    \"n\": null\n"
            "  },\n"
            "  \"c\": []\n"
            "}");
  EXPECT_EQ(to_pretty(Value(Array{})), "[]");
  EXPECT_EQ(to_pretty(Value(Object{})), "{}");
  EXPECT_EQ(to_pretty(Value(1.5)), "1.5");
  EXPECT_EQ(to_pretty(Value("a\nb")), "\"a\\nb\"");
}

TEST(JsonWriter, RoundTrips) {
  // Each text must already be in the compact writer's own form, with sorted keys, no spaces and
  // its choice of number format, since the output is compared byte for byte. 1.8446744073709552e19
  // is 2^64, one more than the largest unsigned integer, so it has to remain a float.
  const std::string_view texts[] = {
      "[]",
      "{}",
      "[null,true,false,0,-1,18446744073709551615,-9223372036854775808]",
      "[0.1,1500.0,1e16,1.5e-7,-0.0,5e-324,1.7976931348623157e308,1.8446744073709552e19]",
      "{\"\":\"\",\"a\":{\"b\":[[],{}]},\"\xC3\xA9\":\"\\u0000\\u001f\\\"\\\\\\n\"}",
  };
  for (auto t : texts) {
    auto v = parse(t);
    ASSERT_TRUE(v) << t << ": " << v.error().joined();
    EXPECT_EQ(to_compact(*v), t);
    // The indented text differs in bytes, so it is compared as a tree after a second parse.
    auto again = parse(to_pretty(*v));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *v);
  }
}

TEST(JsonValue, Accessors) {
  EXPECT_EQ(Value(5).as_number(), 5.0);
  EXPECT_EQ(Value(-5).as_number(), -5.0);
  EXPECT_EQ(Value(0.5).as_number(), 0.5);
  // Integers of zero and above count as unsigned even when built from a signed int, while negative
  // ones count as signed.
  EXPECT_TRUE(Value(0).is_uint());
  // Values that are not finite become null on construction, before a writer sees them.
  EXPECT_TRUE(Value(std::nan("")).is_null());
  EXPECT_TRUE(Value(-std::numeric_limits<double>::infinity()).is_null());
  EXPECT_TRUE(Value(-1L).is_int());
  Value a;
  a.push_back(Value(1));
  a.push_back(Value("x"));
  ASSERT_TRUE(a.is_array());
  EXPECT_EQ(a.as_array().size(), 2u);
  Value o;
  o["k"] = Value(1);
  // A second assignment to the same key replaces the value, so the object keeps one entry.
  o["k"] = Value(2);
  EXPECT_EQ(o.as_object().size(), 1u);
  EXPECT_EQ(o.find("k")->as_uint(), 2u);
}

// Text written already rides in a tree as it stands: copied by the compact writer, laid out by
// the indented one as the tree it was written from.
TEST(JsonWriter, RawTextIsWrittenAsItStands) {
  Value reply = Value::object();
  // The raw text has to be valid JSON by itself, as the compact writer copies it unchanged into
  // the surrounding object.
  reply["db"] = Value(RawText{R"({"a":[1,2],"b":{}})"});
  reply["n"] = Value(1);
  EXPECT_TRUE(reply.find("db")->is_raw());
  EXPECT_EQ(to_compact(reply), R"({"db":{"a":[1,2],"b":{}},"n":1})");
  // Indented output can't copy the raw text, because its inner lines need the depth of the place
  // where it sits. The expected layout comes from parsing the compact form into an ordinary tree.
  EXPECT_EQ(to_pretty(reply), to_pretty(*parse(to_compact(reply))));
  // A raw value is described by the kind of JSON it holds, here an object.
  EXPECT_EQ(describe(*reply.find("db")), "map");
  EXPECT_EQ(Value(RawText{"[1]"}), Value(RawText{"[1]"}));
  EXPECT_NE(Value(RawText{"[1]"}), *parse("[1]"));  // a raw value is not its tree
}

}  // namespace
}  // namespace kv::json
